// Simulated GALDIR adapter: the adapter side of the TCP protocol on 127.0.0.1, bridged to a
// virtual CAN bus node. One thread accepts and reads the connections; another sends status
// reports, frames from the bus and injected packets on the current connection.
#include "nuvarosim/SimGaldirAdapter.h"

#include <algorithm>
#include <cstring>

#include "nuvarolink/BitRate.h"
#include "platform/Sockets.h"

namespace nuvarosim {

namespace galdir = nuvaro::galdir;
namespace net = nuvo_net::platform;

namespace {

// Poll timeout and idle sleep of ServeLoop. It bounds how late the loop notices stop_, refusal, a
// reset request or a delayed packet that has come due.
constexpr int kPollMs = 2;
// Passed to each SendAll as its stall limit. A blocked send holds mutex_ for up to this long.
constexpr int kSendStallMs = 2000;
// When a read delay is set, each receive takes at most this many bytes after sleeping, so a large
// packet needs many passes.
constexpr size_t kSlowReadBytes = 64;
// A short status report carries only this many bytes, and its length byte says so.
constexpr size_t kShortStatusLength = 12;
constexpr uint16_t kOverlongLength = 3000;
// Oldest frames are dropped beyond this count, so a host that is not reading cannot make the queue
// grow without end.
constexpr size_t kMaxHeldFrames = 100000;
// The number of status report numbers remembered for acknowledgement. The oldest is forgotten
// first, so a very late acknowledgement of it counts as wrong.
constexpr size_t kMaxUnacknowledged =
    64;  // well below the 256 packet numbers  // frames for the host while no connection takes them
// SendLoop's wait between passes. It also sets how finely delayed bytes leave the outbox.
constexpr auto kSendPeriod = std::chrono::milliseconds(1);

// Maps a bit-rate index through Int2KBaud. Indices with no positive rate give 0.
uint32_t BitTimeOfIndex(int32_t index) {
    const int32_t kbit = Int2KBaud(index);
    return kbit > 0 ? BitTimeNs(static_cast<uint32_t>(kbit)) : 0;
}

// Builds the malformed packet for a fault. Each packet starts from kHeaderSize zero bytes and then
// gets its header.
std::vector<uint8_t> FaultPacket(SimGaldirAdapter::Fault fault) {
    using Fault = SimGaldirAdapter::Fault;
    std::vector<uint8_t> p(galdir::kHeaderSize);
    switch (fault) {
        case Fault::kWrongSync:
            galdir::WriteHeader(p.data(), galdir::kStatus, galdir::kHeaderSize, 1);
            // Flips the low bit of the first header byte after an otherwise valid status header
            // has been written.
            p[0] ^= 0x01;
            break;
        // Both this case and the next keep the packet kHeaderSize bytes long while the header
        // claims a length of 0 or 3.
        case Fault::kZeroLength: galdir::WriteHeader(p.data(), galdir::kStatus, 0, 1); break;
        case Fault::kShortLength: galdir::WriteHeader(p.data(), galdir::kStatus, 3, 1); break;
        case Fault::kOverlongLength: {
            // A whole packet too long for the host, whose payload is full of frames packets
            // that must never be taken for the adapter's own.
            p.resize(kOverlongLength);
            galdir::WriteHeader(p.data(), galdir::kFrames, kOverlongLength, 1);
            // The fake frame has identifier 0x666 and eight 0xEE bytes. Whole copies of its frames
            // packet fill the payload from kHeaderSize on, and any tail too short for another copy
            // stays zero.
            CANMsg fake{};
            fake.Id29 = fake.Id11 = 0x666;
            fake.DLC = 8;
            std::fill(std::begin(fake.Data), std::end(fake.Data), uint8_t{0xEE});
            std::array<uint8_t, galdir::kFrameRecordsOffset + galdir::kFrameRecordSize> inner{};
            galdir::BuildFramePacket(inner.data(), std::span(&fake, 1));
            // The condition copies only whole inner packets that fit inside p.
            for (size_t at = galdir::kHeaderSize; at + inner.size() <= p.size(); at += inner.size())
                std::copy(inner.begin(), inner.end(), p.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
        case Fault::kInconsistentFrameCount:
            // A 23-byte frames packet whose count byte claims 200 records, far more than 23 bytes
            // can hold.
            p.resize(23);
            galdir::WriteHeader(p.data(), galdir::kFrames, 23, 1);
            p[galdir::kFrameCountOffset] = 200;
            break;
        case Fault::kShortStatusReport: break;  // sent as a numbered report, see Inject
        case Fault::kShortSettingsReport: {
            // A default settings packet cut to 20 bytes. Byte 5 is set to 20, the same byte
            // SendStatusLocked sets to the sent length.
            const auto report = galdir::BuildSettingsPacket(galdir::Settings{});
            p.assign(report.begin(), report.begin() + 20);
            p[5] = 20;
            break;
        }
    }
    return p;
}

}  // namespace

// Held through shared_ptr by connections_, current_ and the inbox and outbox entries, so a queued
// packet keeps its Connection alive after the connection has been dropped.
struct SimGaldirAdapter::Connection {
    std::intptr_t socket = -1;
    galdir::PacketFramer framer;
    // Set once at accept. commands_ never shrinks in this file, so the index stays valid for the
    // life of the adapter.
    size_t index = 0;  // into commands_
};

// Sets the default settings, attaches the node to the bus, and opens the listener under the lock
// before either thread starts. If opening fails, ServeLoop tries again on each pass while not
// refusing.
SimGaldirAdapter::SimGaldirAdapter(VirtualCanBus& bus, SimGaldirConfig config) : bus_(bus), config_(config) {
    settings_.bitRateIndex = static_cast<uint8_t>(CANSpeed2Int(CAN_SPEED_500));
    settings_.firstAddress = {127, 0, 0, 1};
    settings_.secondAddress = {255, 0, 0, 0};
    settings_.sixByteAddress = {0x02, 0x00, 0x47, 0x41, 0x4C, 0x44};
    settings_.number = 1;
    settings_.finalByte = 2;
    node_ = bus_.Attach(*this, 0);
    // A port of 0 is replaced by the port the system picks, in OpenListener.
    port_ = config_.port;
    // The adapter's own sockets may come before any client of the library has started the
    // socket interface.
    net::Startup();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        OpenListener();
    }
    serveThread_ = std::thread([this] { ServeLoop(); });
    sendThread_ = std::thread([this] { SendLoop(); });
}

// stop_ is seen by each thread within about one kPollMs or kSendPeriod. The node is detached only
// after both threads have ended, and the sockets are closed last, under the lock.
SimGaldirAdapter::~SimGaldirAdapter() {
    stop_ = true;
    serveThread_.join();
    sendThread_.join();
    bus_.Detach(node_);
    std::lock_guard<std::mutex> lock(mutex_);
    CloseAllLocked();
    net::Close(listener_);
    net::Cleanup();
}

// Also true while refusing, because the refused gateway keeps its port.
bool SimGaldirAdapter::Listening() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // SetRefusing closes the listener on purpose; that gateway still has its port.
    return listener_ != -1 || refusing_;
}

// Called with mutex_ held. On any failure listener_ stays as it was. Because port_ is fixed after
// the first success, a listener reopened after refusal binds the same port, and reuse-address
// allows that rebind.
void SimGaldirAdapter::OpenListener() {
    std::intptr_t s = net::OpenStream();
    if (s == nuvo_net::kInvalidSocket) return;
    net::SetReuseAddress(s);
    if (!net::Bind(s, net::MakeAddress(kAddress.data(), port_)) || !net::Listen(s, 16)) {
        net::Close(s);
        return;
    }
    if (port_ == 0) port_ = net::LocalPort(s);
    listener_ = s;
}

// Closes every connection and clears current_. commands_ is kept, so the command history of closed
// connections stays readable.
void SimGaldirAdapter::CloseAllLocked() {
    for (auto& c : connections_) net::Close(c->socket);
    connections_.clear();
    current_.reset();
}

// Each pass first handles delayed packets that have come due. Then, under the lock, it matches the
// listener to refusing_, applies a requested reset, and takes a snapshot of the connections and
// the read delay. Polling, accepting and reading then run unlocked on that snapshot.
void SimGaldirAdapter::ServeLoop() {
    std::vector<net::PollEntry> entries;
    std::vector<std::shared_ptr<Connection>> polled;
    while (!stop_) {
        HandleDueInbox();
        std::chrono::milliseconds readDelay{0};
        bool listening = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Refusing closes the listener and drops every connection. Once refusing is cleared,
            // the next pass reopens the listener.
            if (refusing_ && listener_ != nuvo_net::kInvalidSocket) {
                net::Close(listener_);
                CloseAllLocked();
            } else if (!refusing_ && listener_ == nuvo_net::kInvalidSocket) {
                OpenListener();
            }
            // A reset drops the connections but keeps the listener, so the host can connect again.
            if (resetRequested_) {
                CloseAllLocked();
                resetRequested_ = false;
            }
            polled = connections_;
            readDelay = readDelay_;
            entries.clear();
            listening = listener_ != nuvo_net::kInvalidSocket;
            if (listening) entries.push_back({listener_, false});
            for (auto& c : polled) entries.push_back({c->socket, false});
        }
        // With no socket to poll, it sleeps so the loop does not spin.
        if (entries.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        // On a timeout or a poll error it starts the next pass.
        if (net::WaitAnyReadable(entries.data(), entries.size(), kPollMs) <= 0) continue;
        // When listening, the listener is entry 0, so connection i is entry first + i.
        size_t first = 0;
        if (listening) {
            first = 1;
            if (entries.front().readable) {
                std::intptr_t s = net::Accept(entries.front().socket);
                if (s != nuvo_net::kInvalidSocket) {
                    net::SetNoDelay(s);
                    // Non-blocking, so Receive reports kReceiveNothing instead of waiting.
                    net::SetBlocking(s, false);
                    auto c = std::make_shared<Connection>();
                    c->socket = s;
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Each accepted connection gets its own command log. It becomes current only
                    // when it sends a bit-rate or boot-mode request.
                    c->index = commands_.size();
                    commands_.emplace_back();
                    connections_.push_back(c);
                    ++stats_.connections;
                    changed_.notify_all();
                }
            }
        }
        for (size_t i = 0; i < polled.size(); ++i) {
            if (!entries[first + i].readable) continue;
            Connection& c = *polled[i];
            // The sleep applies to each readable connection on each pass, so it slows the whole
            // serve loop.
            if (readDelay.count() > 0) std::this_thread::sleep_for(readDelay);
            size_t want = c.framer.Wanted();
            if (readDelay.count() > 0) want = std::min(want, kSlowReadBytes);
            const long n = net::Receive(c.socket, c.framer.WritePosition(), want);
            if (n == net::kReceiveNothing) continue;
            // The peer closed or the read failed. The connection is dropped here only if a reset
            // or refusal has not already removed it.
            if (n <= 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = std::find(connections_.begin(), connections_.end(), polled[i]);
                if (it != connections_.end()) {
                    net::Close((*it)->socket);
                    if (current_ == *it) current_.reset();
                    connections_.erase(it);
                }
                continue;
            }
            switch (c.framer.Commit(static_cast<size_t>(n))) {
                case galdir::PacketFramer::Event::kPacket: {
                    std::unique_lock<std::mutex> lock(mutex_);
                    // A packet is handled at once only with no latency and nothing already queued,
                    // so packets always keep their order. Otherwise it is copied out of the framer
                    // with the due time from DueLocked.
                    if (latency_.count() == 0 && inbox_.empty()) {
                        lock.unlock();
                        HandlePacket(c, c.framer.Packet());
                    } else {
                        const auto packet = c.framer.Packet();
                        inbox_.push_back({DueLocked(inbox_), polled[i], {packet.begin(), packet.end()}});
                    }
                    break;
                }
                case galdir::PacketFramer::Event::kInconsistent: {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ++stats_.hostInconsistent;
                    break;
                }
                case galdir::PacketFramer::Event::kNone: break;
            }
        }
    }
}

// Logs the command and handles it under the lock. Bus calls follow unlocked. When c is no longer
// listed, because it closed while its packet waited in inbox_, self stays null: replies are
// dropped, and a bit-rate or boot-mode request clears current_.
void SimGaldirAdapter::HandlePacket(Connection& c, std::span<const uint8_t> packet) {
    const galdir::Header h = galdir::ReadHeader(packet.data());
    std::vector<CANMsg> toBus;
    int32_t newIndex = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_[c.index].push_back(h.command);
        std::shared_ptr<Connection> self;
        for (auto& p : connections_)
            if (p.get() == &c) self = p;
        const auto reply = [&] {
            const auto report = galdir::BuildSettingsPacket(settings_);
            if (self) DeliverLocked(self, report.data(), report.size());
        };
        switch (h.command) {
            case galdir::kFirstContact: ++stats_.firstContacts; break;
            case galdir::kDisconnect:
                // The host is about to close this connection: nothing more goes to it.
                ++stats_.disconnects;
                if (current_ == self) current_.reset();
                break;
            case galdir::kSetupStep2:
            case galdir::kSetupStep3: ++stats_.setupSteps; break;
            case galdir::kBitRate:
                // The rate index is byte 8. A shorter packet still leaves boot mode and makes this
                // connection current.
                if (packet.size() > 8) {
                    newIndex = packet[8];
                    stats_.bitRateIndex = newIndex;
                }
                bootMode_ = false;
                current_ = self;
                break;
            case galdir::kBootMode:
                ++stats_.bootModeRequests;
                bootMode_ = true;
                current_ = self;
                break;
            case galdir::kInterfaceReset:
                ++stats_.interfaceResets;
                bootMode_ = false;
                // The connections are closed by ServeLoop on its next pass, not here.
                resetRequested_ = true;
                break;
            case galdir::kStatus: {
                // Over a slow link the host may acknowledge a report after the next was sent.
                const auto it = std::find(unacknowledged_.begin(), unacknowledged_.end(), h.number);
                if (it != unacknowledged_.end()) {
                    ++stats_.acknowledged;
                    unacknowledged_.erase(unacknowledged_.begin(), it + 1);
                } else {
                    ++stats_.wrongAcknowledgements;
                }
                break;
            }
            case galdir::kGetEepromSettings:
                ++stats_.eepromRequests;
                reply();
                break;
            case galdir::kSettings:
                // A full-size packet is a write and keeps the adapter's own byte10. A shorter one
                // is a request, answered with the current settings.
                if (packet.size() >= galdir::kSettingsPacketSize) {
                    ++stats_.settingsWrites;
                    const uint8_t keep = settings_.byte10;
                    settings_ = galdir::ReadSettings(packet.data());
                    settings_.byte10 = keep;
                } else {
                    ++stats_.settingsRequests;
                    reply();
                }
                break;
            case galdir::kFrames: {
                // A frames packet that does not interpret as frames is counted as inconsistent,
                // and nothing goes to the bus.
                const galdir::Received r = galdir::Interpret(packet);
                if (r.kind != galdir::Received::Kind::kFrames) {
                    ++stats_.hostInconsistent;
                    break;
                }
                for (size_t k = 0; k < r.frameCount; ++k) {
                    toBus.push_back(galdir::ReadFrameRecord(packet.data() + galdir::kFrameRecordsOffset +
                                                            galdir::kFrameRecordSize * k));
                }
                stats_.framesFromHost += r.frameCount;
                break;
            }
            default: break;
        }
        // Wakes WaitUntil callers after every packet, whatever its command.
        changed_.notify_all();
    }
    // The bus runs node callbacks (which take mutex_) on its own thread: call it unlocked.
    if (newIndex >= 0) bus_.SetBitTime(node_, BitTimeOfIndex(newIndex));
    for (const CANMsg& m : toBus) bus_.Transmit(node_, m);
}

// Needs mutex_ held. Bytes are dropped when no connection is current.
void SimGaldirAdapter::SendToHost(const uint8_t* bytes, size_t length) {
    if (current_) DeliverLocked(current_, bytes, length);
}

// Example: with the last queued item due at now + 40 ms and the latency lowered to 10 ms, the new
// item is still due at now + 40 ms and not earlier.
SimGaldirAdapter::Clock::time_point SimGaldirAdapter::DueLocked(const std::deque<InFlight>& line) const {
    // Never before what is already on the way: a shorter latency set meanwhile keeps the order.
    const auto due = Clock::now() + latency_;
    return line.empty() ? due : std::max(due, line.back().due);
}

// A direct send returns SendAll's result. A queued send always returns true, and any failure
// happens later in FlushOutboxLocked.
bool SimGaldirAdapter::DeliverLocked(const std::shared_ptr<Connection>& c, const uint8_t* bytes,
                                     size_t length) {
    // It sends directly only when nothing is queued ahead, so bytes never overtake delayed ones.
    if (latency_.count() == 0 && outbox_.empty()) return net::SendAll(c->socket, bytes, length, kSendStallMs);
    outbox_.push_back({DueLocked(outbox_), c, {bytes, bytes + length}});
    return true;
}

// Called by SendLoop on each pass under the lock. It sends every item whose due time has passed,
// in queue order.
void SimGaldirAdapter::FlushOutboxLocked() {
    const auto now = Clock::now();
    while (!outbox_.empty() && outbox_.front().due <= now) {
        InFlight& f = outbox_.front();
        // A connection closed meanwhile has an invalid socket: its bytes are gone, as on a wire.
        if (f.connection->socket != nuvo_net::kInvalidSocket)
            net::SendAll(f.connection->socket, f.bytes.data(), f.bytes.size(), kSendStallMs);
        outbox_.pop_front();
    }
}

// Takes one due packet at a time under the lock and handles it unlocked, because HandlePacket
// takes mutex_ itself and then calls the bus.
void SimGaldirAdapter::HandleDueInbox() {
    for (;;) {
        InFlight f;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (inbox_.empty() || inbox_.front().due > Clock::now()) return;
            f = std::move(inbox_.front());
            inbox_.pop_front();
        }
        HandlePacket(*f.connection, f.bytes);
    }
}

// Each report gets the next number, which is remembered for acknowledgement. The length byte is
// overwritten and only length bytes are sent, so a short report is the front part of a full one.
void SimGaldirAdapter::SendStatusLocked(size_t length) {
    ++statusNumber_;
    if (unacknowledged_.size() >= kMaxUnacknowledged) unacknowledged_.pop_front();
    unacknowledged_.push_back(statusNumber_);
    auto report = galdir::BuildStatusReport(statusNumber_, status_);
    report[5] = static_cast<uint8_t>(length);
    if (length < report.size())
        std::fill(report.begin() + static_cast<std::ptrdiff_t>(length), report.end(), 0x99);
    SendToHost(report.data(), length);
    ++stats_.statusReports;
    changed_.notify_all();
}

// Each pass, under the lock: flush due outbox bytes, restart the status timer when the current
// connection changes, and then, only while a connection is current, send injections, a requested
// short report, any due or requested full report, and the held frames in batches.
void SimGaldirAdapter::SendLoop() {
    using Clock = std::chrono::steady_clock;
    auto nextStatus = Clock::now() + config_.statusPeriod;
    std::shared_ptr<Connection> lastCurrent;
    std::array<uint8_t, galdir::kMaxFramePacket> packet{};
    std::vector<CANMsg> batch;
    while (!stop_) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto now = Clock::now();
            framesArrived_ = false;
            bool sentFrames = false;
            FlushOutboxLocked();
            // A newly current connection gets a whole period before its first periodic report.
            if (current_ != lastCurrent) {
                lastCurrent = current_;
                nextStatus = now + config_.statusPeriod;
            }
            if (current_) {
                // Injected packets wait in order until a connection is current.
                while (!injections_.empty()) {
                    SendToHost(injections_.front().data(), injections_.front().size());
                    injections_.pop_front();
                }
                if (shortStatusRequested_) {
                    SendStatusLocked(kShortStatusLength);
                    shortStatusRequested_ = false;
                }
                // Silence stops the periodic reports and the frames, but not a report requested by
                // SendStatusReportNow or injected packets.
                if (statusRequested_ || (!silent_ && now >= nextStatus)) {
                    SendStatusLocked(galdir::kStatusReportSize);
                    statusRequested_ = false;
                    nextStatus = now + config_.statusPeriod;
                }
                while (!silent_ && !toHost_.empty()) {
                    // At most kMaxFramesPerPacket frames go in each packet. A longer queue is sent
                    // as several packets in the same pass.
                    const size_t n = std::min(toHost_.size(), galdir::kMaxFramesPerPacket);
                    batch.assign(toHost_.begin(), toHost_.begin() + static_cast<std::ptrdiff_t>(n));
                    const size_t length = galdir::BuildFramePacket(packet.data(), batch);
                    // When a direct send fails, the batch stays queued for the next pass.
                    if (!DeliverLocked(current_, packet.data(), length)) break;
                    toHost_.erase(toHost_.begin(), toHost_.begin() + static_cast<std::ptrdiff_t>(n));
                    stats_.framesToHost += n;
                    ++stats_.packetsToHost;
                    sentFrames = true;
                }
                changed_.notify_all();
            }
            // A frame from an idle bus goes to the host at once; during a burst the frames
            // gather for one period and share a packet, as a gateway batches them.
            if (sentFrames)
                framesQueued_.wait_for(lock, kSendPeriod, [this] { return stop_.load(); });
            else
                framesQueued_.wait_for(lock, kSendPeriod, [this] { return stop_ || framesArrived_; });
        }
    }
}

// Called from the bus's thread. It drops the oldest frame at the cap and wakes SendLoop so that a
// frame from an idle bus goes out at once.
void SimGaldirAdapter::OnFrame(const CANMsg& frame, SimTime) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (toHost_.size() >= kMaxHeldFrames) toHost_.pop_front();
    toHost_.push_back(frame);
    framesArrived_ = true;
    framesQueued_.notify_one();
}

SimGaldirAdapter::Stats SimGaldirAdapter::GetStats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

// The condition is tested once at the start and again on each notify of changed_, always under
// mutex_. The result is false if it still fails at the timeout.
bool SimGaldirAdapter::WaitUntil(const std::function<bool(const Stats&)>& done,
                                 std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(stats_); });
}

// One list per accepted connection, in accept order, including connections already closed.
std::vector<std::vector<uint8_t>> SimGaldirAdapter::CommandsPerConnection() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

galdir::Settings SimGaldirAdapter::CurrentSettings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

bool SimGaldirAdapter::InBootMode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bootMode_;
}

void SimGaldirAdapter::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

void SimGaldirAdapter::SetStatusBlock(const galdir::StatusBlock& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
}

void SimGaldirAdapter::SetSettings(const galdir::Settings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
}

void SimGaldirAdapter::Inject(Fault fault) {
    if (fault == Fault::kShortStatusReport) {
        // A numbered report like any other, so its acknowledgement can be checked.
        std::lock_guard<std::mutex> lock(mutex_);
        shortStatusRequested_ = true;
        return;
    }
    InjectRaw(FaultPacket(fault));
}

void SimGaldirAdapter::InjectRaw(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    injections_.push_back(std::move(bytes));
}

void SimGaldirAdapter::SendStatusReportNow() {
    std::lock_guard<std::mutex> lock(mutex_);
    statusRequested_ = true;
}

void SimGaldirAdapter::ResetConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    resetRequested_ = true;
}

// Takes effect on ServeLoop's next pass, which closes or reopens the listener.
void SimGaldirAdapter::SetRefusing(bool refusing) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusing_ = refusing;
}

void SimGaldirAdapter::SetReadDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    readDelay_ = delay;
}

// Negative values are clamped to zero. Only bytes queued after the change use the new latency.
void SimGaldirAdapter::SetLinkLatency(std::chrono::microseconds latency) {
    std::lock_guard<std::mutex> lock(mutex_);
    latency_ = std::max(latency, std::chrono::microseconds(0));
}

}  // namespace nuvarosim
