// CSharedMem over the platform's named shared memory blocks.
#include "nuvo_base/SharedMem.h"

#include <cinttypes>
#include <cstdio>

#include "Diagnostics.h"

namespace nuvo_base {
namespace {

// Prefix put before every caller's name, both here and in Try2Open, so both refer to the same set
// of blocks; for example "cfg" becomes "base::CSharedMem::cfg".
constexpr char kSharedMemNamePrefix[] = "base::CSharedMem::";

// Gives "0x" and 16 zero-padded hex digits, 18 characters plus the terminator, which fits in the
// 32-byte buffer.
std::string PointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
    return text;
}

// Puts the message, the thread's last platform error number, the mapping handle and the object
// address on one diagnostic line.
void ReportSharedMem(const char* text, Handle handle, const void* self) {
    platform::WriteDiagnosticLine(std::string(text) + std::to_string(platform::GetLastError()) +
                                  " handle :" + PointerText(handle) + " this :" + PointerText(self));
}

}  // namespace

// size_ keeps the requested size; an existing block keeps its own size, and the view fails when
// that block is smaller.
CSharedMem::CSharedMem(const std::string& name, unsigned int blockSize, bool writable, bool* alreadyExists)
    : mapping_(nullptr), view_(nullptr), size_(blockSize), fullName_(kSharedMemNamePrefix + name) {
    // Clears the last error so that a report shows only what this constructor's own calls set.
    platform::SetLastError(platform::kErrorSuccess);
    bool existed = false;
    mapping_ = platform::CreateSharedMemoryObject(fullName_, size_, writable, &existed);
    // True only when a mapping was obtained and it was opened rather than created.
    if (alreadyExists) *alreadyExists = mapping_ && existed;
    if (!mapping_) ReportSharedMem("CSharedMem::CSharedMem() failed, error code :", mapping_, this);
  // Runs also when there is no mapping, and then fails too, with its own line.
    view_ = platform::MapSharedMemoryView(mapping_, writable, size_);
    if (!view_) ReportSharedMem("CSharedMem::CSharedMem() failed, error code :", mapping_, this);
}

// Unmaps the view before closing the mapping handle; each step is skipped when it is null, so an
// object whose constructor failed part way can still be destroyed.
CSharedMem::~CSharedMem() {
    if (view_ && !platform::UnmapSharedMemoryView(mapping_, view_))
        ReportSharedMem("CSharedMem::~CSharedMem() failed, error code :", mapping_, this);
    if (mapping_ && !platform::CloseObjectHandle(mapping_))
        ReportSharedMem("CSharedMem::~CSharedMem() failed, error code :", mapping_, this);
}

// Null when creating or mapping failed; callers must check before use.
void* CSharedMem::GetSharedData() { return view_; }

unsigned int CSharedMem::GetSharedDataSize() { return size_; }

// Only asks whether the block exists; it maps nothing, and it uses the same prefix so it finds
// blocks made by the constructor.
bool CSharedMem::Try2Open(const std::string& name, bool writable) {
    return platform::SharedMemoryExists(kSharedMemNamePrefix + name, writable);
}

}  // namespace nuvo_base
