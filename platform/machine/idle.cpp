// Idle without spinning: an event generation counter on a futex. SignalEvent bumps it
// and wakes the waiters; WaitForEvent returns at once when the counter moved since this
// thread last returned, else sleeps in the kernel until it moves. The futex compares
// the word before sleeping, so an event between the check and the sleep is not lost,
// and a signal handler may bump and wake it too (a futex call is one system call).
// The main thread sleeps in poll(2) instead when a device gave it a descriptor to watch
// (IdleWatcher): then an eventfd that SignalEvent writes while it sleeps stands for the
// futex, and input on the descriptor is taken on the main thread as it wakes, as room on
// it for output that waits is used there.
#include "platform/machine/idle.h"
#include <atomic>
#include <climits>
#include <condition_variable>
#include <linux/futex.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/futex.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/signals.h"

namespace {

std::atomic<uint32_t> Generation{0};
std::atomic<uint32_t> Waiters{0};
thread_local uint32_t SeenGeneration = 0;
std::atomic<std::thread::id> MainThreadId{};
std::atomic<IdleHook> BeforeIdle{nullptr};
std::atomic<IdleHook> FlushBeforeIdle{nullptr};
thread_local int BatchDepth = 0;
thread_local bool BatchSignalled = false;

// The main thread's sleep beside its watchers. MainPolling is raised before the main
// thread looks at Generation for the last time and SignalEvent reads it after moving
// Generation, both in one total order, as Waiters is for the futex.
std::atomic<int> MainWakeFd{-1};
std::atomic<bool> MainPolling{false};
std::mutex WatchMutex;   // guards what follows
std::condition_variable WatchSettled;
IdleWatcher* Watchers[MaxIdleWatchers] = {};
bool MainWatching = false;   // the main thread may be calling a watcher or watching for it

void WakeMainPoll()
{
    if (!MainPolling.load() || !MainPolling.exchange(false))
        return;
    uint64_t one = 1;
    ssize_t ignored = write(MainWakeFd.load(), &one, sizeof one);
    (void)ignored;   // a full counter is still a pending wake-up
}

void DrainMainWake()
{
    uint64_t count;
    ssize_t ignored = read(MainWakeFd.load(), &count, sizeof count);
    (void)ignored;
}

void EndMainWatching()
{
    std::lock_guard lock(WatchMutex);
    MainWatching = false;
    WatchSettled.notify_all();
}

// The returns of WaitForEvent that take the tick of the Fast clock: never on the
// interrupt thread, nor with interrupts disabled, where the tick could not be handled.
bool MayStepClock() { return !OnInterruptThread() && !InterruptsDisabledByThisThread(); }

// The descriptors the main thread's sleep watches, and whose watchers they are.
struct WatchSet {
    struct Began {
        IdleWatcher* Watcher = nullptr;
        int InputAt = -1;    // its input's entry in Fds, or -1
        int OutputAt = -1;   // its output's entry in Fds (maybe the input's), or -1
    };
    Began Watches[MaxIdleWatchers] = {};
    int Watching = 0;
    pollfd Fds[1 + 2 * MaxIdleWatchers] = {};
    nfds_t Count = 0;   // Fds in use, the wake-up's first; 0 when nothing is watched
};

// Asks the watchers for their descriptors; from here on the main thread reads or writes them.
void BeginWatching(WatchSet& set)
{
    IdleWatcher* asked[MaxIdleWatchers] = {};
    {
        std::lock_guard lock(WatchMutex);
        bool any = false;
        for (int i = 0; i < MaxIdleWatchers; ++i) {
            asked[i] = Watchers[i];
            any = any || asked[i] != nullptr;
        }
        if (!any)
            return;
        MainWatching = true;
    }
    int count = 1;
    for (IdleWatcher* watcher : asked) {
        IdleWatch watch = watcher != nullptr ? watcher->BeginWatch() : IdleWatch{};
        if (watch.Input < 0 && watch.Output < 0)
            continue;
        WatchSet::Began& began = set.Watches[set.Watching++];
        began.Watcher = watcher;
        if (watch.Input >= 0) {
            began.InputAt = count;
            set.Fds[count++] = {watch.Input, POLLIN, 0};
        }
        if (watch.Output == watch.Input) {
            began.OutputAt = began.InputAt;
            set.Fds[began.OutputAt].events |= POLLOUT;
        } else if (watch.Output >= 0) {
            began.OutputAt = count;
            set.Fds[count++] = {watch.Output, POLLOUT, 0};
        }
    }
    if (count == 1) {
        EndMainWatching();
        return;
    }
    set.Fds[0] = {MainWakeFd.load(), POLLIN, 0};
    set.Count = nfds_t(count);
}

// Sleeps until Generation moves from `seen` or a watched descriptor is ready.
void PollWatching(WatchSet& set, uint32_t seen)
{
    MainPolling.store(true);
    if (Generation.load() == seen)
        (void)poll(set.Fds, set.Count, -1);   // EINTR: a signal, which the caller looks at
    MainPolling.store(false);
    if (set.Fds[0].revents & POLLIN)
        DrainMainWake();
}

// Whether entry `at` polled ready for `wanted`; a hang-up or error counts as ready, so the
// step that runs on it finds out.
bool PolledReady(const WatchSet& set, int at, short wanted)
{
    return at >= 0 && (set.Fds[at].revents & (wanted | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The watchers take what came and write what they may (on this thread), and use their own
// threads again.
void EndWatching(WatchSet& set)
{
    if (set.Count == 0)
        return;
    for (int i = 0; i < set.Watching; ++i) {
        const WatchSet::Began& began = set.Watches[i];
        began.Watcher->EndWatch(PolledReady(set, began.InputAt, POLLIN),
                                PolledReady(set, began.OutputAt, POLLOUT));
    }
    EndMainWatching();
}

// Until Generation moves from `seen`; a spurious return is allowed.
void SleepUntilSignalled(WatchSet& set, uint32_t seen)
{
    if (set.Count > 0) {
        PollWatching(set, seen);
        return;
    }
    Waiters.fetch_add(1);
    if (Generation.load() == seen)
        FutexWait(Generation, seen, nullptr);
    Waiters.fetch_sub(1);
}

}   // namespace

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* timeout)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout,
            nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

void SignalEvent()
{
    if (BatchDepth > 0) {
        BatchSignalled = true;
        return;
    }
    Generation.fetch_add(1);
    // Waiters is raised before a waiter reads Generation, both in one total order, so
    // either the waiter sees the new value or this sees the waiter.
    if (Waiters.load() != 0)
        FutexWakeAll(Generation);
    WakeMainPoll();
}

EventBatch::EventBatch() { ++BatchDepth; }

EventBatch::~EventBatch()
{
    if (--BatchDepth > 0 || !BatchSignalled)
        return;
    BatchSignalled = false;
    SignalEvent();
}

namespace {

void AwaitEvent()
{
    HaltOnPendingSignal();
    uint32_t seen = Generation.load();
    if (seen != SeenGeneration) {
        SeenGeneration = seen;
        return;
    }
    if (GetClockMode() == ClockMode::Fast && MayStepClock() && StepOneTick()) {
        SeenGeneration = Generation.load();
        return;
    }
    // The main thread takes the input over before the output goes: a caller who answers
    // the flushed output at once finds it the reader already.
    WatchSet watch;
    bool main = OnMainThread();
    if (main)
        BeginWatching(watch);
    if (IdleHook hook = BeforeIdle.load(); hook != nullptr && main)
        hook();
    if (IdleHook flush = FlushBeforeIdle.load(); flush != nullptr)
        flush();
    DeferTicksForWait();
    SleepUntilSignalled(watch, SeenGeneration);
    EndWatching(watch);
    SeenGeneration = Generation.load();
    HaltOnPendingSignal();
}

}   // namespace

void WaitForEvent()
{
    AwaitEvent();
    // The program looks at what the ticks count as soon as it returns.
    DeliverOwedTicks();
}

bool AddIdleWatcher(IdleWatcher* watcher)
{
    std::lock_guard lock(WatchMutex);
    if (MainWakeFd.load() < 0) {
        int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0)
            return false;
        MainWakeFd.store(fd);   // kept for the process's life: SignalEvent may use it any time
    }
    for (IdleWatcher*& slot : Watchers) {
        if (slot == nullptr) {
            slot = watcher;
            return true;
        }
    }
    return false;
}

void RemoveIdleWatcher(IdleWatcher* watcher)
{
    std::unique_lock lock(WatchMutex);
    for (IdleWatcher*& slot : Watchers)
        if (slot == watcher)
            slot = nullptr;
    if (OnMainThread())
        return;   // this thread is not in its sleep
    // The main thread may hold it from before: wake it out of its sleep and wait.
    while (MainWatching) {
        SignalEvent();
        WatchSettled.wait(lock);
    }
}

void SetIdleHook(IdleHook hook) { BeforeIdle.store(hook); }

void SetIdleFlushHook(IdleHook hook) { FlushBeforeIdle.store(hook); }

void SetMainThread() { MainThreadId.store(std::this_thread::get_id()); }

bool OnMainThread() { return MainThreadId.load() == std::this_thread::get_id(); }
