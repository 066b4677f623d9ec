// The FENTRA USB adapter behind the pump: the driver's prepare, select, open, close, send and
// receive functions, always at 250 kbit/s.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "ketrion/AdapterLink.h"

namespace ketrion {

inline constexpr int32_t kFentraBitRate = 250;  // kbit/s, also the bit-rate code

// Exclusive: the one adapter of the process is selected once and stays the actual adapter.
// Shared: several adapters in one process, each driven from its own thread; every call selects
// this link's adapter under the driver's access lock and unselects it afterwards, except open and
// close, which bind it to the calling thread so that several adapters open and close at once.
enum class AdapterSharing : uint8_t { kExclusive, kShared };

// Time spent waiting for the access lock (shared links only).
struct AccessLockStats {
    uint64_t acquisitions = 0;
    uint64_t waitNs = 0;       // total
    uint64_t maxWaitNs = 0;
};

// What the driver's close report counts: requests not answered in time (ERROR), answered (OK),
// and register reads and writes answered for another register (READ/WRITE ERROR).
struct RequestCounts {
    uint32_t timeouts = 0;
    uint32_t answers = 0;
    uint32_t readErrors = 0;
    uint32_t writeErrors = 0;
};

class FentraLink final : public AdapterLink {
public:
    explicit FentraLink(AdapterSharing sharing = AdapterSharing::kExclusive);
    // Closes the adapter and frees its record.
    ~FentraLink() override;
    FentraLink(const FentraLink&) = delete;
    FentraLink& operator=(const FentraLink&) = delete;

    void Choose(const AdapterChoice& choice) override;
    bool Open(AdapterLogFn log) override;
    void Close() override;
    bool Receive(CANMsg& msg) override;
    void Send(const CANMsg& msg) override;

    AccessLockStats LockStats() const;
    // The counts of the last close report of this link's adapter, also after the close.
    std::optional<RequestCounts> CloseReportCounts();

private:
    struct Record;
    class Access;
    class ThreadBinding;
    std::unique_ptr<Record> m_record;
    const AdapterSharing m_sharing;
    std::atomic<uint64_t> m_acquisitions{0}, m_waitNs{0}, m_maxWaitNs{0};
};

}  // namespace ketrion
