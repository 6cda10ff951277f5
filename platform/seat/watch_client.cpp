// The watcher's side of the sysop's seat: this terminal in raw mode, the door's screen
// drawn on it from the cells the door sends (checked, never passed on as they come), and
// what the sysop types sent to the door as it comes, with the window's size whenever it
// changes. Only a seat of our own user or root is believed. Ctrl-] leaves; the door goes
// on without us.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <vector>
#include "platform/codepage/cp437.h"
#include "platform/console/console_backend.h"
#include "platform/console/screen_render.h"
#include "platform/seat/watch.h"

namespace {

// How long the door may take to greet us or to answer for the list.
constexpr int AnswerWaitMs = 5000;

// Alternate screen; on the way out colours reset, cursor shown, main screen back.
constexpr char EnterSequence[] = "\x1b[?1049h";
constexpr char LeaveSequence[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// Written by the signal handlers: 'W' for a window change, 'E' for an ending signal.
int SignalPipe[2] = {-1, -1};

void OnSignal(int number)
{
    const int saved = errno;
    char note = number == SIGWINCH ? 'W' : 'E';
    ssize_t ignored = write(SignalPipe[1], &note, 1);
    (void)ignored;
    errno = saved;
}

bool SendMessage(int fd, char type, std::string_view payload)
{
    std::string message = WatchMessage(type, payload);
    return WriteAllTo(fd, message.data(), message.size());
}

int Connect(const std::string& path, std::string& error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "the path is too long for a socket";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = std::strerror(errno);
        if (errno == ECONNREFUSED)
            error = "no door answers there (it has ended)";
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Reads up to the first line end, after what `rest` holds already; what came after it
// stays in `rest`.
bool ReadLine(int fd, std::string& line, std::string& rest)
{
    std::string got = std::move(rest);
    rest.clear();
    for (;;) {
        size_t end = got.find('\n');
        if (end != std::string::npos) {
            line = got.substr(0, end);
            rest = got.substr(end + 1);
            return true;
        }
        pollfd in{fd, POLLIN, 0};
        int ready = poll(&in, 1, AnswerWaitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[512];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            line = got;
            return !got.empty();
        }
        got.append(buffer, size_t(n));
        if (got.size() > 4096)
            return false;
    }
}

// A seat of our own user or root. Root also takes the seat of a door whose user owns
// the seat's directory alone (the sysop's doors run as a user of their own, in a
// directory of his); a socket someone else put in a directory he shares with others is
// never that.
bool TrustedServer(const std::string& path, uid_t server)
{
    if (server == geteuid() || server == 0)
        return true;
    if (geteuid() != 0)
        return false;
    const std::string directory = SeatDirectoryOf(path);
    struct stat info {};
    return stat(directory.c_str(), &info) == 0 && info.st_uid == server &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Connects and reads the greeting. -1 when there is no door there or it refuses us,
// with the reason in `why`.
int Greeted(const std::string& path, std::string& rest, std::string& why)
{
    int fd = Connect(path, why);
    if (fd < 0)
        return -1;
    // Anyone who can write the directory can put a socket there: only a door of our own
    // user or root is taken for one.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
        why = "its owner cannot be told";
        close(fd);
        return -1;
    }
    if (!TrustedServer(path, peer.uid)) {
        // Appended piece by piece: g++ 12 at -O3 takes "text" + std::to_string(n) for an
        // overlapping copy.
        why = "it is served by user ";
        why += std::to_string(peer.uid);
        why += ", not by this user or root: not a seat to trust";
        close(fd);
        return -1;
    }
    std::string line;
    if (!ReadLine(fd, line, rest)) {
        why = "it does not answer as a door's seat";
        close(fd);
        return -1;
    }
    if (line + "\n" != WatchGreeting) {
        why = line.rfind(WatchRefusalStart, 0) == 0
                  ? "refused: " + line.substr(WatchRefusalStart.size())
                  : "it does not answer as a door's seat";
        close(fd);
        return -1;
    }
    return fd;
}

bool SendSize(int fd)
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        size.ws_row = size.ws_col = 0;
    return SendMessage(fd, WatchSizeMessage, WatchSizePayload(size.ws_row, size.ws_col));
}

void SizeRenderer(ScreenRenderer& renderer)
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        size.ws_row = size.ws_col = 0;
    renderer.SetTerminalSize(size.ws_row, size.ws_col);
}

// The door's screen as this terminal shows it, kept from the door's messages.
struct Seat {
    SeatView View;
    ScreenRenderer Renderer;
    std::string Input;   // message bytes not yet complete
    std::string Out;
};

// Draws the screen as it stands; nothing while a terminal is lent.
bool Draw(Seat& seat)
{
    if (seat.View.Lent)
        return true;
    seat.Out.clear();
    seat.Renderer.AppendFrame(seat.View.Screen, seat.Out);
    return WriteAllTo(STDOUT_FILENO, seat.Out.data(), seat.Out.size());
}

enum class Ending { Detached, DoorEnded, Signalled, Broken, Spoke };

// The door's bytes taken as messages; Ending::Spoke for what no door's seat sends.
bool TakeFromDoor(Seat& seat, std::string_view bytes, Ending& ending)
{
    seat.Input.append(bytes);
    bool written = true;
    auto take = [&](char type, std::string_view payload) {
        switch (seat.View.Apply(type, payload)) {
        case SeatUpdate::Cells: return true;
        case SeatUpdate::ScreenBack: seat.Renderer.Invalidate(); return true;
        case SeatUpdate::Frame: written = Draw(seat); return written;
        case SeatUpdate::Lend: {
            static constexpr char Clean[] = "\x1b[0m\x1b[2J\x1b[H";
            written = WriteAllTo(STDOUT_FILENO, Clean, sizeof Clean - 1);
            return written;
        }
        case SeatUpdate::TerminalBytes:
            // The lent program is the seat's user's own (checked at the connection), on
            // this terminal as on any of that user's.
            written = WriteAllTo(STDOUT_FILENO, seat.View.Output.data(), seat.View.Output.size());
            return written;
        case SeatUpdate::Bad: return false;
        }
        return false;
    };
    if (TakeWatchMessages(seat.Input, take))
        return true;
    ending = written ? Ending::Spoke : Ending::Broken;
    return false;
}

// Until one side ends. Keys before Ctrl-] go out; Ctrl-] and all after it in the same
// read do not. While the terminal is too small for the screen (the notice stands) the
// keys are not sent: they would act on a screen the sysop cannot see.
Ending Relay(int door, Seat& seat)
{
    char buffer[8192];
    for (;;) {
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {door, POLLIN, 0}, {SignalPipe[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return Ending::Broken;
        }
        if (fds[1].revents != 0) {
            ssize_t n = read(door, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return Ending::DoorEnded;
            Ending ending = Ending::Spoke;
            if (!TakeFromDoor(seat, std::string_view(buffer, size_t(n)), ending))
                return ending;
        }
        if (fds[0].revents != 0) {
            ssize_t n = read(STDIN_FILENO, buffer, std::min(sizeof buffer, WatchMessageMax));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return Ending::Broken;
            char* detach = std::find(buffer, buffer + n, char(WatchDetachKey));
            const bool held = !seat.View.Lent && !seat.Renderer.ShowsScreen();
            if (detach != buffer && !held &&
                !SendMessage(door, WatchKeysMessage,
                             std::string_view(buffer, size_t(detach - buffer))))
                return Ending::DoorEnded;
            if (detach != buffer + n)
                return Ending::Detached;
        }
        // After the keys: those were typed at the size before the change.
        if (fds[2].revents != 0) {
            char notes[64];
            ssize_t n = read(SignalPipe[0], notes, sizeof notes);
            if (n > 0 && std::find(notes, notes + n, 'E') != notes + n)
                return Ending::Signalled;
            SizeRenderer(seat.Renderer);
            if (!Draw(seat))
                return Ending::Broken;
            if (!SendSize(door))
                return Ending::DoorEnded;
        }
    }
}

// node-N.sock, as WatchSocketPath names a node's seat.
bool IsSeatName(std::string_view name)
{
    constexpr std::string_view Start = "node-";
    constexpr std::string_view End = ".sock";
    if (name.size() <= Start.size() + End.size() || name.substr(0, Start.size()) != Start ||
        name.substr(name.size() - End.size()) != End)
        return false;
    std::string_view number = name.substr(Start.size(), name.size() - Start.size() - End.size());
    return number.size() <= 5 &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void CatchSignals()
{
    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    for (int number : {SIGWINCH, SIGHUP, SIGTERM, SIGINT})
        sigaction(number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

}   // namespace

int WatchAttach(const std::string& path)
{
    // The door is asked first, so that a refusal is told as such wherever we run.
    std::string rest;
    std::string why;
    int door = Greeted(path, rest, why);
    if (door < 0) {
        std::fprintf(stderr, "lectern: cannot watch %s: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "lectern: --watch needs a terminal for its input and output\n");
        close(door);
        return 1;
    }
    CatchSignals();
    termios saved{};
    tcgetattr(STDIN_FILENO, &saved);
    termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    WriteAllTo(STDOUT_FILENO, EnterSequence, sizeof EnterSequence - 1);
    Seat seat;
    SizeRenderer(seat.Renderer);
    Ending ending = Ending::DoorEnded;
    if (TakeFromDoor(seat, rest, ending) && SendSize(door))
        ending = Relay(door, seat);
    close(door);
    WriteAllTo(STDOUT_FILENO, LeaveSequence, sizeof LeaveSequence - 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    switch (ending) {
    case Ending::Detached:
        std::printf("Detached from %s; the door goes on.\n", path.c_str());
        break;
    case Ending::DoorEnded: std::printf("The door at %s has ended.\n", path.c_str()); break;
    case Ending::Spoke:
        std::fprintf(stderr, "lectern: left %s: it sent what no door's seat sends\n", path.c_str());
        break;
    case Ending::Signalled:
    case Ending::Broken: break;
    }
    return ending == Ending::Broken || ending == Ending::Spoke ? 1 : 0;
}

int WatchList(const std::string& setting)
{
    if (setting.empty()) {
        std::fprintf(stderr, "lectern: LECTERN_WATCH names no directory of seats to list\n");
        return 1;
    }
    std::vector<std::string> paths;
    if (!IsWatchDirectory(setting)) {
        paths.push_back(setting);
    } else if (DIR* directory = opendir(setting.c_str())) {
        // Only the names a door gives its seat: anyone who can write the directory
        // can put others there, control bytes and all.
        while (dirent* entry = readdir(directory)) {
            std::string_view name = entry->d_name;
            if (IsSeatName(name))
                paths.push_back(setting + (setting.back() == '/' ? "" : "/") + std::string(name));
        }
        closedir(directory);
    } else {
        std::fprintf(stderr, "lectern: cannot read %s: %s\n", setting.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::sort(paths.begin(), paths.end());
    if (paths.empty())
        std::printf("No door is watched in %s.\n", setting.c_str());
    for (const std::string& path : paths) {
        std::string rest;
        std::string why;
        int door = Greeted(path, rest, why);
        std::string summary = "(" + why + ")";
        std::string line;
        if (door >= 0 && SendMessage(door, WatchSummaryMessage, "") && ReadLine(door, line, rest))
            summary = line.empty() ? "(starting)" : line;
        if (door >= 0)
            close(door);
        // The summary holds the caller's name as the drop file gave it, in code page 437.
        std::printf("%s  %s\n", Printable(path).c_str(),
                    Cp437StringToUtf8(Printable(summary)).c_str());
    }
    return 0;
}
