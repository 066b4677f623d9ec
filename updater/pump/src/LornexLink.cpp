// AdapterLink over the LORNEX driver's exported functions.
#include "ketrion/LornexLink.h"

#include "nuvarolink/Lornex.h"

namespace ketrion {
namespace {

constexpr uint32_t kNormalPriority = 2;  // the service thread needs no real-time priority at 250 kbit/s

}  // namespace

LornexLink::LornexLink(uint32_t variant, uint16_t port) : m_variant(variant), m_port(port) {}

LornexLink::~LornexLink() { Close(); }

void LornexLink::Choose(const AdapterChoice& /*choice*/) {}

bool LornexLink::Open(AdapterLogFn log) {
    m_open = LORNEX_Open(m_port, CAN_SPEED_250, log, nullptr, m_variant, false, false, kNormalPriority);
    return m_open;
}

void LornexLink::Close() {
    // Another LornexLink of the process may have the adapter open; leave it alone.
    if (!m_open) return;
    LORNEX_Close();
    m_open = false;
}

bool LornexLink::Receive(CANMsg& msg) { return LORNEX_GetCANMessage(&msg); }

void LornexLink::Send(const CANMsg& msg) { LORNEX_SendCANMessage(msg); }

}  // namespace ketrion
