// The update tool's side of the KETRION bootloader protocol: holds the firmware image, decides
// which frame goes out next, checks the device's echoes and repeats a frame when the device is
// silent. It never touches an adapter; a pump moves frames between it and the bus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ketrion/FlashRecord.h"
#include "ketrion/HexReader.h"
#include "nuvarolink/CANMsg.h"
#include "nuvo_base/CriticalSection.h"
#include "nuvo_base/Timer.h"

namespace ketrion {

// The boot states and the engine's fields keep their established names, used as they are by the
// window, the pump and their tests.
// NOLINTBEGIN(readability-identifier-naming)
enum class BootState : uint8_t {
    Idle,       // nothing to send
    EnterBoot,  // next: the enter-bootloader request
    Prepare,    // next: command 0x80, then the long pause
    Write,      // next: command 0x81 for the pending word
    Verify,     // next: command 0x82, the read-back query
    WaitEcho,   // waiting for the device's echo
    Reboot,     // next: command 0x84
    Finished,   // run over
};
// NOLINTEND(readability-identifier-naming)

struct BootProgress {
    int32_t RecordIndex;  // records verified so far
    bool Done;            // true once per completed run
};

class CBootloaderEngine : public nuvo_base::CCriticalSection {
public:
    static constexpr uint32_t kRequestDelayMs = 10;
    static constexpr uint32_t kPrepareDelayMs = 8000;  // the device erases its flash meanwhile
    static constexpr uint32_t kWordFrameDelayMs = 2;
    static constexpr uint32_t kRebootDelayMs = 10;
    static constexpr uint32_t kReplyTimeoutMs = 100;

    CBootloaderEngine();
    ~CBootloaderEngine() override;

    // Replaces the image with the file's records (empty if it gives none) and stops a run in
    // progress. The optional report says why a file gave no records.
    void LoadHexFile(const char* path, HexLoadReport* report = nullptr);
    // Same for records that are already in memory; records without words, or with more than
    // four, are left out.
    void LoadRecords(std::vector<FlashRecord> records);

    void Reset();
    // Starts (or restarts) a run from the request frame. Refused, staying Idle, while no image is
    // loaded; returns whether the run started.
    bool StartUpdate();
    // Records verified so far and whether a run has completed since the last call (reported once).
    BootProgress TakeProgress();

    // Pump side. GetNextFrame fills the next frame and returns true if one is to be sent; the pump
    // then sleeps GetSendDelay() milliseconds.
    bool GetNextFrame(CANMsg* frame);
    // Checks a received frame; true if it was an echo candidate.
    bool ProcessFrame(const CANMsg* frame);
    // Hands out the last write or query frame again once the echo time-out has run out.
    bool TakeResendFrame(CANMsg* frame);
    uint32_t GetSendDelay();

    int32_t GetRecordCount();
    BootState GetState();

    // Settings; defaults as above. Tests and benchmarks shorten the pauses.
    void SetPrepareDelay(uint32_t milliseconds);
    void SetReplyTimeout(uint32_t milliseconds);  // 0 is taken as 1

    CBootloaderEngine(const CBootloaderEngine&) = delete;
    CBootloaderEngine& operator=(const CBootloaderEngine&) = delete;

private:
    void ReplaceRecords(std::vector<FlashRecord>& records);

    // NOLINTBEGIN(readability-identifier-naming)
    nuvo_base::CTimer ReplyTimer;
    BootState State = BootState::Idle;
    std::vector<FlashRecord> Records;
    int32_t RecordIndex = 0;
    int32_t WordIndex = 0;
    uint32_t CanId;
    uint32_t PendingAddress = 0;
    uint32_t PendingWord = 0;
    uint32_t SendDelay = 0;
    CANMsg LastFrame{};
    bool ResendArmed = false;
    bool Done = false;
    // NOLINTEND(readability-identifier-naming)
    uint32_t prepareDelay_ = kPrepareDelayMs;
};

}  // namespace ketrion
