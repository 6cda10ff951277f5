// A fuzzer's input bytes as a file in a memfd, so a run touches no disk and a harness
// needs no scratch directory; one descriptor serves every input of the process.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// Makes `bytes` the whole file, created as `name` on the first call, and returns the
// path that opens it. Any failure aborts: a harness that cannot write its input would
// go on testing the last one.
inline const std::string& FuzzInputFile(const char* name, const uint8_t* bytes, size_t size)
{
    static int fd = -1;
    static std::string path;
    if (fd < 0) {
        fd = memfd_create(name, 0);
        if (fd < 0)
            std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes, size, 0) != ssize_t(size))
        std::abort();
    return path;
}
