// A scratch directory per test, made the current directory while the test runs, and
// host-side helpers to lay files down and read them back byte for byte.
#pragma once
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class ScratchDir {
  public:
    ScratchDir()
    {
        char pattern[] = "/tmp/dosfile-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made != nullptr)
            Path = made;
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            Previous = cwd;
        if (!Path.empty() && chdir(Path.c_str()) != 0)
            Path.clear();
    }
    ~ScratchDir()
    {
        if (!Previous.empty() && chdir(Previous.c_str()) != 0)
            return;
        if (!Path.empty())
            std::system(("rm -rf '" + Path + "'").c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string Path;   // absolute host path, empty when it could not be made
    std::string Previous;
};

inline void PutFile(const std::string& hostPath, const std::string& bytes)
{
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string GetFile(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

inline bool HostExists(const std::string& hostPath)
{
    struct stat info;
    return lstat(hostPath.c_str(), &info) == 0;
}

class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(Scratch.Path.empty()) << "no scratch directory"; }
    ScratchDir Scratch;
};
