// Test support for SHELVER: a library directory of its own per test, and runs of the
// built program on it with the stream console (output on stdout, keys from stdin).
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace tooltest {

namespace fs = std::filesystem;

// A library directory of its own for one test, removed at the end.
class LibraryDir {
  public:
    // `relative` with "/" separators, directories created as needed.
    void Write(const std::string& relative, const std::string& bytes) const
    {
        Scratch.Put(relative, bytes);
    }
    std::string Read(const std::string& relative) const
    {
        std::ifstream in(fs::path(Path) / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& relative) const { return fs::exists(fs::path(Path) / relative); }
    void MakeDirs(const std::vector<std::string>& names) const
    {
        for (const std::string& name : names)
            fs::create_directories(fs::path(Path) / name);
    }
    // The five maintained lists, each with the same lines (texts and names).
    void WriteList(const std::string& name, const std::string& texts,
                   const std::string& names) const
    {
        Write("BOOKS/" + name + ".LST", texts);
        Write("BOOKS/" + name + ".FNS", names);
    }

  private:
    ScratchDir Scratch{"shelver"};

  public:
    const std::string Path = Scratch.Path.string();
};

struct RunResult {
    int Code = -1;        // exit code; 128 + n for signal n
    std::string Output;   // stdout, UTF-8 with CR LF
};

// Runs `program` (default SHELVER_BIN) in `dir` with `args`, feeding `input` on stdin.
// A run that does not end within two minutes is killed and fails the test.
inline RunResult RunProgram(const std::string& dir, const std::vector<std::string>& args,
                            const std::string& input, const std::string& program = SHELVER_BIN)
{
    RunResult result;
    const std::string inPath = dir + "/.stdin";
    const std::string outPath = dir + "/.stdout";
    {
        std::ofstream in(inPath, std::ios::binary | std::ios::trunc);
        in << input;
    }
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        if (entry.rfind("LECTERN_", 0) != 0)
            envStrings.push_back(entry);
    }
    envStrings.push_back("LECTERN_CONSOLE=stream");
    std::vector<char*> envp;
    for (std::string& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return result;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the run did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream out(outPath, std::ios::binary);
    result.Output.assign(std::istreambuf_iterator<char>(out), {});
    fs::remove(inPath);
    fs::remove(outPath);
    return result;
}

inline RunResult RunShelver(const LibraryDir& dir, const std::vector<std::string>& args,
                            const std::string& input = "")
{
    return RunProgram(dir.Path, args, input);
}

// The black square that starts the run's step lines, as the stream console writes it.
inline const std::string Square = "\xE2\x96\xA0";

// The lines of a CR LF text (a last line without CR LF included).
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

inline size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Joins lines, each with CR LF.
inline std::string DosLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// Makes the current directory a fresh library for in-process tests, and back.
class InDirectory {
  public:
    explicit InDirectory(const LibraryDir& dir) : Saved(fs::current_path())
    {
        fs::current_path(dir.Path);
    }
    ~InDirectory() { fs::current_path(Saved); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

  private:
    fs::path Saved;
};

}   // namespace tooltest
