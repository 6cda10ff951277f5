// Intake by whole interactive runs, answers piped in, the tool spawned directly (no
// shell): 16,000 new books against 4,000, each min and median of five runs. A run that
// grows with the books and no faster stays near 4x; every book appends to ten list files,
// so a cost per append that grows with the lists shows as a ratio well above it. The
// books are a few lines each, so a fixed cost per book does not hide that term.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "bench/bench_support.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

size_t CountLines(const fs::path& file)
{
    size_t lines = 0;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// Seconds for one `shelver /I` that takes in `books` new books; -1 when it failed.
double IntakeSeconds(int books)
{
    ScratchDir scratch("shelver-bench");
    if (!scratch.Made())
        return -1;
    const fs::path& dir = scratch.Path;
    fs::create_directories(dir / "TEXT");
    for (int i = 0; i < books; ++i) {
        std::ofstream book(dir / "TEXT" / ("B" + std::to_string(i) + ".TXT"), std::ios::binary);
        for (int line = 0; line < 5; ++line)
            book << "Line " << line << " of book " << i << ".\r\n";
    }
    const fs::path answers = dir / "answers";
    {
        std::ofstream out(answers, std::ios::binary);
        for (int i = 0; i < books; ++i)
            out << "A description of book " << i << "\rTitle " << i
                << "\rAuthor\rSubject\rCategory\r";
    }
    const fs::path log = dir / "log.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, answers.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("LECTERN_", 0) != 0)
            env.emplace_back(*e);
    }
    env.emplace_back("LECTERN_CONSOLE=stream");
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = SHELVER_BIN;
    std::string argument = "/I";
    char* argv[] = {program.data(), argument.data(), nullptr};
    const auto start = BenchClock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    const double seconds = SecondsSince(start);
    const size_t listed = CountLines(dir / "BOOKS" / "TITLE.FNS");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || listed != size_t(books)) {
        std::fprintf(stderr, "intake of %d books: status %d, TITLE.FNS %zu lines\n", books, status,
                     listed);
        return -1;
    }
    return seconds;
}

}   // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Samples small = Sample(BenchRuns, [] { return IntakeSeconds(4000); });
    Samples large = Sample(BenchRuns, [] { return IntakeSeconds(16000); });
    if (small.Min() <= 0 || large.Min() <= 0)
        return 1;
    PrintBenchSamples("intake of 16000 books", large, "intake of 4000 books", small, "s", 1.0,
                      " (goal: within 4.3x)");
    return 0;
}
