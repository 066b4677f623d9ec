// Named shared memory blocks: a POSIX shared memory segment per name, with a small header that
// tells openers the block's size and whether its creator made it writable. Like the named
// kernel objects, every holder keeps a shared flock on the segment, and the last one to close
// (or the next opener after all holders died) removes it; an existing block is never resized.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "platform/posix/KernelObject.h"
#include "platform/posix/ObjectMemory.h"

namespace nuvo_base::platform {
namespace {

constexpr std::uint32_t kBlockReady = 0x4E55534Du;  // written last by the creator
constexpr std::size_t kHeaderSize = 64;             // keeps the block itself well aligned
constexpr int kSetupWaitSteps = 2000;               // 1 ms each: a creator still setting up

// The first two fields are laid out as in every other segment, so a kind check works both ways.
struct BlockHeader {
    std::atomic<std::uint32_t> ready;
    std::uint32_t kind;
    std::uint32_t writable;
    std::uint32_t size;
};
static_assert(sizeof(BlockHeader) <= kHeaderSize, "header does not fit");

class SharedMemoryObject final : public KernelObject {
public:
    SharedMemoryObject(int fd, std::string segmentName, std::uint32_t size, bool writable)
        : fd_(fd), segmentName_(std::move(segmentName)), size_(size), writable_(writable) {}
    ~SharedMemoryObject() override {
        RemoveSegmentIfSoleHolder(fd_, segmentName_);
        close(fd_);
    }

    WaitStatus Wait(std::uint32_t) override {  // nothing to wait for on a memory block
        SetLastError(kErrorInvalidHandle);
        return WaitStatus::kFailed;
    }

    void* Map(bool writable, std::uint32_t wanted) {
        if (wanted > size_) {  // the caller would write past the end of the block
            SetLastError(EINVAL);
            return nullptr;
        }
        if (writable && !writable_) {
            SetLastError(EACCES);
            return nullptr;
        }
        void* base = mmap(nullptr, kHeaderSize + size_, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                          MAP_SHARED, fd_, 0);
        if (base == MAP_FAILED) {
            SetLastError(static_cast<std::uint32_t>(errno));
            return nullptr;
        }
        return static_cast<char*>(base) + kHeaderSize;
    }

    bool Unmap(void* view) {
        if (munmap(static_cast<char*>(view) - kHeaderSize, kHeaderSize + size_) != 0) {
            SetLastError(static_cast<std::uint32_t>(errno));
            return false;
        }
        return true;
    }

private:
    int fd_;
    std::string segmentName_;
    std::uint32_t size_;
    bool writable_;
};

// Reads a finished header (waiting a while for a creator that is still setting it up).
bool ReadHeader(int fd, std::uint32_t* size, bool* writable) {
    struct stat info{};
    for (int step = 0; step < kSetupWaitSteps; ++step) {
        if (fstat(fd, &info) != 0) {
            SetLastError(static_cast<std::uint32_t>(errno));
            return false;
        }
        if (static_cast<std::size_t>(info.st_size) >= kHeaderSize) break;
        SleepMilliseconds(1);
    }
    if (static_cast<std::size_t>(info.st_size) < kHeaderSize) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    void* base = mmap(nullptr, kHeaderSize, PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        SetLastError(static_cast<std::uint32_t>(errno));
        return false;
    }
    const auto* header = static_cast<const BlockHeader*>(base);
    for (int step = 0; header->ready.load(std::memory_order_acquire) != kBlockReady && step < kSetupWaitSteps;
         ++step)
        SleepMilliseconds(1);
    const bool ok = header->ready.load(std::memory_order_acquire) == kBlockReady &&
                    header->kind == static_cast<std::uint32_t>(ObjectKind::kSharedMemory) &&
                    static_cast<std::size_t>(info.st_size) >= kHeaderSize + header->size;
    if (ok) {
        *size = header->size;
        *writable = header->writable != 0;
    }
    munmap(base, kHeaderSize);
    if (!ok) SetLastError(kErrorInvalidHandle);
    return ok;
}

bool WriteHeader(int fd, std::uint32_t size, bool writable) {
    if (ftruncate(fd, static_cast<off_t>(kHeaderSize + size)) != 0) {
        SetLastError(static_cast<std::uint32_t>(errno));
        return false;
    }
    void* base = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        SetLastError(static_cast<std::uint32_t>(errno));
        return false;
    }
    auto* header = static_cast<BlockHeader*>(base);
    header->kind = static_cast<std::uint32_t>(ObjectKind::kSharedMemory);
    header->writable = writable ? 1 : 0;
    header->size = size;
    header->ready.store(kBlockReady, std::memory_order_release);
    munmap(base, kHeaderSize);
    return true;
}

}  // namespace

Handle CreateSharedMemoryObject(const std::string& fullName, std::uint32_t size, bool writable,
                                bool* alreadyExisted) {
    if (alreadyExisted) *alreadyExisted = false;
    if (size == 0) {
        SetLastError(EINVAL);
        return nullptr;
    }
    const std::string name = ObjectMemory::SegmentName(fullName);
    bool created = false;
    const int fd = OpenHeldSegment(name, &created);
    if (fd < 0) return nullptr;
    auto fail = [&](std::uint32_t error) -> Handle {
        SetLastError(error);
        if (created) shm_unlink(name.c_str());
        close(fd);
        return nullptr;
    };
    std::uint32_t blockSize = size;
    bool blockWritable = writable;
    if (created) {
        if (!WriteHeader(fd, size, writable)) return fail(GetLastError());
    } else if (!ReadHeader(fd, &blockSize, &blockWritable)) {
        return fail(GetLastError());
    }
    auto object = std::shared_ptr<SharedMemoryObject>(
        new (std::nothrow) SharedMemoryObject(fd, name, blockSize, blockWritable));
    if (!object) return fail(ENOMEM);
    Handle handle = MakeHandle(std::move(object));  // the object owns the descriptor from here
    if (!handle) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    if (alreadyExisted) *alreadyExisted = !created;
    SetLastError(created ? kErrorSuccess : kErrorAlreadyExists);
    return handle;
}

void* MapSharedMemoryView(Handle mapping, bool writable, std::uint32_t size) {
    auto* object = ObjectOf<SharedMemoryObject>(mapping);
    return object ? object->Map(writable, size) : nullptr;
}

bool UnmapSharedMemoryView(Handle mapping, void* view) {
    auto* object = ObjectOf<SharedMemoryObject>(mapping);
    return object && object->Unmap(view);
}

bool SharedMemoryExists(const std::string& fullName, bool writable) {
    const std::string name = ObjectMemory::SegmentName(fullName);
    const int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    bool exists = false;
    if (RemoveSegmentIfSoleHolder(fd, name)) {
    // No holder: left behind by holders that died, so it does not exist any more.
    } else {
        std::uint32_t size = 0;
        bool blockWritable = false;
        exists = ReadHeader(fd, &size, &blockWritable) && (blockWritable || !writable);
    }
    close(fd);
    return exists;
}

}  // namespace nuvo_base::platform
