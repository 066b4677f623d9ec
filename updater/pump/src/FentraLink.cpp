// AdapterLink over the FENTRA driver's exported functions.
#include "ketrion/FentraLink.h"

#include <string>

#include "nuvarolink/FentraDriver.h"

namespace ketrion {
namespace {

constexpr int32_t kOpenByDeviceNumber = 0;
constexpr int32_t kOpenBySerialNumber = 1;

using AdapterHandle = decltype(FENTRA_PrepareAdapterEx(0, nullptr));

}  // namespace

struct FentraLink::Record {
    AdapterHandle handle{};
};

// Makes this link's adapter the actual adapter for the life of the object. A shared link holds
// the driver's access lock meanwhile, so no other thread can switch the adapter under the call.
class FentraLink::Access {
public:
    explicit Access(FentraLink& link) : m_shared(link.m_sharing == AdapterSharing::kShared) {
        if (!m_shared) return;
        const auto before = std::chrono::steady_clock::now();
        FENTRA_SelectActualAdapterAccess(link.m_record->handle);
        const auto waited = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before)
                .count());
        link.m_acquisitions.fetch_add(1, std::memory_order_relaxed);
        link.m_waitNs.fetch_add(waited, std::memory_order_relaxed);
        uint64_t max = link.m_maxWaitNs.load(std::memory_order_relaxed);
        while (waited > max &&
               !link.m_maxWaitNs.compare_exchange_weak(max, waited, std::memory_order_relaxed)) {
        }
    }
    ~Access() {
        if (m_shared) FENTRA_UnselectActualAdapterAccess();
    }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

private:
    const bool m_shared;
};

// Binds this link's adapter to the calling thread for the life of the object, without the access
// lock: a shared link's open and close take a few hundred milliseconds each and may run beside
// those of other adapters.
class FentraLink::ThreadBinding {
public:
    explicit ThreadBinding(FentraLink& link) : m_shared(link.m_sharing == AdapterSharing::kShared) {
        if (m_shared) FENTRA_SelectThreadAdapter(link.m_record->handle);
    }
    ~ThreadBinding() {
        if (m_shared) FENTRA_SelectThreadAdapter(nullptr);
    }
    ThreadBinding(const ThreadBinding&) = delete;
    ThreadBinding& operator=(const ThreadBinding&) = delete;

private:
    const bool m_shared;
};

FentraLink::FentraLink(AdapterSharing sharing) : m_record(std::make_unique<Record>()), m_sharing(sharing) {}

FentraLink::~FentraLink() {
    if (!m_record->handle) return;
    if (m_sharing == AdapterSharing::kShared) {
        // Unselecting under the lock leaves no actual adapter pointing at the record freed below.
        Access access(*this);
        FENTRA_Close();
    } else {
        FENTRA_SelectActualAdapter(m_record->handle);
        FENTRA_Close();
        // No actual adapter may point at a freed record.
        FENTRA_SelectActualAdapter(nullptr);
    }
    FENTRA_DestroyAdapter(m_record->handle);
}

void FentraLink::Choose(const AdapterChoice& choice) {
    std::string text = choice.text;
    AdapterHandle fresh =
        FENTRA_PrepareAdapterEx(choice.bySerial ? kOpenBySerialNumber : kOpenByDeviceNumber, text.c_str());
    // A shared link selects its adapter for each call instead.
    if (m_sharing == AdapterSharing::kExclusive) FENTRA_SelectActualAdapter(fresh);
    // The previous record is closed by now (the session closes before choosing again); without
    // this every "Open FENTRA" would leak one.
    if (m_record->handle) FENTRA_DestroyAdapter(m_record->handle);
    m_record->handle = fresh;
}

bool FentraLink::Open(AdapterLogFn log) {
    ThreadBinding binding(*this);
    return FENTRA_Open(kFentraBitRate, true, log, 0);
}

void FentraLink::Close() {
    ThreadBinding binding(*this);
    FENTRA_Close();
}

std::optional<RequestCounts> FentraLink::CloseReportCounts() {
    ThreadBinding binding(*this);
    RequestCounts c;
    if (!FENTRA_GetRequestCounts(&c.timeouts, &c.answers, &c.readErrors, &c.writeErrors)) return std::nullopt;
    return c;
}

bool FentraLink::Receive(CANMsg& msg) {
    Access access(*this);
    return FENTRA_GetCANMessage(&msg);
}

void FentraLink::Send(const CANMsg& msg) {
    Access access(*this);
    FENTRA_SendCANMessage(msg);
}

AccessLockStats FentraLink::LockStats() const {
    return {m_acquisitions.load(std::memory_order_relaxed), m_waitNs.load(std::memory_order_relaxed),
            m_maxWaitNs.load(std::memory_order_relaxed)};
}

}  // namespace ketrion
