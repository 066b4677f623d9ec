// The LORNEX parallel-port adapter behind the pump, at 250 kbit/s on the first parallel port.
// The driver serves one adapter per process.
#pragma once

#include <cstdint>

#include "ketrion/AdapterLink.h"

namespace ketrion {

inline constexpr uint16_t kLornexFirstPort = 888;  // 0x378, LPT1's data register

class LornexLink final : public AdapterLink {
public:
    // variant: 0 high-speed rev. 0, 1 high-speed rev. 1, 2 low-speed, 3 single-wire.
    explicit LornexLink(uint32_t variant, uint16_t port = kLornexFirstPort);
    ~LornexLink() override;
    LornexLink(const LornexLink&) = delete;
    LornexLink& operator=(const LornexLink&) = delete;

    // The adapter is fixed when the link is made; nothing to choose.
    void Choose(const AdapterChoice& choice) override;
    bool Open(AdapterLogFn log) override;
    void Close() override;
    bool Receive(CANMsg& msg) override;
    void Send(const CANMsg& msg) override;

private:
    const uint32_t m_variant;
    const uint16_t m_port;
    bool m_open = false;
};

}  // namespace ketrion
