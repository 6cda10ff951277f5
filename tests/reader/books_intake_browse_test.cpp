// A caller who browses the lists while the sysop takes a book in, at every one of the
// book's questions, is never ended with "missing a description"
// (tests/reader/intake_browse_caller.py has the run and the calls).
#include <gtest/gtest.h>
#include <string>
#include "tests/support/process_io.h"

namespace {

TEST(IntakeBrowse, ACallerBrowsingWhileABookIsTakenInIsNeverThrownOut)
{
    const std::string python = PythonWithPyte();
    if (python.empty())
        GTEST_SKIP() << "pyte is not installed (apt-get install python3-pyte)";
    const std::string output =
        CommandOutput(python + " " SOURCE_DIR "/tests/reader/intake_browse_caller.py " LECTERN_BIN
                               " " SHELVER_BIN " " SOURCE_DIR "/sample 2>&1; echo \"exit $?\"");
    EXPECT_EQ(output, "exit 0\n");
}

}   // namespace
