// Memory that holds the state of one kernel object: private heap memory for an unnamed object,
// or a shared memory segment (shm_open) for a named one, which every process that uses the
// same full name maps. The segment goes away when its last holder closes it or dies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nuvo_base::platform {

enum class ObjectKind : std::uint32_t { kEvent = 1, kMutex = 2, kSemaphore = 3, kSharedMemory = 4 };

// Removes a segment's name if the caller, holding its descriptor, is its only holder (it then
// keeps an exclusive flock). False while other holders exist.
bool RemoveSegmentIfSoleHolder(int fd, const std::string& segmentName);

// Opens the segment `segmentName`, creating it owner-only when it does not exist (`created`
// tells which), and takes this holder's shared flock. Starts again when the segment vanishes
// between the steps or was left behind by holders that all died. The descriptor, or -1 with the
// last error set.
int OpenHeldSegment(const std::string& segmentName, bool* created);

class ObjectMemory {
public:
  // Called once by the creator to construct the object state in place.
    using Initialiser = std::function<bool(void* state, bool processShared)>;

    static std::unique_ptr<ObjectMemory> CreatePrivate(std::size_t size, const Initialiser& init);
  // Opens the segment of `fullName` or creates it; `existed` tells which. Null on failure with
  // the last error set.
    static std::unique_ptr<ObjectMemory> OpenNamed(const std::string& fullName, ObjectKind kind,
                                                   std::size_t size, const Initialiser& init, bool* existed);
    ~ObjectMemory();

    void* State() const { return state_; }
    bool ProcessShared() const { return segment_ != nullptr; }

    ObjectMemory(const ObjectMemory&) = delete;
    ObjectMemory& operator=(const ObjectMemory&) = delete;

  // The segment name for a full object name: a fixed prefix, then the name with every byte
  // outside [A-Za-z0-9_.:-] written as %XX, so no caller text can form a path.
    static std::string SegmentName(const std::string& fullName);

private:
    struct SegmentHeader;
    ObjectMemory() = default;

    void* state_ = nullptr;
    void* privateBlock_ = nullptr;
    SegmentHeader* segment_ = nullptr;
    std::size_t mappedSize_ = 0;
    std::string segmentName_;
    int fd_ = -1;
};

}  // namespace nuvo_base::platform
