// A fresh directory of its own for a test, a fixture, a benchmark or a fuzz run, removed
// with everything in it at the end. Header-only, so benchmarks and fuzz targets can use it
// without the test library.
#pragma once
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

class ScratchDir {
  public:
    enum class Enter { No, Yes };

    // Made under the host's temporary directory as `prefix`-XXXXXX. With Enter::Yes it
    // is the current directory until the end, when the previous one is current again.
    explicit ScratchDir(std::string_view prefix, Enter enter = Enter::No)
    {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error)
            base = "/tmp";
        std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        Path = pattern;
        if (enter == Enter::No)
            return;
        Previous = std::filesystem::current_path(error);
        std::filesystem::current_path(Path, error);
        if (error) {
            Previous.clear();
            Remove();
        }
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!Previous.empty())
            std::filesystem::current_path(Previous, ignored);
        Remove();
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool Made() const { return !Path.empty(); }

    // Writes `bytes` to `relative` ("/" separators) inside the directory, making the
    // directories on the way; true when the whole file was written.
    bool Put(const std::string& relative, std::string_view bytes) const
    {
        std::filesystem::path file = Path / relative;
        std::error_code ignored;
        std::filesystem::create_directories(file.parent_path(), ignored);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        return bool(out);
    }

    std::filesystem::path Path;   // absolute; empty when no directory could be made

  private:
    void Remove()
    {
        std::error_code ignored;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ignored);
        Path.clear();
    }

    std::filesystem::path Previous;
};
