// The full-text index on a library of 1,000 books (about 1 GB) made from the shared books,
// each figure beside its baseline, measured in the same run:
//   query     a caller's words through the door's socket to the last byte of the first
//             page of the result list, against grep -rli of the word over TEXT (spawned
//             directly), with the page cache warm and, when run as root, dropped before
//             each of both;
//   build     a full index build by shelver /A, in MB of text a second, against cat of the
//             same texts;
//   re-index  shelver /A after one book changed, against shelver /A with nothing changed
//             and against the full build;
//   size      the index beside the texts;
//   memory    the door's peak resident set through a query, against the same door at its
//             main menu.
// Run on demand: fulltext_bench [library directory, default build/fulltext-bench under the
// source tree]. The library is made once and kept there (it is not part of the tree).
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "bench/bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Books = 1000;
constexpr size_t BookBytes = 1000 * 1000;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string BookName(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "B%05d.TXT", i);
    return name;
}

// Each book a stretch of about 1 MB of one of the three shared books, from a place of its
// own, with CR LF line ends and one line that names the book ("zqNNNN").
void MakeLibrary(const std::string& dir)
{
    if (fs::exists(dir + "/BOOKS/MADE"))
        return;
    fs::create_directories(dir + "/TEXT");
    fs::create_directories(dir + "/BOOKS");
    fs::create_directories(dir + "/MARKS");
    std::string copy = "cp -r '" SOURCE_DIR "/sample/ANSI' '" + dir + "/'";
    if (std::system(copy.c_str()) != 0)
        std::exit(1);
    const char* sources[] = {"HP_lovecraft_completed_works.txt",
                             "edgar_allen_poe_completed_works.txt", "war_and_peace.txt"};
    std::vector<std::vector<std::string>> lines(3);
    for (int s = 0; s < 3; ++s) {
        std::string text = ReadAll(std::string(SOURCE_DIR "/../shared/books/") + sources[s]);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines[s].push_back(line);
            start = end + 1;
        }
    }
    std::string names;
    std::string titles;
    for (int i = 0; i < Books; ++i) {
        const std::vector<std::string>& from = lines[size_t(i % 3)];
        size_t at = (size_t(i) * 7919) % from.size();
        std::string book;
        bool marked = false;
        while (book.size() < BookBytes) {
            if (!marked && book.size() >= BookBytes / 2) {
                book += "The marker word zq" + std::to_string(i) + " stands here.\r\n";
                marked = true;
            }
            book += from[at++ % from.size()] + "\r\n";
        }
        WriteAll(dir + "/TEXT/" + BookName(i), book);
        names += BookName(i) + "\r\n";
        titles += "Book number " + std::to_string(i) + "\r\n";
    }
    for (const char* list : {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"}) {
        WriteAll(dir + "/BOOKS/" + list + ".LST", titles);
        WriteAll(dir + "/BOOKS/" + list + ".FNS", names);
    }
    WriteAll(dir + "/BOOKS/MADE", "");
}

uint64_t TextBytes(const std::string& dir)
{
    uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(dir + "/TEXT"))
        total += entry.file_size();
    return total;
}

// Spawns `argv` directly (no shell) in `dir`, output to /dev/null; the seconds it took.
double SpawnSeconds(const std::string& dir, std::vector<std::string> argv,
                    const std::vector<std::string>& extraEnv = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    std::string previous = fs::current_path().string();
    fs::current_path(dir);
    auto start = Clock::now();
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0)
        waitpid(pid, &status, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    return status == 0 || (WIFEXITED(status) && WEXITSTATUS(status) <= 1) ? seconds : -1;
}

double Shelver(const std::string& dir)
{
    return SpawnSeconds(dir, {SHELVER_BIN, "/A"}, {"LECTERN_CONSOLE=stream"});
}

bool DropCaches()
{
    sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    drop.flush();
    return drop.good();
}

// ---- The door, called over a socket ----------------------------------------------------

struct Door {
    pid_t Pid = -1;
    int Line = -1;
    std::string Seen;
};

Door StartDoor(const std::string& dir)
{
    const char* lines[] = {"COM1:", "115200",       "8",    "1", "115200", "N", "Y", "Y",
                           "Y",     "Bench Caller", "Here", "",  "",       "",  "",  "",
                           "",      "3600",         "60",   "GR"};
    std::string dropFile;
    for (const char* line : lines)
        dropFile += std::string(line) + "\r\n";
    WriteAll(dir + "/DOOR.SYS", dropFile);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        std::exit(1);
    Door door;
    door.Pid = fork();
    if (door.Pid == 0) {
        dup2(sv[1], 3);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        for (int fd = 4; fd < 64; ++fd)
            close(fd);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        setenv("LECTERN_SERIAL", "3F8:4=fd:3", 1);
        setenv("LECTERN_CONSOLE", "stream", 1);
        execl(LECTERN_BIN, LECTERN_BIN, "DOOR.SYS", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    door.Line = sv[0];
    return door;
}

// Reads until `marker` comes after what was seen before; answers the terminal query.
bool WaitFor(Door& door, const std::string& marker)
{
    size_t from = door.Seen.size() > marker.size() ? door.Seen.size() - marker.size() : 0;
    char buffer[65536];
    for (;;) {
        if (door.Seen.find(marker, from) != std::string::npos) {
            door.Seen.clear();
            return true;
        }
        ssize_t n = read(door.Line, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        door.Seen.append(buffer, size_t(n));
        if (door.Seen.find("\x1b[6n") != std::string::npos) {
            (void)!write(door.Line, "\x1b[1;1R", 6);
            door.Seen.replace(door.Seen.find("\x1b[6n"), 4, "");
        }
    }
}

void Send(Door& door, const std::string& keys)
{
    (void)!write(door.Line, keys.data(), keys.size());
}

long StatusKiB(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

// The last bytes of a result page: the browser's cursor on its entry, drawn after the
// prompt.
constexpr const char* PageEnd = "\x1b[1;33m>>";

// Seconds from the caller's Enter to the last byte of the first result page; -1 when it
// never came.
double DoorQuery(Door& door, const std::string& words)
{
    Send(door, "s");
    if (!WaitFor(door, "Search which list?"))
        return -1;
    Send(door, "f");
    if (!WaitFor(door, "Search the books for what words: "))
        return -1;
    Send(door, words);
    auto start = Clock::now();
    Send(door, "\r");
    if (!WaitFor(door, PageEnd))
        return -1;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Send(door, "q");
    WaitFor(door, "Your choice:");
    return seconds;
}

double GrepSeconds(const std::string& dir, const std::string& word)
{
    return SpawnSeconds(dir, {"grep", "-rli", word, "TEXT"});
}

// The full build, the index's size and the re-index of one changed book.
void MeasureBuild(const std::string& dir, double megabytes)
{
    fs::remove(dir + "/BOOKS/FULLTEXT.DB");
    std::vector<std::string> cat = {"cat"};
    for (int i = 0; i < Books; ++i)
        cat.push_back("TEXT/" + BookName(i));
    SpawnSeconds(dir, cat);   // the texts in the page cache for both
    double catSeconds = SpawnSeconds(dir, cat);
    double build = Shelver(dir);
    PrintBench("fulltext_build", megabytes / build, "MB/s", "cat of the texts",
               megabytes / catSeconds);
    const double indexBytes = double(fs::file_size(dir + "/BOOKS/FULLTEXT.DB"));
    PrintBench("fulltext_index_size", indexBytes / 1e6, "MB", "the texts", megabytes);

    // Re-index of one book.
    double unchanged = Shelver(dir);
    {
        std::ofstream append(dir + "/TEXT/" + BookName(500), std::ios::binary | std::ios::app);
        append << "One more line, so that the book has changed.\r\n";
    }
    double one = Shelver(dir);
    PrintBench("fulltext_reindex_one_book", one * 1000, "ms", "a run with nothing changed",
               unchanged * 1000);
    PrintBench("fulltext_reindex_vs_full_build", one * 1000, "ms", "the full build", build * 1000);
}

}   // namespace

int main(int argc, char** argv)
{
    // "--queries" measures the questions alone, on the index a run before left.
    bool queriesOnly = false;
    std::string dir = SOURCE_DIR "/build/fulltext-bench";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--queries")
            queriesOnly = true;
        else
            dir = argv[i];
    }
    MakeLibrary(dir);
    const double bytes = double(TextBytes(dir));
    const double megabytes = bytes / 1e6;
    std::printf("library: %d books, %.0f MB of text, in %s\n", Books, megabytes, dir.c_str());

    if (!queriesOnly)
        MeasureBuild(dir, megabytes);
    else if (!fs::exists(dir + "/BOOKS/FULLTEXT.DB") && Shelver(dir) < 0)
        return 1;

    // Queries through the door, warm and cold, beside grep.
    Door door = StartDoor(dir);
    if (!WaitFor(door, "Your choice:")) {
        std::printf("fulltext_query: the door did not reach its main menu\n");
        return 1;
    }
    long menuKiB = StatusKiB(door.Pid, "VmHWM:");
    struct Query {
        const char* Name;
        const char* Words;
    } queries[] = {
        {"rare", "zq123"},
        {"one author's", "cthulhu"},
        {"common", "napoleon"},
        {"phrase", "\"the old man\""},
    };
    const bool root = geteuid() == 0;
    for (const Query& q : queries) {
        std::string grepWord = q.Words;
        if (grepWord.front() == '"')
            grepWord = grepWord.substr(1, grepWord.size() - 2);
        DoorQuery(door, q.Words);   // warm
        Samples warm;
        Samples grepWarm;
        for (int i = 0; i < BenchRuns; ++i) {
            warm.Add(DoorQuery(door, q.Words));
            grepWarm.Add(GrepSeconds(dir, grepWord));
        }
        std::string name = std::string("fulltext_query_warm ") + q.Name;
        PrintBenchSamples(name.c_str(), warm, "grep -rli warm", grepWarm, "ms", 1000,
                          warm.Min() < 0 ? " (no result page)" : "");
        std::printf("  %s warm: the index answers %.0fx faster than grep\n", q.Name,
                    grepWarm.Median() / warm.Median());
        if (!root)
            continue;
        // Each run from a cold page cache, the door's and grep's in turn.
        Samples cold;
        Samples grepCold;
        for (int i = 0; i < BenchRuns && DropCaches(); ++i) {
            cold.Add(DoorQuery(door, q.Words));
            DropCaches();
            grepCold.Add(GrepSeconds(dir, grepWord));
        }
        name = std::string("fulltext_query_cold ") + q.Name;
        PrintBenchSamples(name.c_str(), cold, "grep -rli cold", grepCold, "ms", 1000,
                          cold.Min() < 0 ? " (no result page)" : "");
        std::printf("  %s cold: the index answers %.0fx faster than grep\n", q.Name,
                    grepCold.Median() / cold.Median());
    }
    long peakKiB = StatusKiB(door.Pid, "VmHWM:");
    PrintBench("fulltext_door_peak_rss", double(peakKiB) / 1024, "MB", "the door at its main menu",
               double(menuKiB) / 1024);
    close(door.Line);
    waitpid(door.Pid, nullptr, 0);
    return 0;
}
