// What the pump and the progress display need of the bootloader engine. The engine itself has
// no virtual operations; BootloaderUpdateEngine.h adapts it, and tests can use a scripted engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <vector>

#include "ketrion/FlashRecord.h"
#include "nuvarolink/CANMsg.h"

namespace ketrion {

struct UpdateProgress {
    int32_t recordIndex = 0;  // records written so far
    bool done = false;        // last word verified; reported once
};

class UpdateEngine {
public:
    virtual ~UpdateEngine() = default;
    // Pump thread side.
    virtual void ProcessFrame(const CANMsg& msg) = 0;
    // The next frame to send and the pause the engine wants after it.
    virtual bool NextFrame(CANMsg& msg, uint32_t& delayMs) = 0;
    virtual bool TakeResendFrame(CANMsg& msg) = 0;
    // Window / CLI side.
    virtual void LoadHexFile(const std::string& path) = 0;
    // An image read and checked by the caller (records without words are left out).
    virtual void LoadImage(std::vector<FlashRecord> records) = 0;
    virtual void StartUpdate() = 0;
    virtual UpdateProgress TakeProgress() = 0;
    virtual std::size_t RecordCount() = 0;
};

}  // namespace ketrion
