// Idle without spinning. Every wait loop of both programs is
//     while (!condition) WaitForEvent();
// WaitForEvent gives the processor up until something happened since the previous
// call returned on this thread: an interrupt was handled, a key arrived at the console,
// a host line changed. It returns within a millisecond of the event; spurious returns
// are allowed, lost wake-ups are not. It is also where a pending SIGTERM/SIGHUP/SIGINT
// ends the program through the exit chain, on the main thread.
#pragma once

void WaitForEvent();

// Called by devices and the interrupt thread after anything a waiter may look at.
void SignalEvent();

// For a device's thread that hands over a run of input in pieces (a host line filling the
// UART's FIFO again as its handler empties it): the waiters are woken once, when the
// outermost batch on this thread ends, not once a piece. A batch must not wait for
// anything (it ends soon, and the waiters wait for it).
class EventBatch {
  public:
    EventBatch();
    ~EventBatch();
    EventBatch(const EventBatch&) = delete;
    EventBatch& operator=(const EventBatch&) = delete;
};

// Run on the main thread just before WaitForEvent gives the processor up: output that
// is batched (the stream console's) goes out before the program waits.
using IdleHook = void (*)();
void SetIdleHook(IdleHook hook);
// Run on any thread just before WaitForEvent gives the processor up: the devices' output
// gathered into blocks (the UARTs') goes to the host before the program waits.
void SetIdleFlushHook(IdleHook hook);

// A device whose descriptors the main thread's sleep watches itself (a host line's input, and
// its output the host refused), so that input or room to write wakes that thread alone and
// is handled there, not by the device's own thread and then handed over. Watchers are
// called on the main thread with no lock of this room held; at most MaxIdleWatchers at once.
struct IdleWatch {
    int Input = -1;    // watched for input or a hang-up; -1 when the device's thread reads
    int Output = -1;   // watched for room to write; -1 when the device's thread writes
};
class IdleWatcher {
  public:
    virtual ~IdleWatcher() = default;
    // Just before the main thread sleeps: what to watch. A watcher that gave a descriptor
    // gets EndWatch after.
    virtual IdleWatch BeginWatch() = 0;
    // The sleep has ended; `readable` when Input polled readable or hung up, `writable`
    // when Output polled writable or failed; the watcher then does that step on this thread.
    virtual void EndWatch(bool readable, bool writable) = 0;
};
constexpr int MaxIdleWatchers = 4;
// False when MaxIdleWatchers are registered already (the device's thread reads then).
bool AddIdleWatcher(IdleWatcher* watcher);
// Once this returns the main thread no longer calls or watches for `watcher`.
void RemoveIdleWatcher(IdleWatcher* watcher);

// The main thread is the one the boot room started the machine on.
void SetMainThread();
bool OnMainThread();
