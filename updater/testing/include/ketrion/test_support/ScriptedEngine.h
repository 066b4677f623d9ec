// Engine double for the pump: hands out a scripted list of frames and logs what the pump did.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ketrion/UpdateEngine.h"

namespace ketrion::test_support {

inline CANMsg Frame(uint8_t command, uint32_t id = 835) {
    CANMsg m{};
    m.Id11 = static_cast<uint16_t>(id);
    m.Id29 = id;
    m.DLC = 8;
    m.Data[0] = command;
    return m;
}

// Hands out a fixed list of (frame, pause) pairs and keeps a log of what the pump did.
class ScriptedEngine : public UpdateEngine {
public:
    struct Step {
        CANMsg frame;
        uint32_t delayMs;
    };
    std::vector<Step> script;
    bool resendReady = false;
    CANMsg resendFrame = Frame(0x82);

    void ProcessFrame(const CANMsg& msg) override {
        std::lock_guard lock(mutex);
        log.push_back("rx " + std::to_string(msg.Data[0]));
    }
    bool NextFrame(CANMsg& msg, uint32_t& delayMs) override {
        std::lock_guard lock(mutex);
        ++passes;
        if (next >= script.size()) return false;
        msg = script[next].frame;
        delayMs = script[next].delayMs;
        ++next;
        log.push_back("next " + std::to_string(msg.Data[0]));
        return true;
    }
    bool TakeResendFrame(CANMsg& msg) override {
        std::lock_guard lock(mutex);
        if (!resendReady) return false;
        resendReady = false;
        msg = resendFrame;
        log.push_back("resend");
        return true;
    }
    void LoadHexFile(const std::string&) override {}
    void LoadImage(std::vector<FlashRecord>) override {}
    void StartUpdate() override {}
    UpdateProgress TakeProgress() override { return {}; }
    std::size_t RecordCount() override { return 0; }

    std::vector<std::string> Log() {
        std::lock_guard lock(mutex);
        return log;
    }
    uint64_t Passes() {
        std::lock_guard lock(mutex);
        return passes;
    }
    std::size_t Position() {
        std::lock_guard lock(mutex);
        return next;
    }
    void ArmResend() {
        std::lock_guard lock(mutex);
        resendReady = true;
    }

    std::mutex mutex;
    std::vector<std::string> log;
    std::size_t next = 0;
    uint64_t passes = 0;  // calls of NextFrame: one per pass of the pump loop
};

}  // namespace ketrion::test_support
