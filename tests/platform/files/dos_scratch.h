// A scratch directory per test, made the current directory while the test runs, and
// host-side helpers to lay files down and read them back byte for byte.
#pragma once
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include "tests/support/scratch_dir.h"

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
    void SetUp() override { ASSERT_TRUE(Scratch.Made()) << "no scratch directory"; }
    ScratchDir Scratch{"dosfile", ScratchDir::Enter::Yes};
};
