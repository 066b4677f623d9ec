// The GALDIR_ exports: the adapter registry, open and close, the message functions on the two
// queues, the requests to the adapter and boot mode.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "core/CanIdentifier.h"
#include "core/DispatchBinding.h"
#include "ethernet/GaldirDriverInternal.h"
#include "nuvarolink/GaldirPacket.h"
#include "nuvo_base/CriticalSection.h"

namespace galdir = nuvaro::galdir;

namespace {

// Bounds, in milliseconds, for stopping the watchdog thread in CloseOpenRecord: up to 5000 for
// Terminate, then up to 1000 for Join.
constexpr unsigned kTerminateWaitMs = 5000;
constexpr unsigned kJoinWaitMs = 1000;
constexpr unsigned kResetPauseMs = 20;
constexpr uint32_t kMaxPort = 65535;
// Stored in checkCounter by GALDIR_Open before any connection attempt. The connection procedures
// later overwrite it with 0 after a successful connect, or with 10 after a failed one.
constexpr int32_t kNotYetConnected = 255;
// Value that ResetStatusAndSettings gives settingsFinalByte, where zero is used for every other
// stored settings field.
constexpr uint32_t kDefaultSettingsFinalByte = 2;
// Upper bound for an outgoing length code; QueueFrame clamps to it, so a DLC of 12 leaves as 8.
constexpr uint8_t kMaxDlc = 8;

// The one adapter that the message, request and boot-mode exports act on. While it is null they
// return false, 0 or nothing.
std::atomic<GaldirAdapter*> gActual{nullptr};
// Process-wide rather than per record. While it is set, ConnectionProcedure returns at once, so
// only BootConnection connects.
std::atomic<bool> gBootMode{false};

// For callers that switch the actual adapter between threads; the driver never takes it.
nuvo_base::CCriticalSection& AccessLock() {
    // Function-local static, so it is built on first use and its initialisation is thread-safe
    // under C++11.
    static nuvo_base::CCriticalSection lock;
    return lock;
}

// What the adapter's status reports fill in; every open starts from zero.
void ResetStatus(GaldirAdapter& a) {
    a.tec = 0;
    a.rec = 0;
    a.rst = 0;
    a.statusByte12 = 0;
    a.statusByte13 = 0;
    a.statusValue14 = 0;
    a.statusValue16 = 0;
    a.statusByte18 = 0;
}

// Used only by the two Prepare calls. GALDIR_Open resets just the status values, so settings
// stored from an earlier report survive a reopen.
void ResetStatusAndSettings(GaldirAdapter& a) {
    ResetStatus(a);
    std::memset(a.settingsAddress, 0, sizeof a.settingsAddress);
    a.settingsNumber = 0;
    a.settingsFlag = false;
    a.settingsByte10 = 0;
    a.settingsBitRate = CAN_SPEED_10;
    a.settingsFinalByte = kDefaultSettingsFinalByte;
}

// Stops the watchdog, then disconnects; the caller holds the record's open mutex.
void CloseOpenRecord(GaldirAdapter& a) {
    GaldirDriverState& d = *a.driver;
    // Returning when the record is not open makes a second Close, or a Destroy after a Close, do
    // nothing.
    if (!d.open) return;
    // The stop request comes first, so the watchdog's gate and sleeps end its loop instead of
    // starting another cycle while it is being terminated.
    d.gate.RequestStop();
    if (nuvo_base::CThread* w = a.watchdogThread) {
        w->Terminate(true, kTerminateWaitMs);
        w->Join(kJoinWaitMs);
        delete w;
        a.watchdogThread = nullptr;
    }
    // Waits for any cycle or procedure still running before the send and receive threads are
    // stopped and the socket is closed.
    d.gate.EnterProcedure();
    galdir::DisconnectProcedure(a);
    d.gate.Leave();
    d.open = false;
    // Nothing more will arrive: readers waiting for a frame return.
    a.receiveQueue->SetOpen(false);
}

// The push happens under the transmit lock with the current limit and a steady-clock stamp. The
// wake is set only after the lock is released and only when the frame went in; a full queue
// returns false and drops the frame.
bool Enqueue(GaldirAdapter& a, const CANMsg& msg) {
    a.transmitLock.Lock();
    const bool queued = a.transmitQueue->Push(msg, a.transmitLimit.load(), GaldirFrameQueue::Clock::now());
    a.transmitLock.Unlock();
    if (queued) a.driver->transmitWake.Set();
    return queued;
}

// Takes the frame by value, so the clamp does not touch the caller's copy.
bool QueueFrame(CANMsg msg) {
    GaldirAdapter* a = galdir::ActualAdapter();
    if (a == nullptr) return false;
    msg.DLC = std::min<uint8_t>(msg.DLC, kMaxDlc);  // as every family sends it
    return Enqueue(*a, msg);
}

// Copies the whole Data array, whatever dlc says, so a non-null data must hold that many bytes.
// Null leaves the bytes zero. The identifiers stay zero for the caller to fill, and the DLC is
// clamped later by QueueFrame.
CANMsg FrameFromFields(uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    CANMsg m{};
    m.RTR = rtr;
    m.DLC = dlc;
    if (data != nullptr) std::memcpy(m.Data, data, sizeof m.Data);
    return m;
}

// False both without an actual adapter and when the receive queue is empty.
bool TakeOldest(CANMsg& out) {
    GaldirAdapter* a = galdir::ActualAdapter();
    if (a == nullptr) return false;
    a->receiveLock.Lock();
    const bool found = a->receiveQueue->TakeFront(out);
    a->receiveLock.Unlock();
    return found;
}

// Sends a header-only request if the actual adapter is connected.
void SendRequest(const galdir::ShortPacket& packet) {
    // The result of SendPacket is dropped, so a request made while no connection exists is lost
    // without notice.
    if (GaldirAdapter* a = galdir::ActualAdapter()) galdir::SendPacket(*a, packet.data(), packet.size());
}

}  // namespace

namespace nuvaro::galdir {

GaldirAdapter* ActualAdapter() { return gActual.load(); }

// The callback is copied before the check and the call, so both use the same pointer.
void Report(GaldirAdapter& a, const char* text) {
    if (const LogCallback log = a.log) log(0, text);
}

bool BootModeOn() { return gBootMode.load(); }
void SetBootMode(bool on) { gBootMode.store(on); }

}  // namespace nuvaro::galdir

// The dispatch layer binds its pointers to these functions: fail the build if a shape drifts.
[[maybe_unused]] constexpr auto kBindableToDispatch = NUVARO_FAMILY_TABLE(GALDIR);

// Returns a closed record that is not yet the actual adapter, so GALDIR_SetActualAdapter must come
// before GALDIR_Open. The result is null only for a null address.
GaldirAdapter* GALDIR_PrepareAdapter(const uint8_t* address, uint32_t port) {
    if (address == nullptr) return nullptr;
    auto* a = new GaldirAdapter{};
    std::memcpy(a->address, address, sizeof a->address);
    a->port = port;
    a->receiveQueue = new GaldirFrameQueue;
    a->transmitQueue = new GaldirFrameQueue;
    a->driver = new GaldirDriverState;
    a->transmitLimit = kGaldirTransmitLimit;
    a->receiveLimit = kGaldirReceiveLimit;
    a->transmitMaxAgeMs = kGaldirTransmitMaxAgeMs;
    ResetStatusAndSettings(*a);
    return a;
}

GaldirAdapter* GALDIR_PrepareExistingAdapter(GaldirAdapter* record, const uint8_t* address, uint8_t port) {
    if (record == nullptr || address == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(record->driver->openMutex);
    // The threads of an open record still use it: leave it as it is.
    if (record->driver->open) return record;
    // Only the address, port, status and stored settings are renewed. The queues, their limits and
    // the bit rate keep their values.
    std::memcpy(record->address, address, sizeof record->address);
    record->port = port;
    ResetStatusAndSettings(*record);
    // The thread pointers are cleared here; on a closed record, CloseOpenRecord and
    // DisconnectProcedure have already deleted and cleared them.
    record->sendThread = nullptr;
    record->receiveThread = nullptr;
    record->watchdogThread = nullptr;
    return record;
}

void GALDIR_DestroyAdapter(GaldirAdapter* record) {
    if (record == nullptr) return;
    GaldirAdapter* expected = record;
    // Unselects the record only if it is the actual one, so another selected adapter stays
    // selected.
    gActual.compare_exchange_strong(expected, nullptr);
    {
        std::lock_guard<std::mutex> lock(record->driver->openMutex);
        // Closing comes before the frees below because the threads and waiting readers still use
        // the queues and the driver state.
        CloseOpenRecord(*record);
    }
    delete record->receiveQueue;
    delete record->transmitQueue;
    delete record->driver;
    delete record;
}

// Plain store without AccessLock; null unselects.
GaldirAdapter* GALDIR_SetActualAdapter(GaldirAdapter* record) {
    gActual.store(record);
    return record;
}

GaldirAdapter* GALDIR_SelectActualAdapter(GaldirAdapter* record) { return GALDIR_SetActualAdapter(record); }

// Returns with AccessLock still held. It must be paired with GALDIR_UnselectActualAdapterAccess,
// which clears the actual adapter and then releases the lock; until then, another thread's select
// waits.
GaldirAdapter* GALDIR_SelectActualAdapterAccess(GaldirAdapter* record) {
    AccessLock().Lock();
    return GALDIR_SetActualAdapter(record);
}

void GALDIR_UnselectActualAdapterAccess() {
    gActual.store(nullptr);
    AccessLock().Unlock();
}

// Acts on the actual adapter, not on a passed record, and rejects a port above 65535. Open makes
// no connection itself; it starts the watchdog thread on the record and returns.
bool GALDIR_Open(int32_t rate, LogCallback log, const uint8_t* address, uint32_t port) {
    GaldirAdapter* ap = galdir::ActualAdapter();
    if (ap == nullptr || address == nullptr || port > kMaxPort) return false;
    GaldirAdapter& a = *ap;
    GaldirDriverState& d = *a.driver;
    std::lock_guard<std::mutex> lock(d.openMutex);
    // A second open would start a second watchdog on the same connection.
    if (d.open) return false;
    // ConnectionProcedure reads this for the bit-rate packet it sends after each connect.
    a.bitRate = rate;
    ResetStatus(a);
    std::memcpy(a.address, address, sizeof a.address);
    a.port = port;
    a.log = log;
    a.checkCounter = kNotYetConnected;
    // A previous close left the gate stopping. Without the rearm, the new watchdog would find the
    // stop request and end at once.
    d.gate.Rearm();
    // Opened before the watchdog starts, so readers can wait as soon as Open returns.
    a.receiveQueue->SetOpen(true);
    a.watchdogThread = new nuvo_base::CThread(&galdir::WatchdogThreadMain, &a, false, nullptr, nullptr);
    a.watchdogThread->Start();
    d.open = true;
    return true;
}

// True whenever an adapter is selected, even if it was not open.
bool GALDIR_Close() {
    GaldirAdapter* a = galdir::ActualAdapter();
    if (a == nullptr) return false;
    std::lock_guard<std::mutex> lock(a->driver->openMutex);
    CloseOpenRecord(*a);
    return true;
}

bool GALDIR_SendCANMessage(CANMsg msg) { return QueueFrame(msg); }

bool GALDIR_SendStandardMessage(uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    CANMsg m = FrameFromFields(rtr, dlc, data);
    // The cast keeps the low 16 bits without any 11-bit mask, so an id of 0x12345 becomes 0x2345.
    // Extended stays 0 from the zeroed frame.
    m.Id11 = static_cast<uint16_t>(id);
    m.Id29 = m.Id11;
    return QueueFrame(m);
}

bool GALDIR_SendExtendedMessage(uint32_t id11, uint32_t id18, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    CANMsg m = FrameFromFields(rtr, dlc, data);
    m.Extended = 1;
    // Each half is masked before JoinId29 builds Id29, so stray high bits of one half cannot reach
    // the other.
    m.Id11 = static_cast<uint16_t>(id11 & nuvarolink::kId11Mask);
    m.Id18 = id18 & nuvarolink::kId18Mask;
    m.Id29 = nuvarolink::JoinId29(m.Id11, m.Id18);
    return QueueFrame(m);
}

bool GALDIR_SendExtendedMessage29(uint32_t id29, uint8_t rtr, uint8_t dlc, const uint8_t* data) {
    CANMsg m = FrameFromFields(rtr, dlc, data);
    m.Extended = 1;
    m.Id29 = id29;
    // The inverse of the call above: the halves are split out of the 29-bit id given.
    m.Id11 = static_cast<uint16_t>(nuvarolink::Id11Of(id29));
    m.Id18 = nuvarolink::Id18Of(id29);
    return QueueFrame(m);
}

// Not supported by this family: it always fails, and nothing is sent.
bool GALDIR_SendRegisterMessage(const uint8_t*) { return false; }

bool GALDIR_GetCANMessage(CANMsg* msg) {
    // A null target is rejected before a frame is taken, so no frame is lost.
    if (msg == nullptr) return false;
    CANMsg m;
    if (!TakeOldest(m)) return false;
    *msg = m;
    return true;
}

bool GALDIR_GetMessage11_18(uint8_t* extended, uint16_t* id11, uint32_t* id18, uint8_t* rtr, uint8_t* dlc,
                            uint8_t* data) {
    // A missing output would lose the frame: leave it queued.
    if (!extended || !id11 || !id18 || !rtr || !dlc || !data) return false;
    CANMsg m;
    if (!TakeOldest(m)) return false;
    *extended = m.Extended;
    *id11 = m.Id11;
    *id18 = m.Id18;
    *rtr = m.RTR;
    *dlc = m.DLC;
    std::memcpy(data, m.Data, sizeof m.Data);
    return true;
}

bool GALDIR_GetMessage29(uint8_t* extended, uint32_t* id29, uint8_t* rtr, uint8_t* dlc, uint8_t* data) {
    if (!extended || !id29 || !rtr || !dlc || !data) return false;
    CANMsg m;
    if (!TakeOldest(m)) return false;
    *extended = m.Extended;
    *id29 = m.Id29;
    *rtr = m.RTR;
    *dlc = m.DLC;
    std::memcpy(data, m.Data, sizeof m.Data);
    return true;
}

bool GALDIR_WaitForRxMessage(uint32_t timeoutMs) {
    GaldirAdapter* a = galdir::ActualAdapter();
    if (a == nullptr) return false;
    // Does not take the frame. A time-out of 0xFFFFFFFF waits without limit, and a closed adapter
    // answers at once.
    return a->receiveQueue->WaitForFrame(timeoutMs);
}

uint32_t GALDIR_GetRXBufferLength() {
    const GaldirAdapter* a = galdir::ActualAdapter();
    // Count is read without the receive lock, so it may already be stale when the caller uses it.
    return a != nullptr ? a->receiveQueue->Count() : 0;
}

uint32_t GALDIR_GetTXBufferLength() {
    const GaldirAdapter* a = galdir::ActualAdapter();
    return a != nullptr ? a->transmitQueue->Count() : 0;
}

uint8_t GALDIR_GetTEC() {
    const GaldirAdapter* a = galdir::ActualAdapter();
    // tec is atomic, so this read needs no lock while status reports update it.
    return a != nullptr ? a->tec.load() : 0;
}

uint8_t GALDIR_GetREC() {
    const GaldirAdapter* a = galdir::ActualAdapter();
    return a != nullptr ? a->rec.load() : 0;
}

uint32_t GALDIR_GetRST() {
    const GaldirAdapter* a = galdir::ActualAdapter();
    return a != nullptr ? a->rst.load() : 0;
}

// Each queue is cleared under its own lock in turn, so a frame can arrive in the receive queue
// while the transmit queue is still being cleared.
void GALDIR_ClearBuffers() {
    GaldirAdapter* a = galdir::ActualAdapter();
    if (a == nullptr) return;
    a->receiveLock.Lock();
    a->receiveQueue->Clear();
    a->receiveLock.Unlock();
    a->transmitLock.Lock();
    a->transmitQueue->Clear();
    a->transmitLock.Unlock();
}

// Accepted and ignored, so that the dispatch table has an entry for each of them.
void GALDIR_SetTimeStampMode(bool) {}
void GALDIR_EnableReadTEC(bool) {}
void GALDIR_EnableReadREC(bool) {}

// Each request is sent only while connected. The stored settings change only when the adapter's
// settings report arrives.
void GALDIR_SendGetFullSettings() { SendRequest(galdir::BuildGetSettings()); }
void GALDIR_SendGetFullEEPROMSettings() { SendRequest(galdir::BuildGetEepromSettings()); }
void GALDIR_SendInterfaceReset() { SendRequest(galdir::BuildInterfaceReset()); }

void GALDIR_SendSetFullSettings(int32_t rate, uint8_t flag, const uint8_t* firstAddress,
                                const uint8_t* secondAddress, const uint8_t* sixByteAddress, uint16_t number,
                                uint8_t finalByte) {
    GaldirAdapter* a = galdir::ActualAdapter();
    if (a == nullptr || !firstAddress || !secondAddress || !sixByteAddress) return;
    galdir::Settings s;
    // The rate is turned into the adapter's index by CANSpeed2Int. byte10 is always sent as 0, and
    // nothing is stored locally.
    s.bitRateIndex = static_cast<uint8_t>(CANSpeed2Int(rate));
    s.flag = flag;
    s.byte10 = 0;
    std::memcpy(s.firstAddress.data(), firstAddress, 4);
    std::memcpy(s.secondAddress.data(), secondAddress, 4);
    std::memcpy(s.sixByteAddress.data(), sixByteAddress, 6);
    s.number = number;
    s.finalByte = finalByte;
    const auto packet = galdir::BuildSettingsPacket(s);
    galdir::SendPacket(*a, packet.data(), packet.size());
}

void GALDIR_EnableBootmode() {
    // The flag is set before the adapter checks, so it stays on even without an adapter or with a
    // closed record. Any later ConnectionProcedure then returns at once.
    galdir::SetBootMode(true);
    GaldirAdapter* ap = galdir::ActualAdapter();
    if (ap == nullptr) return;
    GaldirAdapter& a = *ap;
    GaldirDriverState& d = *a.driver;
    std::lock_guard<std::mutex> lock(d.openMutex);
    // A closed record has no watchdog to pause and nothing to reconnect.
    if (!d.open) return;
    // The watchdog finishes the cycle it is in and stays paused before the next one, so that
    // no connection procedure of its own runs while this one does.
    d.gate.SetPaused(true);
    // Order of steps: pause, wait for the watchdog's cycle to end, reset the interface, wait 20
    // ms, disconnect, then reconnect without the set-up packets. The gate stays paused until
    // GALDIR_DisableBootmode.
    d.gate.EnterProcedure();
    const auto reset = galdir::BuildInterfaceReset();
    galdir::SendPacket(a, reset.data(), reset.size());
    nuvo_base::CThread::Sleep(kResetPauseMs);
    galdir::DisconnectProcedure(a);
    galdir::BootConnection(a);
    d.gate.Leave();
}

void GALDIR_DisableBootmode() {
    GaldirAdapter* ap = galdir::ActualAdapter();
    if (ap == nullptr) return;
    // Unlike GALDIR_EnableBootmode, this leaves the flag on when no adapter is selected.
    galdir::SetBootMode(false);
    GaldirAdapter& a = *ap;
    GaldirDriverState& d = *a.driver;
    std::lock_guard<std::mutex> lock(d.openMutex);
    if (!d.open) return;
    d.gate.EnterProcedure();
    galdir::DisconnectProcedure(a);
    // The boot connection is closed first. Unpausing afterwards lets the watchdog's cycles run
    // again, now with ConnectionProcedure no longer returning early.
    d.gate.SetPaused(false);
    d.gate.Leave();
}
