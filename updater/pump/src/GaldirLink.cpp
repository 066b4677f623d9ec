// AdapterLink over the GALDIR driver's exported functions.
#include "ketrion/GaldirLink.h"

#include <thread>

#include "nuvarolink/Galdir.h"

namespace ketrion {
namespace {

constexpr int32_t kGaldirBitRate = CAN_SPEED_250;
constexpr std::chrono::milliseconds kAnswerPoll{10};
// A gateway reports its status once a second; this long without a report means no connection.
constexpr std::chrono::seconds kSilentGateway{5};
// The watchdog's check counter after a connection attempt failed (255 before the first one).
constexpr int32_t kAfterFailedConnect = 10;

}  // namespace

// Makes this link's record the actual adapter under the driver's access lock for the life of the
// object, so that links on other threads cannot switch it under the call.
class GaldirLink::Access {
public:
    explicit Access(GaldirAdapter* record) { GALDIR_SelectActualAdapterAccess(record); }
    ~Access() { GALDIR_UnselectActualAdapterAccess(); }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
};

GaldirLink::GaldirLink(const std::array<uint8_t, 4>& address, uint32_t port,
                       std::chrono::milliseconds answerLimit)
    : m_record(GALDIR_PrepareAdapter(address.data(), port)),
      m_address(address),
      m_port(port),
      m_answerLimit(answerLimit) {}

GaldirLink::~GaldirLink() {
    if (m_record == nullptr) return;
    Close();
    GALDIR_DestroyAdapter(m_record);
}

void GaldirLink::Choose(const AdapterChoice& /*choice*/) {}

bool GaldirLink::Open(AdapterLogFn log) {
    if (m_record == nullptr) return false;
    const uint32_t reportsBefore = m_record->statusReports.load();
    {
        Access access(m_record);
        if (!GALDIR_Open(kGaldirBitRate, log, m_address.data(), m_port)) return false;
    }
    const auto end = std::chrono::steady_clock::now() + m_answerLimit;
    while (m_record->statusReports.load() == reportsBefore) {
        // A refused connection is known at once; waiting out the limit would only add retries.
        if (std::chrono::steady_clock::now() > end || m_record->checkCounter.load() == kAfterFailedConnect) {
            Close();
            return false;
        }
        std::this_thread::sleep_for(kAnswerPoll);
    }
    SinceLastReport();
    return true;
}

void GaldirLink::Close() {
    if (m_record == nullptr) return;
    Access access(m_record);
    GALDIR_Close();
}

bool GaldirLink::Receive(CANMsg& msg) {
    SinceLastReport();  // keeps the time of the last report current while the pump runs
    Access access(m_record);
    return GALDIR_GetCANMessage(&msg);
}

void GaldirLink::Send(const CANMsg& msg) {
    Access access(m_record);
    GALDIR_SendCANMessage(msg);
}

std::chrono::steady_clock::duration GaldirLink::SinceLastReport() const {
    if (m_record == nullptr) return {};
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const uint32_t reports = m_record->statusReports.load();
    if (reports != m_reportsSeen.exchange(reports)) {
        m_reportSeenAtNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
        return {};
    }
    return now - std::chrono::nanoseconds(m_reportSeenAtNs.load());
}

std::string GaldirLink::LostContact() const {
    if (m_record == nullptr) return {};
    const auto silent = std::chrono::duration_cast<std::chrono::seconds>(SinceLastReport());
    if (silent < kSilentGateway) return {};
    return "the GALDIR gateway has not been heard from for " + std::to_string(silent.count()) +
           " s: its connection is lost (the driver keeps trying to reconnect); check the network and the "
           "gateway's power";
}

uint32_t GaldirLink::FramesExpired() const {
    return m_record != nullptr ? m_record->transmitExpired.load() : 0;
}

}  // namespace ketrion
