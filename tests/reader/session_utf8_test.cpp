// Callers on UTF-8, xterm-like terminals, played by a terminal emulator: the screens a
// UTF-8 caller sees on a ,utf8 or ,utf8=auto line are the screens a CP437 caller sees of
// the door's own stream (tests/reader/utf8_caller.py has the calls and the comparison).
#include <string>
#include <gtest/gtest.h>
#include "tests/support/process_io.h"

namespace {

TEST(Utf8Caller, SeesTheScreensACp437CallerSees)
{
    std::string python = PythonWithPyte();
    if (python.empty())
        GTEST_SKIP() << "pyte is not installed (apt-get install python3-pyte)";
    std::string output = CommandOutput(python + " " SOURCE_DIR "/tests/reader/utf8_caller.py " +
                                       LECTERN_BIN " " SOURCE_DIR "/sample 2>&1; echo \"exit $?\"");
    EXPECT_EQ(output, "exit 0\n");
}

// The shared UTF-8 books and one of our own taken in from a manifest with no console,
// then opened by a caller on a CP437 line and one on a ,utf8 line: both see the first
// page right (tests/reader/utf8_book_caller.py).
TEST(Utf8Caller, SeesTheFirstPageOfAUtf8BookTakenInRight)
{
    std::string python = PythonWithPyte();
    if (python.empty())
        GTEST_SKIP() << "pyte is not installed (apt-get install python3-pyte)";
    std::string output = CommandOutput(
        python + " " SOURCE_DIR "/tests/reader/utf8_book_caller.py " LECTERN_BIN " " SHELVER_BIN
                 " " SOURCE_DIR "/sample " SOURCE_DIR "/../shared/books 2>&1; echo \"exit $?\"");
    if (output.find("exit 77") != std::string::npos)
        GTEST_SKIP() << "the shared books are not beside this checkout";
    EXPECT_EQ(output, "exit 0\n");
}

}   // namespace
