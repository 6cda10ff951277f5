// Test support: what a shell command prints, a whole file as bytes, a line read until a
// text comes, and child processes run at once.
#pragma once
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Everything `command` writes to standard output (empty when it cannot be started).
inline std::string CommandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads `fd` into `received` until `text` has come at or after `from`, then moves `from`
// past it, so each wait looks only at what came since the last. False when the line
// closes or `patience` runs out first; polls with a timeout, so the wait does not spin.
inline bool ReadUntilText(int fd, std::string& received, size_t& from, const std::string& text,
                          std::chrono::steady_clock::duration patience)
{
    auto giveUp = std::chrono::steady_clock::now() + patience;
    while (received.find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        received.append(buffer, size_t(got));
    }
    from = received.find(text, from) + text.size();
    return true;
}

// Runs `body(index)` in `count` child processes that begin together (none before every one
// is forked), each exiting with what `body` returns, and waits for them all. True when all
// were forked and every one exited with 0. `body` must not use the test's assertions.
inline bool RunAtOnceInChildren(int count, const std::function<int(int)>& body)
{
    int go[2];
    if (pipe(go) != 0)
        return false;
    std::vector<pid_t> children;
    bool allWell = true;
    for (int index = 0; index < count; ++index) {
        pid_t pid = fork();
        if (pid < 0) {
            allWell = false;
            break;
        }
        if (pid == 0) {
            close(go[1]);
            char ignored;
            ssize_t started = read(go[0], &ignored, 1);   // end of file once all are forked
            (void)started;
            _exit(body(index));
        }
        children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        bool exited = waitpid(pid, &status, 0) == pid && WIFEXITED(status);
        allWell = exited && WEXITSTATUS(status) == 0 && allWell;
    }
    return allWell;
}

// A Python that has the pyte terminal emulator (the terminal-model tests' caller): the one
// on the path, else the system's; empty when neither has it.
inline std::string PythonWithPyte()
{
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        std::string found =
            CommandOutput(std::string(python) + " -c 'import pyte; print(\"yes\")' 2>/dev/null");
        if (found == "yes\n")
            return python;
    }
    return "";
}
