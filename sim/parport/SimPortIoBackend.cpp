// The simulated parallel port: data-register writes go to the adapter's lines, status-register
// reads return its serial output on bit 6.
#include "nuvarosim/SimPortIoBackend.h"

#include "parport/LornexPortLines.h"

namespace nuvarosim {
namespace {
// Value returned by every read made before Initialize, and by reads of any register other than
// data and status.
constexpr uint8_t kFloating = 0xFF;
}  // namespace

void SimPortIoBackend::Connect(std::shared_ptr<SimMcp251x> chip) {
    std::lock_guard lock(mutex_);
    chip_ = std::move(chip);
}

void SimPortIoBackend::SetAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

void SimPortIoBackend::StartRecording() {
    std::lock_guard lock(mutex_);
    recording_ = true;
    recorded_.clear();
}

std::vector<uint8_t> SimPortIoBackend::Recorded() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

void SimPortIoBackend::ScriptStatusReads(std::vector<uint8_t> values) {
    std::lock_guard lock(mutex_);
    script_ = std::move(values);
    scriptPos_ = 0;
}

void SimPortIoBackend::SetAccessHook(AccessHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
    hookAccesses_ = 0;
}

// Caller must hold mutex_. Only accepted accesses reach this: a write to another port returns
// before it. The count restarts at 0 in SetAccessHook, so the first accepted access calls the hook
// with 1, the next with 2.
void SimPortIoBackend::AccessedLocked() {
    if (hook_) hook_(++hookAccesses_);
}

SimPortIoBackend::Counters SimPortIoBackend::GetCounters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

bool SimPortIoBackend::InUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

uint16_t SimPortIoBackend::Base() const {
    std::lock_guard lock(mutex_);
    return base_;
}

// Only one Initialize succeeds until Shutdown. A second call returns false, and so does any call
// while SetAvailable(false) is in effect.
bool SimPortIoBackend::Initialize(uint16_t base) {
    std::lock_guard lock(mutex_);
    if (!available_ || inUse_) return false;
    inUse_ = true;
    base_ = base;
    return true;
}

void SimPortIoBackend::Shutdown() {
    std::lock_guard lock(mutex_);
    inUse_ = false;
}

// Before Initialize, or for any port but base_, the write is dropped and not counted. Otherwise
// the value becomes data_ for later reads of base_, is recorded while recording is on, and drives
// the attached chip's lines.
void SimPortIoBackend::WriteLocked(uint16_t port, uint8_t value) {
    if (!inUse_ || port != base_) return;
    ++counters_.lineWrites;
    data_ = value;
    if (recording_) recorded_.push_back(value);
    if (chip_) chip_->WriteLines(value);
    AccessedLocked();
}

// Reads are counted even while the port is not in use. At base_+1, scripted values come first, in
// order. Once they run out, the chip's serial output decides between kLineSo and 0. After
// ScriptStatusReads({a, b}), the first two status reads give a and b and the third asks the chip;
// with no chip it stays kFloating.
uint8_t SimPortIoBackend::ReadLocked(uint16_t port) {
    ++counters_.reads;
    if (!inUse_) return kFloating;
    uint8_t value = kFloating;
    if (port == base_) {
        value = data_;
    } else if (port == base_ + 1) {
        if (scriptPos_ < script_.size()) {
            value = script_[scriptPos_++];
        } else if (chip_) {
            value = chip_->SerialOut() ? nuvarolink::lornex::kLineSo : 0x00;
        }
    }
    AccessedLocked();
    return value;
}

// calls counts public entry points, not accesses. A WriteBlock of 8 values adds 1 to calls and 8
// to lineWrites.
void SimPortIoBackend::Write(uint16_t port, uint8_t value) {
    std::lock_guard lock(mutex_);
    ++counters_.calls;
    WriteLocked(port, value);
}

uint8_t SimPortIoBackend::Read(uint16_t port) {
    std::lock_guard lock(mutex_);
    ++counters_.calls;
    return ReadLocked(port);
}

void SimPortIoBackend::WriteBlock(uint16_t port, const uint32_t* values, uint32_t count) {
    std::lock_guard lock(mutex_);
    ++counters_.calls;
    for (uint32_t i = 0; i < count; ++i) WriteLocked(port, static_cast<uint8_t>(values[i]));
}

// Each step writes first, then second, then reads status at port+1. All eight run under one lock,
// so no other thread's access falls between them. Each read result is stored back into its step.
void SimPortIoBackend::SetSetGet8(uint16_t port, nuvaro::portio::SetSetGet (&steps)[8]) {
    std::lock_guard lock(mutex_);
    ++counters_.calls;
    for (auto& s : steps) {
        WriteLocked(port, static_cast<uint8_t>(s.first));
        WriteLocked(port, static_cast<uint8_t>(s.second));
        s.read = ReadLocked(static_cast<uint16_t>(port + 1));
    }
}

}  // namespace nuvarosim
