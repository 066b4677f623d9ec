// A GALDIR Ethernet CAN gateway behind the pump: the driver's own record, opened at 250 kbit/s.
// Any number of gateways may be driven side by side, each from its own thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "ketrion/AdapterLink.h"

struct GaldirAdapter;

namespace ketrion {

class GaldirLink final : public AdapterLink {
public:
    // answerLimit: how long Open waits for the gateway's first status report.
    GaldirLink(const std::array<uint8_t, 4>& address, uint32_t port,
               std::chrono::milliseconds answerLimit = std::chrono::seconds(10));
    // Closes the connection and frees the record.
    ~GaldirLink() override;
    GaldirLink(const GaldirLink&) = delete;
    GaldirLink& operator=(const GaldirLink&) = delete;

    // The gateway is fixed when the link is made; nothing to choose.
    void Choose(const AdapterChoice& choice) override;
    // True once the gateway has answered with a status report: the driver's open only starts its
    // watchdog, which would retry an unreachable or silent gateway for ever.
    bool Open(AdapterLogFn log) override;
    void Close() override;
    bool Receive(CANMsg& msg) override;
    // A frame the full transmit queue refuses is left to the pump's repeat after silence.
    void Send(const CANMsg& msg) override;

    // Frames the driver dropped unsent because the gateway was away too long (it reconnects on
    // its own after its silence time-out); the pump repeats what went unanswered.
    uint32_t FramesExpired() const;
    // Set while the gateway has sent no status report for a while (it sends one a second).
    std::string LostContact() const override;

private:
    class Access;
    GaldirAdapter* m_record = nullptr;
    const std::array<uint8_t, 4> m_address;
    const uint32_t m_port;
    const std::chrono::milliseconds m_answerLimit;
    // Seconds since the last status report; the pump's thread and the run's look at it.
    std::chrono::steady_clock::duration SinceLastReport() const;
    // The last status report count seen, and when it was first seen (steady clock, ns).
    mutable std::atomic<uint32_t> m_reportsSeen{0};
    mutable std::atomic<int64_t> m_reportSeenAtNs{0};
};

}  // namespace ketrion
