// The door's side of the sysop's seat. Two threads: the I/O thread accepts watchers,
// checks who they are, reads their messages (keys, window sizes) and relays a lent
// pseudo-terminal; the render thread waits for the screen to change and sends each
// watcher the cells that changed for it, through its own encoder (the watcher draws them). Nothing
// runs while nothing happens: the I/O thread sleeps in poll() without a timeout (a short one only
// while a key sequence is unfinished), the render thread on the screen's wait, or on
// its own condition while no watcher is there.
#include "platform/seat/watch.h"
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "platform/console/console_backend.h"
#include "platform/console/keydecode.h"
#include "platform/machine/idle.h"

namespace {

constexpr int RenderPauseMs = 5;   // the same batching as the tty console
// A watcher that takes nothing for this long is sent away rather than hold the door up.
constexpr int WriteStallMs = 5000;
constexpr int Backlog = 8;

enum class WatcherState {
    Sized,   // greeted, waiting for the first window size
    Ready,   // shown the screen
    Lent,    // its keys and output go to a lent pseudo-terminal
};

struct Watcher {
    int Fd = -1;
    int Id = 0;
    WatcherState State = WatcherState::Sized;
    bool Gone = false;   // to be closed by the I/O thread
    int Rows = 0;
    int Columns = 0;
    KeyDecoder Decoder;
    SeatScreenEncoder Encoder;
    std::string Input;    // message bytes not yet complete
    int PtyMaster = -1;   // while Lent
    bool LendingEnded = false;
};

struct ServerState {
    std::mutex Mutex;   // the watcher list and every write to a watcher
    std::condition_variable WatcherCame;
    std::vector<std::unique_ptr<Watcher>> Watchers;
    // Apart from Mutex, so that the door's main line never waits behind a slow watcher.
    std::mutex SummaryMutex;
    std::string Summary;   // under SummaryMutex
    int NextId = 1;
    bool Stopping = false;
    std::atomic<bool> Serving{false};

    std::string Path;
    ino_t SocketInode = 0;
    int ListenFd = -1;
    int WakePipe[2] = {-1, -1};
    std::thread Io;
    std::thread Render;
    ScreenSnapshot Snapshot;   // the render thread's, and the I/O thread's under Mutex
    std::string Frame;
};

ServerState Server;

void Wake()
{
    char note = 1;
    ssize_t ignored = write(Server.WakePipe[1], &note, 1);
    (void)ignored;
}

// Writes everything or gives up on the watcher; under Server.Mutex.
void SendLocked(Watcher& watcher, std::string_view data)
{
    if (watcher.Gone)
        return;
    const char* at = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t written = send(watcher.Fd, at, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            at += written;
            left -= size_t(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{watcher.Fd, POLLOUT, 0};
            if (poll(&out, 1, WriteStallMs) > 0)
                continue;
        }
        watcher.Gone = true;
        Wake();
        return;
    }
}

// A lent program's output, as the watcher passes it to its terminal; under Server.Mutex.
void SendTerminalLocked(Watcher& watcher, std::string_view bytes)
{
    Server.Frame.clear();
    AppendWatchMessage(Server.Frame, SeatTerminalMessage, bytes);
    SendLocked(watcher, Server.Frame);
}

// A whole repaint for one watcher, from a fresh copy of the screen; under Server.Mutex.
void RepaintLocked(Watcher& watcher)
{
    TakeScreenSnapshot(Server.Snapshot);
    watcher.Encoder.Invalidate();
    Server.Frame.clear();
    watcher.Encoder.AppendFrame(Server.Snapshot, Server.Frame);
    SendLocked(watcher, Server.Frame);
}

bool AnyShownLocked()
{
    for (const auto& watcher : Server.Watchers)
        if (watcher->State == WatcherState::Ready && !watcher->Gone)
            return true;
    return false;
}

void RenderThread()
{
    uint64_t drawn = 0;
    for (;;) {
        {
            std::unique_lock lock(Server.Mutex);
            Server.WatcherCame.wait(lock, [] { return Server.Stopping || AnyShownLocked(); });
            if (Server.Stopping)
                return;
        }
        if (!ScreenWaitChanged(ScreenReader::Watch, drawn))
            return;
        {
            std::lock_guard lock(Server.Mutex);
            TakeScreenSnapshot(Server.Snapshot);
            drawn = Server.Snapshot.Generation;
            for (auto& watcher : Server.Watchers) {
                if (watcher->State != WatcherState::Ready)
                    continue;
                Server.Frame.clear();
                watcher->Encoder.AppendFrame(Server.Snapshot, Server.Frame);
                if (!Server.Frame.empty())
                    SendLocked(*watcher, Server.Frame);
            }
        }
        if (!ScreenWaitPause(ScreenReader::Watch, RenderPauseMs))
            return;
    }
}

void LogRefusal(uid_t uid, pid_t pid)
{
    std::fprintf(stderr, "lectern: refused a watcher of user %u (process %d) at %s\n",
                 unsigned(uid), int(pid), Server.Path.c_str());
}

void Accept()
{
    int fd = accept4(Server.ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
        close(fd);
        return;
    }
    // The socket's mode already keeps others out; this holds even if it was changed.
    if (peer.uid != geteuid() && peer.uid != 0) {
        LogRefusal(peer.uid, peer.pid);
        std::string refusal(WatchRefusalStart);
        refusal += "only the door's own user and root may watch it\n";
        ssize_t ignored = send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)ignored;
        close(fd);
        return;
    }
    auto watcher = std::make_unique<Watcher>();
    watcher->Fd = fd;
    std::lock_guard lock(Server.Mutex);
    watcher->Id = Server.NextId++;
    SendLocked(*watcher, WatchGreeting);
    Server.Watchers.push_back(std::move(watcher));
}

// Keys the watcher typed, as PC keys on the keyboard; under Server.Mutex.
void TypedLocked(Watcher& watcher, std::string_view bytes)
{
    if (watcher.State == WatcherState::Lent) {
        if (watcher.PtyMaster >= 0 && !watcher.LendingEnded) {
            ssize_t ignored = write(watcher.PtyMaster, bytes.data(), bytes.size());
            (void)ignored;
        }
        return;
    }
    std::string keys;
    for (char c : bytes)
        watcher.Decoder.Feed(uint8_t(c), keys);
    if (!keys.empty())
        PushKeys(keys, watcher.Id);
}

void SizedLocked(Watcher& watcher, int rows, int columns)
{
    watcher.Rows = rows;
    watcher.Columns = columns;
    if (watcher.State == WatcherState::Lent) {
        winsize size{};
        size.ws_row = uint16_t(rows);
        size.ws_col = uint16_t(columns);
        if (watcher.PtyMaster >= 0)
            ioctl(watcher.PtyMaster, TIOCSWINSZ, &size);
        return;
    }
    if (watcher.State != WatcherState::Sized)
        return;   // the watcher fits the screen to its window itself
    // Bells rung before the watcher came are not rung for it.
    TakeScreenSnapshot(Server.Snapshot);
    watcher.Encoder.SetBellsRung(Server.Snapshot.Bells);
    watcher.State = WatcherState::Ready;
    Server.WatcherCame.notify_all();
    RepaintLocked(watcher);
    // The door may sleep past the status line's redraw while nobody watches: woken, it
    // draws the line current and keeps it so while the watcher stays.
    SignalEvent();
}

// One message from the watcher; false for one that breaks the rules (the watcher is then
// sent away) and after the summary, which ends the conversation.
bool HandleMessageLocked(Watcher& watcher, char type, std::string_view payload)
{
    switch (type) {
    case WatchKeysMessage: TypedLocked(watcher, payload); return true;
    case WatchSizeMessage: {
        int rows = 0;
        int columns = 0;
        if (!ParseWatchSize(payload, rows, columns))
            return false;
        SizedLocked(watcher, rows, columns);
        return true;
    }
    case WatchSummaryMessage: {
        // The summary has a lock of its own, taken inside this one and only for the
        // copy: the door's main line sets it without waiting behind a watcher.
        std::string summary;
        {
            std::lock_guard summaryLock(Server.SummaryMutex);
            summary = Server.Summary;
        }
        SendLocked(watcher, summary + "\n");
        return false;
    }
    default: return false;
    }
}

void ReadWatcher(Watcher& watcher)
{
    char buffer[4096];
    ssize_t got = recv(watcher.Fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    std::lock_guard lock(Server.Mutex);
    if (got <= 0) {
        watcher.Gone = true;
        return;
    }
    watcher.Input.append(buffer, size_t(got));
    auto take = [&watcher](char type, std::string_view payload) {
        return HandleMessageLocked(watcher, type, payload);
    };
    if (!TakeWatchMessages(watcher.Input, take))
        watcher.Gone = true;
}

// The descriptor polled may have been closed meanwhile by CloseWatcherTerminal; it is
// read only while it is still the watcher's (non-blocking, so under the lock).
void RelayPty(Watcher& watcher, int polledFd)
{
    std::lock_guard lock(Server.Mutex);
    if (watcher.PtyMaster != polledFd || watcher.LendingEnded)
        return;
    char buffer[4096];
    ssize_t got = read(polledFd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // EIO: every program on the terminal has let go of it.
    if (got <= 0) {
        watcher.LendingEnded = true;
        return;
    }
    SendTerminalLocked(watcher, std::string_view(buffer, size_t(got)));
}

void EscTimeoutsLocked()
{
    for (auto& watcher : Server.Watchers) {
        if (watcher->State == WatcherState::Lent || !watcher->Decoder.WantsTimeout())
            continue;
        std::string keys;
        watcher->Decoder.Timeout(keys);
        if (!keys.empty())
            PushKeys(keys, watcher->Id);
    }
}

void CloseGoneLocked()
{
    auto& list = Server.Watchers;
    for (size_t i = 0; i < list.size();) {
        Watcher& watcher = *list[i];
        if (!watcher.Gone) {
            ++i;
            continue;
        }
        // A watcher that leaves while lent a terminal hangs it up: the program there
        // ends as it would when its terminal went away.
        if (watcher.PtyMaster >= 0)
            close(watcher.PtyMaster);
        close(watcher.Fd);
        list.erase(list.begin() + long(i));
    }
}

void IoThread()
{
    std::vector<pollfd> fds;
    std::vector<Watcher*> owners;   // the watcher of each descriptor after the first two
    std::vector<bool> isPty;
    for (;;) {
        bool wantsTimeout = false;
        fds.assign({{Server.WakePipe[0], POLLIN, 0}, {Server.ListenFd, POLLIN, 0}});
        owners.clear();
        isPty.clear();
        {
            std::lock_guard lock(Server.Mutex);
            if (Server.Stopping)
                return;
            CloseGoneLocked();
            for (auto& watcher : Server.Watchers) {
                fds.push_back({watcher->Fd, POLLIN, 0});
                owners.push_back(watcher.get());
                isPty.push_back(false);
                if (watcher->PtyMaster >= 0 && !watcher->LendingEnded) {
                    fds.push_back({watcher->PtyMaster, POLLIN, 0});
                    owners.push_back(watcher.get());
                    isPty.push_back(true);
                }
                wantsTimeout = wantsTimeout || watcher->Decoder.WantsTimeout();
            }
        }
        int ready = poll(fds.data(), nfds_t(fds.size()), wantsTimeout ? KeyEscTimeoutMs : -1);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready == 0) {
            std::lock_guard lock(Server.Mutex);
            EscTimeoutsLocked();
            continue;
        }
        if (ready < 0)
            continue;
        if (fds[0].revents != 0) {
            char drained[64];
            while (read(Server.WakePipe[0], drained, sizeof drained) > 0) {
            }
        }
        if (fds[1].revents & POLLIN)
            Accept();
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            if (isPty[i - 2])
                RelayPty(*owners[i - 2], fds[i].fd);
            else
                ReadWatcher(*owners[i - 2]);
        }
    }
}

// A socket at `path` that someone answers belongs to a running door.
bool SomeoneAnswers(const sockaddr_un& address)
{
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    bool answered =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return answered;
}

bool MakeAddress(const std::string& path, sockaddr_un& address, std::string& error)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "the socket's path must have 1 to " + std::to_string(sizeof address.sun_path - 1) +
                " characters";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A directory others can write is a place where they can put a seat of their own, or
// take ours away: only a sticky one (as /tmp), where each keeps his own, is taken.
bool SafeDirectory(const std::string& path, std::string& error)
{
    const std::string directory = SeatDirectoryOf(path);
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0) {
        error = directory + ": " + std::strerror(errno);
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        error = directory +
                " can be written by other users and is not sticky: they could put a seat of "
                "their own there; give the seats a directory of the door's user alone";
        return false;
    }
    return true;
}

// Clears the way for the socket: nothing there, or a dead door's socket removed.
bool ClearPath(const std::string& path, const sockaddr_un& address, std::string& error)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return true;
    // Another user's, live or not, is not ours to take or to serve beside: a watcher
    // who names this node's seat must reach this door or none.
    if (info.st_uid != geteuid()) {
        error = path + " belongs to user " + std::to_string(info.st_uid) +
                ", not to the door's user " + std::to_string(geteuid()) +
                "; it is left as it is (remove it, or give the seats a directory of their own)";
        return false;
    }
    if (!S_ISSOCK(info.st_mode)) {
        error = path + " is there and is not a socket; it is left as it is";
        return false;
    }
    if (SomeoneAnswers(address)) {
        error = path + " is the seat of a door that is running";
        return false;
    }
    if (unlink(path.c_str()) != 0) {
        error = path + " is a dead door's socket that cannot be removed: " + std::strerror(errno);
        return false;
    }
    return true;
}

}   // namespace

bool IsWatchDirectory(const std::string& setting)
{
    struct stat info {};
    return !setting.empty() && stat(setting.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string WatchSocketPath(const std::string& setting, uint16_t node)
{
    if (!IsWatchDirectory(setting))
        return setting;
    std::string path = setting;
    if (path.back() != '/')
        path.push_back('/');
    return path + "node-" + std::to_string(node) + ".sock";
}

bool WatchStart(const std::string& path, std::string& error)
{
    WatchStop();
    sockaddr_un address{};
    if (!MakeAddress(path, address, error) || !SafeDirectory(path, error) ||
        !ClearPath(path, address, error))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    // Created 0600 from the start: there is no moment when others could connect.
    mode_t before = umask(0177);
    int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int bindError = errno;
    umask(before);
    struct stat info {};
    if (bound != 0 || listen(fd, Backlog) != 0 || stat(path.c_str(), &info) != 0) {
        error = path + ": " + std::strerror(bound != 0 ? bindError : errno);
        close(fd);
        return false;
    }
    if (pipe2(Server.WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("no pipe: ") + std::strerror(errno);
        close(fd);
        unlink(path.c_str());
        return false;
    }
    Server.Path = path;
    Server.SocketInode = info.st_ino;
    Server.ListenFd = fd;
    {
        std::lock_guard lock(Server.Mutex);
        Server.Stopping = false;
    }
    ScreenWaitCancel(ScreenReader::Watch, false);
    Server.Io = std::thread(IoThread);
    Server.Render = std::thread(RenderThread);
    Server.Serving = true;
    return true;
}

void WatchStop()
{
    if (!Server.Serving.exchange(false))
        return;
    {
        std::lock_guard lock(Server.Mutex);
        Server.Stopping = true;
        Server.WatcherCame.notify_all();
    }
    ScreenWaitCancel(ScreenReader::Watch, true);
    Wake();
    Server.Io.join();
    Server.Render.join();
    {
        std::lock_guard lock(Server.Mutex);
        for (auto& watcher : Server.Watchers)
            watcher->Gone = true;
        CloseGoneLocked();
    }
    close(Server.ListenFd);
    Server.ListenFd = -1;
    close(Server.WakePipe[0]);
    close(Server.WakePipe[1]);
    Server.WakePipe[0] = Server.WakePipe[1] = -1;
    // Only our own socket: a later door may have put its own there meanwhile.
    struct stat info {};
    if (lstat(Server.Path.c_str(), &info) == 0 && info.st_ino == Server.SocketInode)
        unlink(Server.Path.c_str());
}

bool WatchServing() { return Server.Serving; }

int WatcherCount()
{
    std::lock_guard lock(Server.Mutex);
    int count = 0;
    for (const auto& watcher : Server.Watchers)
        if (!watcher->Gone && watcher->State != WatcherState::Sized)
            ++count;
    return count;
}

void SetWatchSummary(std::string_view summary)
{
    std::lock_guard lock(Server.SummaryMutex);
    Server.Summary.assign(summary);
}

namespace {

Watcher* FindLocked(int id)
{
    for (auto& watcher : Server.Watchers)
        if (watcher->Id == id && !watcher->Gone)
            return watcher.get();
    return nullptr;
}

}   // namespace

bool WatcherAttached(int id)
{
    if (id <= 0 || !Server.Serving)
        return false;
    std::lock_guard lock(Server.Mutex);
    Watcher* watcher = FindLocked(id);
    return watcher != nullptr && watcher->State == WatcherState::Ready;
}

int OpenWatcherTerminal(int id)
{
    if (id <= 0 || !Server.Serving)
        return -1;
    std::lock_guard lock(Server.Mutex);
    Watcher* watcher = FindLocked(id);
    if (watcher == nullptr || watcher->State != WatcherState::Ready)
        return -1;
    winsize size{};
    size.ws_row = uint16_t(watcher->Rows);
    size.ws_col = uint16_t(watcher->Columns);
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return -1;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    watcher->PtyMaster = master;
    watcher->LendingEnded = false;
    watcher->State = WatcherState::Lent;
    watcher->Decoder.Reset();
    // The program starts on a clean terminal; the screen comes back when it ends.
    SendLocked(*watcher, WatchMessage(SeatLendMessage, ""));
    Wake();
    return slave;
}

void CloseWatcherTerminal(int id, int slaveFd)
{
    if (slaveFd >= 0)
        close(slaveFd);
    std::lock_guard lock(Server.Mutex);
    Watcher* watcher = FindLocked(id);
    if (watcher == nullptr || watcher->State != WatcherState::Lent)
        return;
    // What the program wrote last is still in the pseudo-terminal: pass it on first.
    char buffer[4096];
    for (ssize_t got; (got = read(watcher->PtyMaster, buffer, sizeof buffer)) > 0;)
        SendTerminalLocked(*watcher, std::string_view(buffer, size_t(got)));
    close(watcher->PtyMaster);
    watcher->PtyMaster = -1;
    watcher->State = WatcherState::Ready;
    Server.WatcherCame.notify_all();
    RepaintLocked(*watcher);
    Wake();
}
