// What a caller waits for in the book lists, measured on the built door through its
// socket, from the key to the last byte of the answer, beside a baseline program spawned
// directly into the same kind of socket, each min and median of five runs:
// - the last page of a 65,535-entry Author list reached by pressing N page after page
//   (a caller presses, waits for the page, presses again), against cat of the four list
//   files the browse joins, and against a peer that sends the door's own pages
//   ready-made, a press each (the walk's round trips alone);
// - a list search in which all 65,535 entries match, from the Enter that ends the words to
//   the first result page, against grep -i over the list.
// Run on demand: caller_bench
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "bench/bench_support.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr int Entries = 65535;
const std::string MenuEnd = "<<END OF MENU>>";
// Every answer of the ANSI browser ends with its selection mark.
const std::string PageEnd = "\x1b[1;33m>>";

// The sample library with the Author and Title lists at their largest, and a main menu
// whose end the bench can see.
std::string MakeLibrary(const ScratchDir& scratch)
{
    std::string dir = CopySampleLibrary(scratch);
    std::ofstream authorText(dir + "/BOOKS/AUTHOR.LST", std::ios::binary | std::ios::trunc);
    std::ofstream authorNames(dir + "/BOOKS/AUTHOR.FNS", std::ios::binary | std::ios::trunc);
    std::ofstream titleText(dir + "/BOOKS/TITLE.LST", std::ios::binary | std::ios::trunc);
    std::ofstream titleNames(dir + "/BOOKS/TITLE.FNS", std::ios::binary | std::ios::trunc);
    for (int i = 1; i <= Entries; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "B%07d.TXT", i);
        authorText << "Author number " << i << ", a writer\r\n";
        authorNames << name << "\r\n";
        titleText << "The title of book " << i << "\r\n";
        titleNames << name << "\r\n";
    }
    for (const char* ext : {".ANS", ".ASC", ".RIP"})
        WriteBenchFile(dir + "/ANSI/BOOKMENU" + ext, "Main menu\r\n" + MenuEnd);
    WriteBenchFile(dir + "/DOOR.SYS", BenchDoorSys(false));
    return dir;
}

bool StartAtMenu(BenchDoor& door, const std::string& dir)
{
    return door.Start(dir) && door.ReadUntil(MenuEnd);
}

// Seconds from the first N to the page that shows the list's last entry, on the line of
// `door` (the door, or a peer standing in for it); -1 when it stopped answering. With
// `pages`, every page is kept as it came.
double WalkByN(BenchDoor& door, int& presses, std::vector<std::string>* pages = nullptr)
{
    const std::string last =
        std::to_string(Entries) + ". Author number " + std::to_string(Entries) + ",";
    presses = 0;
    std::string page;
    auto start = BenchClock::now();
    bool reached = false;
    while (!reached && presses < Entries) {
        if (!door.Send("N"))
            return -1;
        ++presses;
        if (!door.ReadAnswer(PageEnd, page))
            return -1;
        reached = page.find(last) != std::string::npos;
        if (pages != nullptr)
            pages->push_back(page);
    }
    double seconds = SecondsSince(start);
    return reached ? seconds : -1;
}

// `cpuPerPress` gets the door's processor time a press, in microseconds.
double LastPageByN(const std::string& dir, int& presses, std::vector<std::string>* pages,
                   double& cpuPerPress)
{
    BenchDoor door;
    if (!StartAtMenu(door, dir) || !door.Send("LA") || !door.ReadUntil(PageEnd))
        return -1;
    long long before = RunNsOf(door.Pid);
    double seconds = WalkByN(door, presses, pages);
    cpuPerPress = double(RunNsOf(door.Pid) - before) / 1e3 / (presses > 0 ? presses : 1);
    door.End();
    return seconds;
}

// The same walk against a peer that sends the door's pages ready-made, one a press: the
// least the walk costs on this machine, its round trips alone.
double LastPageFromReadyPeer(const std::vector<std::string>& pages, double& cpuPerPress)
{
    ReadyPeer peer;
    if (!peer.Start(pages))
        return -1;
    BenchDoor asDoor;
    asDoor.Line = peer.Line;
    asDoor.Answered = true;   // the pages hold no terminal query
    int presses = 0;
    long long before = peer.RunNs();
    double seconds = WalkByN(asDoor, presses);
    cpuPerPress = double(peer.RunNs() - before) / 1e3 / (presses > 0 ? presses : 1);
    peer.End();
    return seconds;
}

// Seconds from the Enter after the words to the end of the first result page.
double SearchToFirstPage(const std::string& dir)
{
    BenchDoor door;
    if (!StartAtMenu(door, dir) || !door.Send("SA") || !door.ReadUntil("insensitive): ") ||
        !door.Send("author"))
        return -1;
    // The typed word's echo (in capitals, as the search takes it) comes back before the
    // Enter is pressed.
    if (!door.ReadUntil("AUTHOR"))
        return -1;
    auto start = BenchClock::now();
    if (!door.Send("\r") || !door.ReadUntil(PageEnd))
        return -1;
    double seconds = SecondsSince(start);
    door.End();
    return seconds;
}

}   // namespace

int main()
{
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    ScratchDir scratch("caller-bench");
    std::string dir = MakeLibrary(scratch);
    const std::string books = dir + "/BOOKS/";

    int presses = 0;
    std::vector<std::string> pages;
    const std::vector<std::string> catArgs = {"cat", books + "AUTHOR.LST", books + "AUTHOR.FNS",
                                              books + "TITLE.LST", books + "TITLE.FNS"};
    // The first round's walk keeps the pages the ready peer answers with.
    bool first = true;
    bool walked = false;
    Samples paging;
    Samples doorCpu;
    Samples ready;
    Samples peerCpu;
    Samples cat;
    SampleInTurn(BenchRuns, {{&paging,
                              [&] {
                                  double cpu = 0;
                                  double seconds =
                                      LastPageByN(dir, presses, first ? &pages : nullptr, cpu);
                                  if (first)
                                      walked = seconds >= 0;
                                  first = false;
                                  doorCpu.Add(cpu);
                                  return seconds;
                              }},
                             {&ready,
                              [&] {
                                  double cpu = 0;
                                  double seconds = walked ? LastPageFromReadyPeer(pages, cpu) : -1;
                                  peerCpu.Add(cpu);
                                  return seconds;
                              }},
                             {&cat, [&] { return SecondsIntoSocket(catArgs); }}});
    std::string note = " (" + std::to_string(presses) + " presses of N)";
    if (!walked || paging.Min() < 0)
        note = " (the last page was not reached)";
    PrintBenchSamples("caller_last_page_of_65535_by_N", paging, "cat of the four list files", cat,
                      "ms", 1e3, note.c_str());
    if (walked && paging.Min() >= 0) {
        PrintBenchSamples("caller_last_page_by_N_beside_a_ready_peer", paging,
                          "a peer with every page ready", ready, "ms", 1e3);
        PrintBenchSamples("caller_cpu_per_press_of_N", doorCpu, "a peer with every page ready",
                          peerCpu, "us", 1);
        PrintBenchSamples("caller_last_page_by_N_ready_peer_beside_cat", ready,
                          "cat of the four list files", cat, "ms", 1e3,
                          " (the least a walk of round trips costs here; goal for the door 20x)");
    }

    Samples search;
    Samples grep;
    const std::vector<std::string> grepArgs = {"grep", "-i", "author", books + "AUTHOR.LST"};
    SampleInTurn(BenchRuns, {{&search, [&] { return SearchToFirstPage(dir); }},
                             {&grep, [&] { return SecondsIntoSocket(grepArgs); }}});
    PrintBenchSamples("caller_search_65535_hits_to_first_page", search, "grep -i over the list",
                      grep, "ms", 1e3, search.Min() < 0 ? " (no result page)" : "");
    return 0;
}
