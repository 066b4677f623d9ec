// Private and shared (shm_open) memory for kernel object state; see ObjectMemory.h.
#include "platform/posix/ObjectMemory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "platform/Platform.h"

namespace nuvo_base::platform {
namespace {

constexpr char kSegmentPrefix[] = "/nuvo.";
constexpr std::uint32_t kSegmentReady = 0x4E55564Fu;  // written last by the creator
constexpr std::size_t kStateAlignment = 64;
// Owner-only: another user's process must not open (or plant) our objects.
constexpr mode_t kSegmentMode = 0600;
// How long an opener waits for a creator that is still setting the segment up.
constexpr int kSetupWaitSteps = 2000;
constexpr int kOpenAttempts = 16;

std::size_t RoundUp(std::size_t value) {
    return (value + kStateAlignment - 1) / kStateAlignment * kStateAlignment;
}

}  // namespace

// The name is removed only if it is still this segment's (a competitor that removed it first
// has left it without links).
bool RemoveSegmentIfSoleHolder(int fd, const std::string& name) {
    struct stat info{};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    if (fstat(fd, &info) == 0 && info.st_nlink > 0) shm_unlink(name.c_str());
    return true;
}

int OpenHeldSegment(const std::string& name, bool* created) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        *created = true;
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kSegmentMode);
        if (fd < 0 && errno == EEXIST) {
            *created = false;
            fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
            if (fd < 0 && errno == ENOENT) continue;  // removed in between: try again
      // Nobody holds it: its holders died without closing. Start afresh, as if it were gone.
            if (fd >= 0 && RemoveSegmentIfSoleHolder(fd, name)) {
                close(fd);
                continue;
            }
        }
        if (fd < 0) {
            SetLastError(static_cast<std::uint32_t>(errno));
            return -1;
        }
        while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
        }
        struct stat info{};
        if (fstat(fd, &info) != 0) {
            SetLastError(static_cast<std::uint32_t>(errno));
            if (*created) shm_unlink(name.c_str());
            close(fd);
            return -1;
        }
        if (info.st_nlink != 0) return fd;
        close(fd);  // its last holder removed it while we opened it
    }
    SetLastError(EAGAIN);
    return -1;
}

struct ObjectMemory::SegmentHeader {
    std::atomic<std::uint32_t> ready;
    std::uint32_t kind;
};

std::string ObjectMemory::SegmentName(const std::string& fullName) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string result = kSegmentPrefix;
    for (unsigned char c : fullName) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '.' || c == ':' || c == '-';
        if (plain) {
            result += static_cast<char>(c);
        } else {
            result += '%';
            result += kHex[c >> 4];
            result += kHex[c & 0x0F];
        }
    }
    return result;
}

std::unique_ptr<ObjectMemory> ObjectMemory::CreatePrivate(std::size_t size, const Initialiser& init) {
    void* block = std::aligned_alloc(kStateAlignment, RoundUp(size));
    if (!block) {
        SetLastError(ENOMEM);
        return nullptr;
    }
    std::unique_ptr<ObjectMemory> memory(new ObjectMemory);
    memory->privateBlock_ = block;
    memory->state_ = block;
    if (!init(block, false)) {
        SetLastError(EINVAL);
        return nullptr;
    }
    return memory;
}

// Every holder keeps the segment's descriptor open with a shared flock. The holder that can
// turn it into an exclusive lock when closing is the last one and removes the name. The kernel
// drops the locks of a process that dies, so a crashed holder does not keep the name alive.
std::unique_ptr<ObjectMemory> ObjectMemory::OpenNamed(const std::string& fullName, ObjectKind kind,
                                                      std::size_t size, const Initialiser& init,
                                                      bool* existed) {
    const std::string name = SegmentName(fullName);
    const std::size_t headerSize = RoundUp(sizeof(SegmentHeader));
    const std::size_t total = headerSize + RoundUp(size);

    bool created = false;
    const int fd = OpenHeldSegment(name, &created);
    if (fd < 0) return nullptr;
    auto fail = [&](std::uint32_t error) {
        SetLastError(error);
        if (created) shm_unlink(name.c_str());
        close(fd);
        return nullptr;
    };

    if (created) {
        if (ftruncate(fd, static_cast<off_t>(total)) != 0) return fail(static_cast<std::uint32_t>(errno));
    } else {
    // The creator may still be sizing the segment; mapping beyond its end would fault.
        struct stat info{};
        if (fstat(fd, &info) != 0) return fail(static_cast<std::uint32_t>(errno));
        for (int step = 0; info.st_size == 0 && step < kSetupWaitSteps; ++step) {
            SleepMilliseconds(1);
            if (fstat(fd, &info) != 0) return fail(static_cast<std::uint32_t>(errno));
        }
        if (static_cast<std::size_t>(info.st_size) != total) return fail(kErrorInvalidHandle);
    }

    void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return fail(static_cast<std::uint32_t>(errno));

    auto* header = static_cast<SegmentHeader*>(base);
    void* state = static_cast<char*>(base) + headerSize;
    if (created) {
        new (&header->ready) std::atomic<std::uint32_t>(0);
        header->kind = static_cast<std::uint32_t>(kind);
        if (!init(state, true)) {
            munmap(base, total);
            return fail(EINVAL);
        }
        header->ready.store(kSegmentReady, std::memory_order_release);
    } else {
        for (int step = 0;
             header->ready.load(std::memory_order_acquire) != kSegmentReady && step < kSetupWaitSteps; ++step)
            SleepMilliseconds(1);
        if (header->ready.load(std::memory_order_acquire) != kSegmentReady ||
            header->kind != static_cast<std::uint32_t>(kind)) {
            munmap(base, total);
            return fail(kErrorInvalidHandle);
        }
    }

    std::unique_ptr<ObjectMemory> memory(new ObjectMemory);
    memory->segment_ = header;
    memory->state_ = state;
    memory->mappedSize_ = total;
    memory->segmentName_ = name;
    memory->fd_ = fd;
    if (existed) *existed = !created;
    return memory;
}

ObjectMemory::~ObjectMemory() {
    if (privateBlock_) std::free(privateBlock_);
    if (segment_) {
        munmap(segment_, mappedSize_);
        RemoveSegmentIfSoleHolder(fd_, segmentName_);
        close(fd_);
    }
}

}  // namespace nuvo_base::platform
