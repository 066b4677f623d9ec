// Threads, the per-thread slot, clocks and timers of the platform layer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "TimeArithmetic.h"
#include "platform/win32/Native.h"

#include <mmsystem.h>  // after windows.h, which it needs

namespace nuvo_base::platform {
namespace {

// After a kill, how long to wait for the system to have ended the thread.
constexpr DWORD kKillGraceMs = 1000;
constexpr std::uint64_t kNanosPerSecond = 1000000000ull;
constexpr UINT kTimerResolutionMs = 1;

struct StartBlock {
    ThreadEntryPoint entry;
    void* argument;
};

// Threads let through their gate that have not yet reached their entry. Before that a new thread
// runs the system's start-up (the DLLs' thread attach, under the loader lock); killed there, it
// would leave that lock held and block every later library load and the process's exit (seen
// under Wine, where a thread killed right after its creation hung the exit). A kill waits for it.
struct StartingThreads {
    std::mutex lock;
    std::condition_variable entered;
    std::map<DWORD, bool> gateOpen;  // by thread id: created, and whether let through yet
};

StartingThreads& Starting() {
    static auto* starting = new StartingThreads;  // never destroyed: threads may outlive statics
    return *starting;
}

// How long a kill waits for a thread to get through its start-up.
constexpr auto kStartUpWait = std::chrono::milliseconds(5000);

DWORD WINAPI ThreadMain(LPVOID raw) {
    const StartBlock block = *static_cast<StartBlock*>(raw);
    delete static_cast<StartBlock*>(raw);
    {
        StartingThreads& starting = Starting();
        std::lock_guard<std::mutex> guard(starting.lock);
        starting.gateOpen.erase(GetCurrentThreadId());
    }
    Starting().entered.notify_all();
    block.entry(block.argument);
    return 0;
}

}  // namespace

// ---- threads -------------------------------------------------------------------------------
Handle CreateThreadObject(ThreadEntryPoint entry, void* argument, std::uint32_t* threadId) {
    if (threadId) *threadId = 0;
    auto* block = new (std::nothrow) StartBlock{entry, argument};
    if (!block) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
  // Created suspended: the gate is the thread's first resume.
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &ThreadMain, block, CREATE_SUSPENDED, &id);
    if (!thread) {
        delete block;
        return nullptr;
    }
    if (threadId) *threadId = id;
    {
        StartingThreads& starting = Starting();
        std::lock_guard<std::mutex> guard(starting.lock);
        starting.gateOpen[id] = false;
    }
    return FromNative(thread);
}

bool OpenThreadGate(Handle thread) {
    {
        StartingThreads& starting = Starting();
        std::lock_guard<std::mutex> guard(starting.lock);
        const auto found = starting.gateOpen.find(GetThreadId(Native(thread)));
        if (found != starting.gateOpen.end()) found->second = true;
    }
    return ResumeThread(Native(thread)) != static_cast<DWORD>(-1);
}

bool KillThread(Handle thread) {
    {
        // A thread still held at its gate has run nothing yet and may go at once.
        StartingThreads& starting = Starting();
        const DWORD id = GetThreadId(Native(thread));
        std::unique_lock<std::mutex> guard(starting.lock);
        starting.entered.wait_for(guard, kStartUpWait, [&] {
            const auto found = starting.gateOpen.find(id);
            return found == starting.gateOpen.end() || !found->second ||
                   WaitForSingleObject(Native(thread), 0) == WAIT_OBJECT_0;
        });
        starting.gateOpen.erase(id);
    }
    if (!TerminateThread(Native(thread), 0)) return false;
  // The kill is carried out asynchronously; the caller must know whether the thread is gone.
    if (WaitForSingleObject(Native(thread), kKillGraceMs) != WAIT_OBJECT_0) {
        ::SetLastError(ERROR_TIMEOUT);
        return false;
    }
    return true;
}

bool SetThreadPriorityLevel(Handle thread, int windowsLevel) {
    return SetThreadPriority(Native(thread), windowsLevel) != 0;
}

bool SetProcessPriorityClass(std::uint32_t windowsClass) {
    return SetPriorityClass(GetCurrentProcess(), windowsClass) != 0;
}

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

void SleepMilliseconds(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

// ---- per-thread slot -----------------------------------------------------------------------
namespace {

DWORD TheSlot() {
    static const DWORD slot = TlsAlloc();
    return slot;
}

// Allocated at load time, as the thread classes expect the slot to exist before first use.
[[maybe_unused]] const DWORD kSlotAtLoad = TheSlot();

}  // namespace

bool ThreadSlotAllocated() { return TheSlot() != TLS_OUT_OF_INDEXES; }

bool ThreadSlotSet(void* value) { return ThreadSlotAllocated() && TlsSetValue(TheSlot(), value) != 0; }

bool ThreadSlotGet(void** value) {
    if (!ThreadSlotAllocated()) return false;
    *value = TlsGetValue(TheSlot());
    return true;
}

// ---- clocks --------------------------------------------------------------------------------
LocalDateTime ReadLocalDateTime() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalDateTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                         now.wMinute, now.wSecond, now.wMilliseconds};
}

std::uint64_t PerformanceCounter() {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return static_cast<std::uint64_t>(count.QuadPart);
}

std::uint64_t PerformanceFrequency() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<std::uint64_t>(frequency.QuadPart);
}

std::uint64_t MonotonicNanoseconds() {
    static const std::uint64_t frequency = PerformanceFrequency();
    return ScaleCount(PerformanceCounter(), frequency, kNanosPerSecond);
}

// ---- timers --------------------------------------------------------------------------------
// Multimedia timers that set the event themselves, at the 1 ms resolution the resolution
// requests ask for. Some systems allow only a few of them at once; beyond that a timer-queue
// timer does the same work (its identifiers carry the top bit, which multimedia ones never have).
namespace {

constexpr std::uint32_t kQueueTimerBit = 0x80000000u;

struct QueueTimer {
    HANDLE timer = nullptr;
    HANDLE event = nullptr;  // our own handle, so the timer never signals a closed one
    bool periodic = false;
    std::atomic<bool> fired{false};
};

VOID CALLBACK OnTimer(PVOID raw, BOOLEAN) {
    auto* entry = static_cast<QueueTimer*>(raw);
    SetEvent(entry->event);
    entry->fired.store(true);
}

struct TimerTable {
    std::mutex lock;
    std::map<std::uint32_t, QueueTimer*> timers;
    std::uint32_t lastId = 0;
};

TimerTable& Timers() {
    static TimerTable* table = new TimerTable;  // never destroyed: timers may outlive statics
    return *table;
}

std::uint32_t CreateQueueTimer(std::uint32_t delayMs, bool periodic, Handle event) {
    auto entry = std::make_unique<QueueTimer>();
    entry->periodic = periodic;
    entry->event = Native(DuplicateObjectHandle(event));
    if (!entry->event) return 0;
    TimerTable& table = Timers();
    std::lock_guard<std::mutex> guard(table.lock);
    if (!CreateTimerQueueTimer(&entry->timer, nullptr, &OnTimer, entry.get(), delayMs, periodic ? delayMs : 0,
                               WT_EXECUTEINTIMERTHREAD)) {
        const DWORD error = ::GetLastError();
        CloseHandle(entry->event);
        ::SetLastError(error);
        return 0;
    }
    std::uint32_t id = 0;
    do {
        table.lastId = (table.lastId + 1) & ~kQueueTimerBit;
        id = table.lastId | kQueueTimerBit;
    } while (table.lastId == 0 || table.timers.count(id) != 0);
    table.timers[id] = entry.release();
    return id;
}

bool KillQueueTimer(std::uint32_t timerId) {
    QueueTimer* entry = nullptr;
    {
        TimerTable& table = Timers();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.timers.find(timerId);
        if (found == table.timers.end()) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        entry = found->second;
        table.timers.erase(found);
    }
    // Waits for a callback under way, so the event handle is closed after its last use.
    DeleteTimerQueueTimer(nullptr, entry->timer, INVALID_HANDLE_VALUE);
    const bool expired = !entry->periodic && entry->fired.load();
    CloseHandle(entry->event);
    delete entry;
    if (expired) {  // a one-shot timer is gone once it has fired
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

}  // namespace

bool TimerResolutionAcquire() { return timeBeginPeriod(kTimerResolutionMs) == TIMERR_NOERROR; }

void TimerResolutionRelease() { timeEndPeriod(kTimerResolutionMs); }

std::uint32_t TimerCreate(std::uint32_t delayMs, bool periodic, Handle event) {
    // The event outlives the timer: its owner kills the timer before it closes the event.
    const UINT flags = TIME_CALLBACK_EVENT_SET | (periodic ? TIME_PERIODIC : TIME_ONESHOT);
    const MMRESULT id =
        timeSetEvent(delayMs, kTimerResolutionMs, reinterpret_cast<LPTIMECALLBACK>(Native(event)), 0, flags);
    if (id != 0 && (id & kQueueTimerBit) == 0) return id;
    if (id != 0) timeKillEvent(id);
    return CreateQueueTimer(delayMs, periodic, event);
}

bool TimerKill(std::uint32_t timerId) {
    if (timerId & kQueueTimerBit) return KillQueueTimer(timerId);
    // A one-shot multimedia timer is gone once it has fired, so its kill fails then.
    if (timeKillEvent(timerId) == TIMERR_NOERROR) return true;
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

}  // namespace nuvo_base::platform
