// A file's stamp, and small files kept while unchanged: what a second open shows after
// every kind of change between the two.
#include <algorithm>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "platform/files/dosfile.h"
#include "platform/files/filestamp.h"
#include "platform/files/keptfiles.h"
#include "tests/platform/files/dos_scratch.h"

namespace {

// One row of the stamp test: Change alters a copy of the stat data, and StillDescribed says
// whether the old stamp must still fit it. Change is a plain function pointer, so the lambdas in
// the table cannot capture anything.
struct StampCase {
    const char* What;
    void (*Change)(struct stat& info);
    bool StillDescribed;
};

TEST(FileStamps, AnyFieldChangedIsAnotherFile)
{
    struct stat taken = {};
    taken.st_dev = 7;
    taken.st_ino = 42;
    taken.st_size = 1500;
    taken.st_mtim = {1000, 500};
    taken.st_ctim = {1000, 600};
    // Each row alters one field, so a field left out of the comparison shows up by name. The
    // access time must not count, since merely reading a file can move it.
    const std::vector<StampCase> cases = {
        {"nothing", [](struct stat&) {}, true},
        {"the access time",
         [](struct stat& s) {
             s.st_atim = {2000, 1};
         },
         true},
        {"another device", [](struct stat& s) { s.st_dev = 8; }, false},
        {"another inode", [](struct stat& s) { s.st_ino = 43; }, false},
        {"another size", [](struct stat& s) { s.st_size = 1501; }, false},
        {"a nanosecond of modification", [](struct stat& s) { s.st_mtim.tv_nsec++; }, false},
        {"a second of modification", [](struct stat& s) { s.st_mtim.tv_sec++; }, false},
        {"a nanosecond of change", [](struct stat& s) { s.st_ctim.tv_nsec++; }, false},
        {"a second of change", [](struct stat& s) { s.st_ctim.tv_sec++; }, false},
    };
    const FileStamp stamp = StampOf(taken);
    for (const StampCase& c : cases) {
        SCOPED_TRACE(c.What);
        // A fresh copy for each row keeps one change from carrying over into the next.
        struct stat now = taken;
        c.Change(now);
        EXPECT_EQ(Describes(stamp, now), c.StillDescribed);
    }
    // A stamp that was never filled in must not pass for this file.
    EXPECT_FALSE(Describes(FileStamp{}, taken));
}

TEST(FileStamps, AStampIsSettledOnlyWellAfterItsChangeTime)
{
    FileStamp stamp;
    stamp.Changed = {1000, 400'000'000};
    // The gap must exceed two seconds: from 1000.4, a stamp taken at 1002.4 is not settled, but
    // one nanosecond later it is. File times advance in ticks, so a write soon after the stamp
    // could leave the same times. The 1003.0 row has fewer nanoseconds than the change time and
    // needs a borrow from the seconds; the 999 row gives a negative gap, which must not count as
    // long ago.
    const struct {
        const char* What;
        struct timespec TakenAt;
        bool Settled;
    } cases[] = {
        {"taken in the same instant", {1000, 400'000'000}, false},
        {"a tick later", {1000, 410'000'000}, false},
        {"a second later", {1001, 400'000'000}, false},
        {"exactly the slack later", {1002, 400'000'000}, false},
        {"just past the slack", {1002, 400'000'001}, true},
        {"past the slack across a second", {1003, 0}, true},
        {"an hour later", {4600, 0}, true},
        {"a change time ahead of the clock", {999, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Settled(stamp, c.TakenAt), c.Settled);
    }
}

// Fixture for the kept files. The store and its clock offset outlive a single test, so the store
// is emptied on both sides of each test and the offset is put back to zero afterwards. Tests move
// the clock ahead instead of waiting for files to settle.
class KeptFiles : public ScratchTest {
  protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        ForgetKeptFiles();
        mkdir("ANSI", 0777);
    }
    void TearDown() override
    {
        KeptFilesClockAheadNs = 0;
        ForgetKeptFiles();
    }
    // Files written by the test count as settled from now on.
    static void SettleWhatIsWritten() { KeptFilesClockAheadNs = 3600'000'000'000LL; }

    // Opens `dosPath` and reads it as a display reads it, up to the size it was opened
    // with: the bytes, or "status N".
    static std::string Shown(const std::string& dosPath)
    {
        RecordFile file;
        uint64_t size = 0;
        int status = OpenFoundRecord(file, dosPath, size);
        if (status != 0)
            return "status " + std::to_string(status);
        std::string bytes;
        char block[4096];
        size_t got = 0;
        do {
            // Asking for no more than the rest of the opened size stops the read there even if the
            // file has grown since. With 5000 bytes the requests are 4096, 904 and 0, and the
            // empty last one ends the loop.
            status = ReadBlock(file, block, std::min(sizeof block, size - bytes.size()), got);
            if (status != 0)
                return "read status " + std::to_string(status);
            bytes.append(block, got);
        } while (got > 0);
        CloseRecord(file);
        return bytes;
    }

    // A modification time of its own, so the file's stamp differs even within one tick of
    // the file system's clock (the test's clock is ahead of the file system's).
    static void MarkModified(const std::string& hostPath, time_t seconds)
    {
        // Sets the access and modification times together; the change time cannot be chosen this
        // way.
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        utimensat(AT_FDCWD, hostPath.c_str(), times, 0);
    }
};

TEST_F(KeptFiles, ASecondOpenShowsTheFileAsItIsNow)
{
    // Both texts are 1500 bytes long, so an edit from one to the other cannot be noticed by size.
    const std::string first(1500, 'a');
    const std::string edited(1500, 'b');
    // Status 18 is expected alike for a missing name, a directory, a FIFO and a name hidden by a
    // leading dot. The FIFO must be refused before a blocking open, which would wait for a writer.
    // In the unsettled edit the rewrite may fall in the same clock tick with the same size, so the
    // stamp could not be relied on to differ.
    const struct {
        const char* What;
        bool Settled;
        void (*Change)(const std::string& edited);
        std::string Expected;   // empty: the first bytes
    } cases[] = {
        {"unchanged", true, [](const std::string&) {}, ""},
        {"edited to the same size", true,
         [](const std::string& e) {
             PutFile("ANSI/SHOWN.ANS", e);
             MarkModified("ANSI/SHOWN.ANS", 1'000'000);
         },
         edited},
        {"edited to the same size at once, not settled", false,
         [](const std::string& e) { PutFile("ANSI/SHOWN.ANS", e); }, edited},
        {"grown", true, [](const std::string& e) { PutFile("ANSI/SHOWN.ANS", e + "more"); },
         edited + "more"},
        {"removed", true, [](const std::string&) { unlink("ANSI/SHOWN.ANS"); }, "status 18"},
        {"removed, not settled", false, [](const std::string&) { unlink("ANSI/SHOWN.ANS"); },
         "status 18"},
        {"a directory in its place", true,
         [](const std::string&) {
             unlink("ANSI/SHOWN.ANS");
             mkdir("ANSI/SHOWN.ANS", 0777);
         },
         "status 18"},
        {"a FIFO in its place", true,
         [](const std::string&) {
             unlink("ANSI/SHOWN.ANS");
             mkfifo("ANSI/SHOWN.ANS", 0666);
         },
         "status 18"},
        {"renamed over by another file", true,
         [](const std::string& e) {
             PutFile("ANSI/OTHER.ANS", e);
             rename("ANSI/OTHER.ANS", "ANSI/SHOWN.ANS");
         },
         edited},
        {"only in another spelling", true,
         [](const std::string& e) {
             unlink("ANSI/SHOWN.ANS");
             PutFile("ANSI/shown.ans", e);
         },
         edited},
        {"hidden", true, [](const std::string&) { rename("ANSI/SHOWN.ANS", "ANSI/.SHOWN.ANS"); },
         "status 18"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Each row starts with an empty store and the real clock, so the byte count below belongs
        // to this row's file.
        ForgetKeptFiles();
        KeptFilesClockAheadNs = 0;
        if (c.Settled)
            SettleWhatIsWritten();
        PutFile("ANSI/SHOWN.ANS", first);
        EXPECT_EQ(Shown("ANSI\\SHOWN.ANS"), first);
        // An unsettled file is shown in full but not kept: 1500 bytes are held when settled, 0
        // otherwise.
        EXPECT_EQ(KeptFilesBytes(), c.Settled ? first.size() : 0);
        c.Change(edited);
        EXPECT_EQ(Shown("ANSI\\SHOWN.ANS"), c.Expected.empty() ? first : c.Expected);
        // Rows leave files, a directory, a FIFO or a hidden name behind, so the whole directory is
        // made anew.
        std::filesystem::remove_all("ANSI");
        mkdir("ANSI", 0777);
    }
}

TEST_F(KeptFiles, SearchRulesHoldForNamesNotSpelledAsOnDisk)
{
    // Without this the files would not be kept, and the second round would merely repeat the
    // first.
    SettleWhatIsWritten();
    PutFile("ANSI/lower.ans", "lower");
    PutFile("ANSI/Mixed.ANS", "mixed");
    PutFile("ANSI/BOTH.ANS", "upper");
    PutFile("ANSI/both.ans", "lower spelling");
    mkdir("ANSI/DIR.ANS", 0777);
    // BOTH.ANS exists in two spellings and the exact one must win. LOWER.ANS and lower.ans have to
    // reach the same file.
    const struct {
        const char* Path;
        const char* Expected;
    } cases[] = {
        {"ANSI\\LOWER.ANS", "lower"},     {"ansi\\lower.ans", "lower"},
        {"ANSI\\MIXED.ANS", "mixed"},     {"ANSI\\BOTH.ANS", "upper"},
        {"ANSI\\DIR.ANS", "status 18"},   {"ANSI\\NONE.ANS", "status 18"},
        {"NODIR\\NONE.ANS", "status 18"},
    };
    // The second round asks again once the first has had its chance to keep files; the answers
    // must not change.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Path) + (round == 0 ? " first" : " again"));
            EXPECT_EQ(Shown(c.Path), c.Expected);
        }
    }
}

TEST_F(KeptFiles, WhatIsKeptStaysWithinItsBound)
{
    SettleWhatIsWritten();
    // One byte over the limit for a single file: it is still shown whole, but nothing of it is
    // kept.
    const std::string big(KeptFileMaxBytes + 1, 'B');
    PutFile("ANSI/BIG.ANS", big);
    EXPECT_EQ(Shown("ANSI\\BIG.ANS"), big);
    EXPECT_EQ(KeptFilesBytes(), 0u);

    const std::string piece(KeptFileMaxBytes / 2, 'p');
    // Enough half-limit pieces to come to about twice the total bound, so older files have to give
    // way during the loop.
    const size_t files = 2 * KeptFilesMaxBytes / piece.size();
    for (size_t i = 0; i < files; ++i) {
        std::string name = "ANSI/F" + std::to_string(i) + ".ANS";
        // The number at the end makes each file's contents its own, so bytes returned for the
        // wrong name would show.
        PutFile(name, piece + std::to_string(i));
        std::string dosName = "ANSI\\F" + std::to_string(i) + ".ANS";
        EXPECT_EQ(Shown(dosName), piece + std::to_string(i));
        EXPECT_LE(KeptFilesBytes(), KeptFilesMaxBytes);
    }
    // The most recent is kept: removing it behind the program's back changes its answer
    // only through the stat.
    std::string last = "ANSI/F" + std::to_string(files - 1) + ".ANS";
    // Each of these files is a piece plus at least one digit, so a single kept file is enough to
    // pass, but an emptied store is not.
    EXPECT_GT(KeptFilesBytes(), piece.size());
    unlink(last.c_str());
    EXPECT_EQ(Shown("ANSI\\F" + std::to_string(files - 1) + ".ANS"), "status 18");
}

TEST_F(KeptFiles, AnUnreadableFileIsRefusedAsAnOpenRefusesIt)
{
    // Root is not held back by permission bits, so the open would succeed there.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    SettleWhatIsWritten();
    PutFile("ANSI/LOCKED.ANS", "secret");
    // The mode is cleared after writing. The file can still be found and its stat read, but not
    // opened, hence status 5 rather than the 18 of a missing file.
    chmod("ANSI/LOCKED.ANS", 0);
    EXPECT_EQ(Shown("ANSI\\LOCKED.ANS"), "status 5");
}

}   // namespace
