// For tests on a scratch library (a ScratchDir made current): host-side helpers to lay
// out and read back files relative to the current directory.
#pragma once
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>
#include "tests/support/scratch_dir.h"

// Writes `bytes` to a host path relative to the current directory, making directories.
inline void PutFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Lines joined with CR LF after each, as the library writes them.
inline std::string CrLfLines(const std::vector<std::string>& lines)
{
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

inline bool HostFileExists(const std::string& path) { return std::filesystem::exists(path); }

inline std::string GetFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
