// The call log's lines: how each way a call ends is written, and a line that stays one
// line. (The events of a whole call are checked in session_hosts_test.)
#include <cstdlib>
#include <filesystem>
#include <string>
#include <gtest/gtest.h>
#include "reader/session/calllog.h"
#include "tests/reader/session_fixture.h"
#include "tests/support/process_io.h"
#include "tests/support/scratch_dir.h"

namespace {

class CallLog : public SessionTest {};

TEST(CallEndText, EachWayACallEnds)
{
    struct Case {
        CallEnd reason;
        int code;
        const char* text;
    } cases[] = {
        {CallEnd::Quit, 0, "quit"},           {CallEnd::ByExitCode, 0, "hang-up"},
        {CallEnd::ByExitCode, 2, "time-out"}, {CallEnd::Idle, 2, "idle"},
        {CallEnd::ByExitCode, 3, "F1"},       {CallEnd::Kicked, 0, "F2"},
        {CallEnd::ByExitCode, 1, "error 1"},  {CallEnd::ByExitCode, 106, "error 106"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallEndText(c.reason, c.code), c.text);
}

TEST_F(CallLog, ALineStaysOneLineWhateverTheCallerTyped)
{
    std::filesystem::path log = std::filesystem::temp_directory_path() /
                                ("LECTERN-LINE-" + std::to_string(getpid()) + ".LOG");
    setenv("LECTERN_LOG", log.c_str(), 1);
    OpenCallLog();
    UserName = "Jane\nReader";
    LogCallEvent("search \"A\x1b[2JB\x7f\" in Author, 0 found");
    unsetenv("LECTERN_LOG");
    OpenCallLog();
    std::string text = ReadWholeFile(log);
    std::filesystem::remove(log);
    EXPECT_NE(text.find(" node 0 Jane?Reader: search \"A?[2JB?\" in Author, 0 found\r\n"),
              std::string::npos)
        << text;
}

// The call log is a host file: each line goes at its end in one append, whatever the
// file holds (no DOS text rule is read into it), and a log the sysop's rotation renamed
// away is started again by the next line under the name the setting gives.
TEST_F(CallLog, LinesGoAtTheEndAndARotatedLogStartsAgain)
{
    ScratchDir dir{"calllog"};
    const std::filesystem::path log = dir.Path / "lectern.log";
    const std::filesystem::path rotated = dir.Path / "lectern.log.1";
    dir.Put("lectern.log", "old\x1a");
    setenv("LECTERN_LOG", log.c_str(), 1);
    OpenCallLog();
    UserName = "Jane";
    LogCallEvent("open A.TXT");
    std::filesystem::rename(log, rotated);
    LogCallEvent("open B.TXT");
    unsetenv("LECTERN_LOG");
    OpenCallLog();
    const std::string before = ReadWholeFile(rotated);
    const std::string after = ReadWholeFile(log);
    EXPECT_EQ(before.rfind("old\x1a", 0), 0u) << before;
    EXPECT_NE(before.find(" node 0 Jane: open A.TXT\r\n"), std::string::npos) << before;
    EXPECT_EQ(before.find("B.TXT"), std::string::npos);
    EXPECT_NE(after.find(" node 0 Jane: open B.TXT\r\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("A.TXT"), std::string::npos);
}

TEST(CallLogTime, LocalTimeWithItsOffsetAsIso8601)
{
    setenv("TZ", "UTC-1", 1);   // one hour east of UTC
    tzset();
    EXPECT_EQ(CallLogTime(0), "1970-01-01T01:00:00+01:00");
    setenv("TZ", "UTC+5:30", 1);
    tzset();
    EXPECT_EQ(CallLogTime(86400), "1970-01-01T18:30:00-05:30");
    unsetenv("TZ");
    tzset();
}

}   // namespace
