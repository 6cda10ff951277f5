// A book past 4 GiB: its size as the directory search, the open file and the text
// checker hold it, and its last bytes through a rewrite. The book is a sparse file (4 GiB
// of hole and a short text behind it), so the test writes a few bytes, not gigabytes; on
// a file system without sparse files it is skipped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "tests/tool/tool_support.h"
#include "tool/textformat.h"

using namespace tooltest;

namespace {

constexpr uint64_t FourGiB = uint64_t(1) << 32;
const std::string Tail = "the end of a long book\nits last line\n";

// TEXT/BIG.TXT as a hole of 4 GiB with `Tail` behind it; false when the file system
// cannot hold it sparse (or at all).
bool SparseBook(const LibraryDir& dir)
{
    dir.MakeDirs({"TEXT"});
    const std::string path = dir.Path + "/TEXT/BIG.TXT";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool made = ftruncate(fd, off_t(FourGiB)) == 0 &&
                pwrite(fd, Tail.data(), Tail.size(), off_t(FourGiB)) == ssize_t(Tail.size());
    struct stat info;
    made = made && fstat(fd, &info) == 0 && uint64_t(info.st_blocks) * 512 < (1u << 20);
    close(fd);
    if (!made)
        unlink(path.c_str());
    return made;
}

TEST(LargeBook, SizesAndTheLastBytesPastFourGiB)
{
    LibraryDir dir;
    if (!SparseBook(dir))
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    InDirectory here(dir);
    const uint64_t size = FourGiB + Tail.size();

    SearchRec rec;
    ASSERT_EQ(FindFirst("TEXT\\BIG.TXT", FaArchive, rec), 0);
    EXPECT_EQ(rec.Size, size);
    FindClose(rec);

    RecordFile file;
    ASSERT_EQ(OpenRecord(file, "TEXT\\BIG.TXT"), 0);
    uint64_t recorded = 0;
    EXPECT_EQ(RecordSize(file, recorded), 0);
    EXPECT_EQ(recorded, size);
    CloseRecord(file);

    // The checker's reader, taken on to the hole's end as if it had read the 4 GiB of
    // it, converts the text behind it to its last line end.
    ByteSource source;
    ASSERT_TRUE(OpenSource(source, "TEXT\\BIG.TXT"));
    EXPECT_EQ(source.Size, size);
    ASSERT_EQ(lseek(source.File.Fd, off_t(FourGiB), SEEK_SET), off_t(FourGiB));
    source.Position = FourGiB;
    source.Loaded = FourGiB;
    LoadNextBlock(source);
    ByteSink sink;
    CreateSink(sink, "TEXT\\OUT.TXT");
    RewriteToDos(source, sink, nullptr);
    CloseSource(source);
    FlushSink(sink);
    EXPECT_EQ(dir.Read("TEXT/OUT.TXT"), "the end of a long book\r\nits last line\r\n");
}

}   // namespace
