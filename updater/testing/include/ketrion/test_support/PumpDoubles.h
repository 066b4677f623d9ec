// Test doubles for the pump: a scripted engine and an in-memory adapter that records calls.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ketrion/UpdateEngine.h"
#include "ketrion/AdapterLink.h"

namespace ketrion::test_support {

// Builds an 8-byte frame with the command in Data[0] and all other bytes zero. The identifier goes
// into both Id11 (cut to 16 bits) and Id29, and defaults to 835.
inline CANMsg Frame(uint8_t command, uint32_t id = 835) {
    CANMsg m{};
    m.Id11 = static_cast<uint16_t>(id);
    m.Id29 = id;
    m.DLC = 8;
    m.Data[0] = command;
    return m;
}

// Hands out a fixed list of (frame, pause) pairs and keeps a log of what the pump did.
class ScriptedEngine : public PumpEngine {
public:
    // One scripted frame and the pause in milliseconds the pump must keep after sending it.
    struct Step {
        CANMsg frame;
        uint32_t delayMs;
    };
    std::vector<Step> script;
    // A one-shot flag: TakeResendFrame clears it, so each arming yields exactly one repetition.
    bool resendReady = false;
    CANMsg resendFrame = Frame(0x82);

    void ProcessFrame(const CANMsg& msg) override {
        std::lock_guard lock(mutex);
        log.push_back("rx " + std::to_string(msg.Data[0]));
    }
    // Counts a pass even once the script is used up. In that case it returns false and leaves msg
    // and delayMs untouched.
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
    // Loading, starting and progress do nothing; the pump never calls them in these tests.
    void LoadHexFile(const std::string&) override {}
    void LoadImage(std::vector<FlashRecord>) override {}
    void StartUpdate() override {}
    PumpProgress TakeProgress() override { return {}; }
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

    // Locked by both the pump thread and the test thread, since every member above is reached from
    // both.
    std::mutex mutex;
    std::vector<std::string> log;
    // Index of the next script step, which is also the number of frames handed out.
    std::size_t next = 0;
    uint64_t passes = 0;  // calls of NextFrame: one per pass of the pump loop
};

// Adapter double: records Choose/Open/Close, queues frames both ways.
class RecordingLink : public PumpLink {
public:
    // Returned by every Open. The call is logged whatever the result.
    bool openResult = true;

    void Choose(const AdapterChoice& choice) override {
        std::lock_guard lock(mutex);
        calls.push_back(std::string("choose ") + (choice.bySerial ? "serial " : "device ") + choice.text);
    }
    bool Open(PumpLogFn log) override {
        std::lock_guard lock(mutex);
        calls.push_back("open");
        if (log) log(0, "driver open text");
        return openResult;
    }
    void Close() override {
        std::lock_guard lock(mutex);
        calls.push_back("close");
    }
    // Hands out injected frames oldest first; it returns false and leaves msg alone when the queue
    // is empty.
    bool Receive(CANMsg& msg) override {
        std::lock_guard lock(mutex);
        if (incoming.empty()) return false;
        msg = incoming.front();
        incoming.pop_front();
        return true;
    }
    void Send(const CANMsg& msg) override {
        std::lock_guard lock(mutex);
        sent.push_back(msg);
    }
    void Inject(const CANMsg& msg) {
        std::lock_guard lock(mutex);
        incoming.push_back(msg);
    }
    std::vector<CANMsg> Sent() {
        std::lock_guard lock(mutex);
        return sent;
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::mutex mutex;
    std::deque<CANMsg> incoming;
    std::vector<CANMsg> sent;
    std::vector<std::string> calls;
};

}  // namespace ketrion::test_support
