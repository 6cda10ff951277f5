// A host file as one stat saw it: which file it is, its size and its two times. What is
// remembered of a file (its line starts, where its text ends, its bytes) is kept with the
// stamp it had and trusted while a new stat shows the same stamp.
#pragma once
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

struct FileStamp {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = -1;   // no file has this size: an empty stamp describes nothing
    struct timespec Modified = {};
    struct timespec Changed = {};
};

FileStamp StampOf(const struct stat& info);

// The same file (device and inode), whatever has happened to it since.
bool IsSameFile(const FileStamp& stamp, const struct stat& info);

// Unchanged since `stamp`, as far as a stat can tell: a rewrite in place to the same size
// within one tick of the file system's clock leaves all of it as it was.
bool Describes(const FileStamp& stamp, const struct stat& info);

// The file system's clock ticks as coarsely as whole seconds on some file systems (two on
// FAT), and runs up to a kernel tick behind the host's clock: a change time this close to
// the moment of the stat may be shared by a change still to come.
constexpr long long FileClockSlackNs = 2'000'000'000LL;

// True when every change after `takenAt` (the host's clock just after the stat) must give
// the file another stamp: its change time lies more than FileClockSlackNs before then, so
// a same-size rewrite can no longer go unseen. A change time in the future never is.
bool Settled(const FileStamp& stamp, const struct timespec& takenAt);
