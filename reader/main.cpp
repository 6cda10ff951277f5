#include <cstdio>
#include <cstring>
#include "platform/programs/program.h"
#include "platform/seat/watch.h"
#include "reader/session/startup.h"

int main(int argc, char** argv)
{
    // Watching a door is not a session: no machine, no drop file, no caller.
    if (argc >= 2 && std::strcmp(argv[1], "--watch") == 0) {
        if (argc > 3) {
            std::fprintf(stderr, "lectern: --watch takes one socket path, or none to list\n");
            return 1;
        }
        return argc == 3 ? WatchAttach(argv[2]) : WatchList(GetEnv("LECTERN_WATCH"));
    }
    return LecternMain(argc, argv);
}
