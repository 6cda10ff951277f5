// What the DOS files' modules share of the host: host errors as DOS error numbers, and
// the few calls every kind of file makes the same way. Inside the files room only.
#pragma once
#include <cstddef>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>

enum class IoStep { Open, Read, Write };

bool ParentDirectoryExists(const std::string& hostPath);
// errno after `step` as the DOS error number; `hostPath` tells a missing file from a
// missing directory.
int DosError(int error, IoStep step, const std::string& hostPath = std::string());
int SpecialFileError(int flags);
bool ModeIsReadOnly(mode_t mode);
// Opens a plain file (a directory is refused, a device or FIFO never opened); `opened`,
// when given, gets the open file's fstat.
int OpenHost(const std::string& hostPath, int flags, int& fd, struct stat* opened = nullptr);
// The same for a path the caller has just stat'ed (`seen`): the stat is not made again.
int OpenSeenHost(const std::string& hostPath, int flags, const struct stat& seen, int& fd,
                 struct stat* opened = nullptr);
int WriteAll(int fd, const void* data, size_t size);
int SyncFd(int fd);
// Blocks in the kernel until the holder lets go; a signal only restarts the wait.
int WaitForLock(int fd, int operation = LOCK_EX);
