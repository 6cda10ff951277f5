// A run that ends in a run-time error leaves the files it had open, as a DOS program's
// end would leave them to DOS to close. A harness that goes on in the same process
// closes them itself, or every such input costs it a descriptor until open() fails.
#pragma once
#include <dirent.h>
#include <string>
#include <unistd.h>

// Closes this process's descriptors of files under `directory`.
inline void CloseDescriptorsUnder(const std::string& directory)
{
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return;
    const std::string prefix = directory + "/";
    const int own = dirfd(fds);
    while (dirent* entry = readdir(fds)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        int fd = std::stoi(entry->d_name);
        if (fd == own)
            continue;
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        if (std::string(target, size_t(length)).compare(0, prefix.size(), prefix) == 0)
            close(fd);
    }
    closedir(fds);
}
