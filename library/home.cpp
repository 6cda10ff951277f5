/*
 * Moves the process into the library directory and remembers the one it left, so that relative
 * paths given at the start can still be resolved.
 */
#include "library/home.h"
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include "platform/programs/program.h"

namespace {

// Empty while the program works where it was started.
std::string StartDirectory;

}   // namespace

bool EnterLibraryDirectory(std::string& error)
{
    error.clear();
    StartDirectory.clear();
    std::string library = GetEnv("LECTERN_LIBRARY");
    if (library.empty())
        return true;
    char here[PATH_MAX];
    // Asked before chdir, since afterwards getcwd would name the library instead.
    if (getcwd(here, sizeof here) == nullptr) {
        error = "LECTERN_LIBRARY: the start directory cannot be named: " +
                std::string(std::strerror(errno));
        return false;
    }
    if (chdir(library.c_str()) != 0) {
        error = "LECTERN_LIBRARY: \"" + library + "\": " + std::strerror(errno);
        return false;
    }
    // Set only once chdir has succeeded, so after a failure FromStartDirectory still returns paths
    // unchanged.
    StartDirectory = here;
    return true;
}

std::string FromStartDirectory(std::string_view path)
{
    bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    if (StartDirectory.empty() || absolute || path.empty())
        return std::string(path);
    // Started in /bbs/node1, "DROP.TXT" becomes "/bbs/node1/DROP.TXT".
    return StartDirectory + "/" + std::string(path);
}
