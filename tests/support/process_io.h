// Test support: what a shell command prints, a whole file as bytes, and a line read
// until a text comes.
#pragma once
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <string>
#include <unistd.h>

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
