// The platform layer of NuvoCore: the only code that calls the operating system, declared here
// and implemented once per system in platform/<system>/ (posix/). The classes above it see
// kernel objects through opaque handles and Windows-like wait outcomes.
#pragma once

#include <cstdint>
#include <string>

#include "nuvo_base/Console.h"
#include "nuvo_base/CriticalSection.h"
#include "nuvo_base/Handle.h"

namespace nuvo_base::platform {

// ---- last error of the calling thread ------------------------------------------------------
// The system's own error numbers (errno on POSIX), except for the two codes the classes above
// act on, which keep the values the callers of this library know.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;

std::uint32_t GetLastError();
void SetLastError(std::uint32_t code);

// ---- diagnostics ---------------------------------------------------------------------------
// One line on standard output, flushed at once.
void WriteDiagnosticLine(const std::string& line);

// ---- in-process lock -----------------------------------------------------------------------
void CriticalSectionInit(CriticalSectionStorage& storage);
void CriticalSectionDestroy(CriticalSectionStorage& storage);
void CriticalSectionEnter(CriticalSectionStorage& storage);
bool CriticalSectionTryEnter(CriticalSectionStorage& storage);
void CriticalSectionLeave(CriticalSectionStorage& storage);

// ---- kernel objects ------------------------------------------------------------------------
enum class WaitStatus { kSignalled, kTimeout, kAbandoned, kFailed };
inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

// `fullName` null creates an unnamed object. A named one lives in shared memory and is shared
// by every process that uses the same full name; `alreadyExisted` tells whether it was opened.
// All return null on failure with the last error set.
Handle CreateEventObject(bool manualReset, bool initialState, const std::string* fullName,
                         bool* alreadyExisted);
Handle CreateMutexObject(const std::string* fullName, bool* alreadyExisted);
Handle CreateSemaphoreObject(std::int32_t initialCount, std::int32_t maximumCount,
                             const std::string* fullName, bool* alreadyExisted);

bool SetEventObject(Handle handle);
bool ResetEventObject(Handle handle);
bool ReleaseMutexObject(Handle handle);
bool ReleaseSemaphoreObject(Handle handle, std::int32_t count, std::int32_t* previousCount);

// Waits on an event, mutex, semaphore or thread (signalled when the thread has ended).
WaitStatus WaitForObject(Handle handle, std::uint32_t milliseconds);

// A second handle to the same object; closing one leaves the other valid.
Handle DuplicateObjectHandle(Handle handle);
bool CloseObjectHandle(Handle handle);

// ---- shared memory -------------------------------------------------------------------------
// Creates the named block of `size` bytes (zero-filled) or opens the existing one, which keeps
// its own size and protection. Null on failure (also for size 0).
Handle CreateSharedMemoryObject(const std::string& fullName, std::uint32_t size, bool writable,
                                bool* alreadyExisted);
// Maps the whole block; null when it is smaller than `size` or a write view of a block made
// read-only is asked for.
void* MapSharedMemoryView(Handle mapping, bool writable, std::uint32_t size);
bool UnmapSharedMemoryView(Handle mapping, void* view);
// Whether a block of that name exists and could be opened with the access asked for.
bool SharedMemoryExists(const std::string& fullName, bool writable);

// ---- threads -------------------------------------------------------------------------------
using ThreadEntryPoint = void (*)(void* argument);

// Creates a thread that waits at a gate until OpenThreadGate, so that the creator can store
// the handle and identifier (never 0) before `entry` runs. Null on failure.
Handle CreateThreadObject(ThreadEntryPoint entry, void* argument, std::uint32_t* threadId);
bool OpenThreadGate(Handle thread);
// Cancels the thread at its next cancellation point (waits and sleeps of this library, not
// lock waits) and waits a short grace time for it to go; false (the cancel stays pending) when
// it is still there then. Locks the thread held stay held.
bool KillThread(Handle thread);
bool SetThreadPriorityLevel(Handle thread, int windowsLevel);
bool SetProcessPriorityClass(std::uint32_t windowsClass);
std::uint32_t CurrentThreadId();
void SleepMilliseconds(std::uint32_t milliseconds);

// The per-thread "current thread object" slot, allocated once when the library loads.
bool ThreadSlotAllocated();
bool ThreadSlotSet(void* value);
bool ThreadSlotGet(void** value);

// ---- console -------------------------------------------------------------------------------
// Console control codes, as the control handler receives them.
inline constexpr unsigned long kCtrlCEvent = 0;
inline constexpr unsigned long kCtrlBreakEvent = 1;
inline constexpr unsigned long kCtrlCloseEvent = 2;
inline constexpr unsigned long kCtrlLogoffEvent = 5;
inline constexpr unsigned long kCtrlShutdownEvent = 6;

using ConsoleControlHandler = int (*)(unsigned long controlType);
// Registers the handler for the life of the process (the last registration counts). Ctrl+C
// (SIGINT), Ctrl+\ (SIGQUIT), hang-up (SIGHUP, as close) and terminate (SIGTERM, as shut-down)
// reach it on a thread of the library, never inside a signal handler; after close and
// shut-down the terminal is restored and the process ends by that signal.
bool RegisterConsoleControlHandler(ConsoleControlHandler handler);

// Standard input and output of the process. Null on failure.
Handle ConsoleInputHandle();
Handle ConsoleOutputHandle();
// Single-key mode of a terminal input (no line editing, no echo; Ctrl+C stays a signal), nested:
// the terminal's own mode is back after the last End, and on any end of the process.
void ConsoleKeyModeBegin(Handle input);
void ConsoleKeyModeEnd(Handle input);
// Key events waiting now (reads what the terminal has and decodes it); false on failure.
bool CountConsoleEvents(Handle input, std::uint32_t* count);
// Takes the next decoded event; false when there is none.
bool ReadConsoleEvent(Handle input, ConsoleKeyEvent* event);
// Whether a key waits (nothing is taken), or the input has ended.
bool ConsoleKeyWaiting(Handle input);
// Shows the text as the terminal's title, if the output is a terminal.
void SetConsoleTitleText(Handle output, const std::string& title);
// Writes to standard output or error and flushes.
void WriteConsoleText(bool toStandardError, const std::string& text);
// Restores the terminal and ends the process abnormally.
[[noreturn]] void AbortProcess();

// ---- clocks --------------------------------------------------------------------------------
// The local date and time of day, all fields from one reading of the wall clock.
struct LocalDateTime {
    std::uint16_t year, month, day, hour, minute, second, millisecond;
};
LocalDateTime ReadLocalDateTime();

// The high-resolution counter and its counts per second (POSIX: nanoseconds, so 10^9).
std::uint64_t PerformanceCounter();
std::uint64_t PerformanceFrequency();

// ---- timers --------------------------------------------------------------------------------
// Nanoseconds of the system's monotonic clock (no wrap within the life of a machine).
std::uint64_t MonotonicNanoseconds();

// One resolution request per timer object; the service thread runs while requests exist.
bool TimerResolutionAcquire();
void TimerResolutionRelease();
// Signals `event` after `delayMs` (periodic: every `delayMs`). Returns the timer id, 0 on
// failure. A one-shot timer is gone after its expiry, so killing it then fails.
std::uint32_t TimerCreate(std::uint32_t delayMs, bool periodic, Handle event);
bool TimerKill(std::uint32_t timerId);

}  // namespace nuvo_base::platform
