// A file unchanged since its stat, written once for every kind of note kept of a file.
#include "platform/files/filestamp.h"

// Copies a stat's fields into a stamp, which Describes compares with a later stat and Settled
// judges by its change time alone.
FileStamp StampOf(const struct stat& info)
{
    return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool IsSameFile(const FileStamp& stamp, const struct stat& info)
{
    return stamp.Device == info.st_dev && stamp.Inode == info.st_ino;
}

static bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Describes(const FileStamp& stamp, const struct stat& info)
{
    // The change time also shows a rewrite whose modification time was set back, since setting it
    // updates the change time.
    return IsSameFile(stamp, info) && stamp.Size == info.st_size &&
           SameTime(stamp.Modified, info.st_mtim) && SameTime(stamp.Changed, info.st_ctim);
}

static long long Nanoseconds(const struct timespec& time)
{
    return (long long)time.tv_sec * 1'000'000'000LL + time.tv_nsec;
}

bool Settled(const FileStamp& stamp, const struct timespec& takenAt)
{
    // Strictly more: a change exactly 2 s before takenAt is not settled, and a future one gives a
    // negative difference.
    return Nanoseconds(takenAt) - Nanoseconds(stamp.Changed) > FileClockSlackNs;
}
