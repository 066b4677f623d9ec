// The bootloader engine as the pump and the progress displays see it.
#pragma once

#include "ketrion/UpdateEngine.h"
#include "ketrion/BootloaderEngine.h"

namespace ketrion {

// Forwards the pump's interface to CBootloaderEngine, which it only references, so the engine must
// outlive this object.
class BootloaderUpdateEngine final : public UpdateEngine {
public:
    explicit BootloaderUpdateEngine(CBootloaderEngine& engine) : m_engine(engine) {}

    void ProcessFrame(const CANMsg& msg) override { m_engine.ProcessFrame(&msg); }
    bool NextFrame(CANMsg& msg, uint32_t& delayMs) override {
        // delayMs is written only when a frame was produced; on false the caller's value stays as
        // it was.
        if (!m_engine.GetNextFrame(&msg)) return false;
        delayMs = m_engine.GetSendDelay();
        return true;
    }
    bool TakeResendFrame(CANMsg& msg) override { return m_engine.TakeResendFrame(&msg); }
    void LoadHexFile(const std::string& path) override { m_engine.LoadHexFile(path.c_str()); }
    void LoadImage(std::vector<FlashRecord> records) override { m_engine.LoadRecords(std::move(records)); }
    void StartUpdate() override { m_engine.StartUpdate(); }
    UpdateProgress TakeProgress() override {
        const BootProgress p = m_engine.TakeProgress();
        // Only the record index and the done flag carry over from BootProgress.
        return {p.RecordIndex, p.Done};
    }
    std::size_t RecordCount() override {
        const int32_t n = m_engine.GetRecordCount();
        // The engine reports a signed count; zero or negative becomes 0 rather than wrapping to a
        // huge size_t.
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

private:
    CBootloaderEngine& m_engine;
};

}  // namespace ketrion
