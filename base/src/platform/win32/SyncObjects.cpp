// Last error, diagnostics, the in-process lock, and the kernel objects (events, mutexes,
// semaphores, shared memory) as the system's own objects; named ones are named kernel objects,
// shared by every process that uses the same full name.
#include <atomic>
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
    if (count <= 0) {  // releases nothing; not every system refuses it by itself
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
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
        case WAIT_OBJECT_0: return WaitStatus::kSignalled;
        case WAIT_TIMEOUT: return WaitStatus::kTimeout;
        case WAIT_ABANDONED:  // the owner died holding the mutex; it is ours now
            ::SetLastError(ERROR_ABANDONED_WAIT_0);
            return WaitStatus::kAbandoned;
        default: return WaitStatus::kFailed;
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
// A named file mapping whose first bytes tell openers the block's size and whether its creator
// made it writable: the system maps whole pages and lets any opener ask for write access, so
// neither would otherwise hold for a later opener. The caller's view starts after the header.
namespace {

constexpr std::uint32_t kHeaderSize = 64;  // keeps the block itself well aligned
constexpr std::uint32_t kHeaderReady = 0x4E554D31;
// How long an opener waits for a creator that has made the block but not yet written its header.
constexpr int kHeaderWaitMs = 2000;

struct BlockHeader {
    volatile LONG ready;
    std::uint32_t writable;
    std::uint32_t size;
};
static_assert(sizeof(BlockHeader) <= kHeaderSize, "header does not fit");

// Reads the header of an open mapping; false when there is none within the wait.
bool ReadHeader(HANDLE mapping, std::uint32_t* size, bool* writable) {
    auto* header = static_cast<BlockHeader*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kHeaderSize));
    if (!header) return false;
    bool ready = false;
  // A read-only view: a plain read, ordered before the fields by the fence.
    for (int waited = 0;
         !(ready = header->ready == static_cast<LONG>(kHeaderReady)) && waited < kHeaderWaitMs; ++waited)
        ::Sleep(1);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (ready) {
        *size = header->size;
        *writable = header->writable != 0;
    }
    UnmapViewOfFile(header);
    if (!ready) ::SetLastError(ERROR_INVALID_DATA);
    return ready;
}

}  // namespace

Handle CreateSharedMemoryObject(const std::string& fullName, std::uint32_t size, bool writable,
                                bool* alreadyExisted) {
    if (alreadyExisted) *alreadyExisted = false;
    if (size == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::uint64_t total = std::uint64_t{kHeaderSize} + size;
    ::SetLastError(ERROR_SUCCESS);
  // Always readable and writable for the system: the creator writes the header; the
  // protection asked for is what the header records for every view.
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(total >> 32),
                           static_cast<DWORD>(total), fullName.c_str());
    if (!mapping) return nullptr;
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    if (!existed) {
        auto* header = static_cast<BlockHeader*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kHeaderSize));
        if (!header) {
            const DWORD error = ::GetLastError();
            CloseHandle(mapping);
            ::SetLastError(error);
            return nullptr;
        }
        header->writable = writable ? 1 : 0;
        header->size = size;
        InterlockedExchange(&header->ready, static_cast<LONG>(kHeaderReady));
        UnmapViewOfFile(header);
    }
    if (alreadyExisted) *alreadyExisted = existed;
    ::SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return FromNative(mapping);
}

void* MapSharedMemoryView(Handle mapping, bool writable, std::uint32_t size) {
    if (!mapping) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::uint32_t blockSize = 0;
    bool blockWritable = false;
    if (!ReadHeader(Native(mapping), &blockSize, &blockWritable)) return nullptr;
    if (size > blockSize || (writable && !blockWritable)) {  // past the end, or against its creator
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    void* base = MapViewOfFile(Native(mapping), writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0,
                               std::size_t{kHeaderSize} + blockSize);
    return base ? static_cast<char*>(base) + kHeaderSize : nullptr;
}

bool UnmapSharedMemoryView(Handle, void* view) {
    if (!view) {
        ::SetLastError(ERROR_INVALID_ADDRESS);
        return false;
    }
    return UnmapViewOfFile(static_cast<char*>(view) - kHeaderSize) != 0;
}

bool SharedMemoryExists(const std::string& fullName, bool writable) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, fullName.c_str());
    if (!mapping) return false;
    std::uint32_t size = 0;
    bool blockWritable = false;
    const bool exists = ReadHeader(mapping, &size, &blockWritable) && (!writable || blockWritable);
    CloseHandle(mapping);
    return exists;
}

}  // namespace nuvo_base::platform
