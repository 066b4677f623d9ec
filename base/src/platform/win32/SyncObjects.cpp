// Last error, diagnostics, the in-process lock, and the kernel objects (events, mutexes,
// semaphores, shared memory) as the system's own objects; named ones are named kernel objects,
// shared by every process that uses the same full name.
#include <cstdio>

#include "platform/win32/Native.h"

namespace nuvo_base::platform {

static_assert(kErrorInvalidHandle == ERROR_INVALID_HANDLE, "error codes are the system's own");
static_assert(kErrorAlreadyExists == ERROR_ALREADY_EXISTS, "error codes are the system's own");

std::uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(std::uint32_t code) { ::SetLastError(code); }

void WriteDiagnosticLine(const std::string& line) {
  const DWORD saved = ::GetLastError();  // callers report it after the line
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  ::SetLastError(saved);
}

// ---- in-process lock -----------------------------------------------------------------------
namespace {
CRITICAL_SECTION* SectionIn(CriticalSectionStorage& storage) {
  static_assert(sizeof(CRITICAL_SECTION) <= sizeof(storage.bytes), "lock does not fit its storage");
  static_assert(alignof(CRITICAL_SECTION) <= alignof(CriticalSectionStorage), "lock alignment");
  return reinterpret_cast<CRITICAL_SECTION*>(storage.bytes);
}
}  // namespace

void CriticalSectionInit(CriticalSectionStorage& storage) {
  InitializeCriticalSection(new (storage.bytes) CRITICAL_SECTION);
}
void CriticalSectionDestroy(CriticalSectionStorage& storage) { DeleteCriticalSection(SectionIn(storage)); }
void CriticalSectionEnter(CriticalSectionStorage& storage) { EnterCriticalSection(SectionIn(storage)); }
bool CriticalSectionTryEnter(CriticalSectionStorage& storage) {
  return TryEnterCriticalSection(SectionIn(storage)) != 0;
}
void CriticalSectionLeave(CriticalSectionStorage& storage) { LeaveCriticalSection(SectionIn(storage)); }

// ---- kernel objects ------------------------------------------------------------------------
namespace {

// Creation outcome: whether a named object already existed, and the last error as the
// classes above expect it (already-exists, or success).
Handle Created(HANDLE handle, bool* alreadyExisted) {
  const bool existed = handle && ::GetLastError() == ERROR_ALREADY_EXISTS;
  if (alreadyExisted) *alreadyExisted = existed;
  if (!handle) return nullptr;
  ::SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return FromNative(handle);
}

const char* NameOf(const std::string* fullName) { return fullName ? fullName->c_str() : nullptr; }

}  // namespace

Handle CreateEventObject(bool manualReset, bool initialState, const std::string* fullName,
                         bool* alreadyExisted) {
  ::SetLastError(ERROR_SUCCESS);
  return Created(CreateEventA(nullptr, manualReset, initialState, NameOf(fullName)), alreadyExisted);
}

Handle CreateMutexObject(const std::string* fullName, bool* alreadyExisted) {
  ::SetLastError(ERROR_SUCCESS);
  return Created(CreateMutexA(nullptr, FALSE, NameOf(fullName)), alreadyExisted);
}

Handle CreateSemaphoreObject(std::int32_t initialCount, std::int32_t maximumCount,
                             const std::string* fullName, bool* alreadyExisted) {
  ::SetLastError(ERROR_SUCCESS);
  return Created(CreateSemaphoreA(nullptr, initialCount, maximumCount, NameOf(fullName)), alreadyExisted);
}

bool SetEventObject(Handle handle) { return SetEvent(Native(handle)) != 0; }
bool ResetEventObject(Handle handle) { return ResetEvent(Native(handle)) != 0; }
bool ReleaseMutexObject(Handle handle) { return ReleaseMutex(Native(handle)) != 0; }

bool ReleaseSemaphoreObject(Handle handle, std::int32_t count, std::int32_t* previousCount) {
  LONG previous = 0;
  if (!ReleaseSemaphore(Native(handle), count, &previous)) return false;
  if (previousCount) *previousCount = previous;
  return true;
}

WaitStatus WaitForObject(Handle handle, std::uint32_t milliseconds) {
  if (!handle) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return WaitStatus::kFailed;
  }
  switch (WaitForSingleObject(Native(handle), milliseconds)) {
    case WAIT_OBJECT_0:
      return WaitStatus::kSignalled;
    case WAIT_TIMEOUT:
      return WaitStatus::kTimeout;
    case WAIT_ABANDONED:  // the owner died holding the mutex; it is ours now
      ::SetLastError(ERROR_ABANDONED_WAIT_0);
      return WaitStatus::kAbandoned;
    default:
      return WaitStatus::kFailed;
  }
}

Handle DuplicateObjectHandle(Handle handle) {
  HANDLE copy = nullptr;
  if (!handle || !DuplicateHandle(GetCurrentProcess(), Native(handle), GetCurrentProcess(), &copy, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS)) {
    if (!handle) ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return FromNative(copy);
}

bool CloseObjectHandle(Handle handle) {
  if (!handle) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return CloseHandle(Native(handle)) != 0;
}

// ---- shared memory -------------------------------------------------------------------------
Handle CreateSharedMemoryObject(const std::string& fullName, std::uint32_t size, bool writable,
                                bool* alreadyExisted) {
  if (alreadyExisted) *alreadyExisted = false;
  if (size == 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ::SetLastError(ERROR_SUCCESS);
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY, 0,
                                      size, fullName.c_str());
  if (!mapping && writable && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // A block its creator made read-only: opened as it is, and a write view of it then fails.
    mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, fullName.c_str());
    if (mapping) ::SetLastError(ERROR_ALREADY_EXISTS);
  }
  return Created(mapping, alreadyExisted);
}

void* MapSharedMemoryView(Handle mapping, bool writable, std::uint32_t size) {
  if (!mapping) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Mapping exactly `size` bytes fails when the block is smaller.
  return MapViewOfFile(Native(mapping), writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, size);
}

bool UnmapSharedMemoryView(Handle, void* view) { return UnmapViewOfFile(view) != 0; }

bool SharedMemoryExists(const std::string& fullName, bool writable) {
  HANDLE mapping = OpenFileMappingA(writable ? FILE_MAP_WRITE : FILE_MAP_READ, FALSE, fullName.c_str());
  if (!mapping) return false;
  CloseHandle(mapping);
  return true;
}

}  // namespace nuvo_base::platform
