// The frame-integrity suite, written once for every adapter family: sequence-numbered bursts
// from the family to a partner and from the partner to the family, with other nodes loading the
// bus at higher priority, at 125 kbit/s and 1 Mbit/s, with the simulators' USB and TCP latency
// and the FENTRA adapter's buffer sizes. Whatever the family's caller or the bus accepted must
// arrive once and in order; anything missing must have been reported. The suite prints frames
// per second and the counts per case at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SequenceCheck.h"
#include "backtoback/FamilyRig.h"
#include "core/testing/DispatchReset.h"
#include "nuvarolink/Dispatch.h"
#include "nuvarosim/BusLoadNode.h"

#ifndef INTEGRITY_FRAMES
#define INTEGRITY_FRAMES 100  // a short run; the soak build sets more
#define INTEGRITY_RUN Families
#endif

namespace integrity {
namespace {

using backtoback::RigOptions;
using backtoback::Rigs;
using namespace std::chrono_literals;

constexpr size_t kFrames = INTEGRITY_FRAMES;
constexpr uint16_t kToPartnerId = 0x400;  // loses arbitration to every load frame
constexpr uint16_t kToFamilyId = 0x500;
constexpr auto kQuiet = 5s;  // no progress for this long ends a wait: generous, the machine is loaded
constexpr auto kUsbLatency = 2ms;
constexpr auto kTcpLatency = 1ms;
const nuvarosim::BusLoadConfig kLoadFrames{};  // identifiers and pattern of the load frames

enum class Direction { kToPartner, kToFamily };

struct Case {
    std::string family;
    Direction direction;
    int32_t kbit;      // 0: the family has no bus
    uint32_t load;     // % of the bus time other nodes take
    size_t buffer;     // FENTRA adapter's transmit buffer; 0 for the others
    bool latency;      // USB or TCP latency in the simulator
};

std::string Name(const Case& c);

// gtest prints the case by its name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << Name(c); }

std::string Name(const Case& c) {
    char name[96];
    int n = std::snprintf(name, sizeof name, "%s_%s", c.family.c_str(),
                          c.direction == Direction::kToPartner ? "send" : "receive");
    if (c.kbit != 0)
        n +=
            std::snprintf(name + n, sizeof name - static_cast<size_t>(n), "_%dk_load%u", int{c.kbit}, c.load);
    if (c.buffer != 0)
        n += std::snprintf(name + n, sizeof name - static_cast<size_t>(n), "_buf%zu", c.buffer);
    if (c.latency) std::snprintf(name + n, sizeof name - static_cast<size_t>(n), "_latency");
    return name;
}

// LORNEX's receive path reads a two-buffer chip over the parallel port: a service thread held
// off the processor for longer than two frames (a loaded machine, or a bus faster than the port
// operations) loses frames, and a stall at the wrong instant leaves the order of two frames
// unknown. Both are allowed only when the driver reports them.
bool MayLoseReported(const Case& c) { return c.family == "LORNEX" && c.direction == Direction::kToFamily; }
bool MayReorderReported(const Case& c) { return MayLoseReported(c); }

// Log lines that tell of frames not carried.
size_t ReportsContaining(const std::vector<backtoback::LogLine>& log,
                         std::initializer_list<const char*> words) {
    size_t n = 0;
    for (const auto& line : log) {
        std::string text = line.text;
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        for (const char* word : words) {
            if (text.find(word) != std::string::npos) {
                ++n;
                break;
            }
        }
    }
    return n;
}

// One line of the printout.
struct Row {
    std::string name;
    size_t sent = 0;
    SequenceCounts counts;
    size_t reports = 0;
    size_t refusals = 0;  // sends the family refused (queue full); tried again
    double framesPerSecond = 0;
};
std::mutex gRowsMutex;
std::vector<Row> gRows;

class PrintTable : public ::testing::Environment {
public:
    void TearDown() override {
        std::lock_guard lock(gRowsMutex);
        if (gRows.empty()) return;
        std::printf(
            "\n%-38s %6s %7s %6s %5s %5s %5s %5s %7s "
            "%8s\n",
            "case", "sent", "frames/s", "lost", "dup", "reord", "inv", "rep", "refused", "received");
        for (const auto& r : gRows) {
            std::printf("%-38s %6zu %8.0f %6zu %5zu %5zu %5zu %5zu %7zu %8zu\n", r.name.c_str(), r.sent,
                        r.framesPerSecond, r.counts.lost, r.counts.duplicated, r.counts.reordered,
                        r.counts.invented, r.reports, r.refusals, r.counts.received);
        }
        std::fflush(stdout);
    }
};
const auto* const kPrintTable = ::testing::AddGlobalTestEnvironment(new PrintTable);

// Takes every frame the family receives, through the dispatch pointers, until stopped.
class FamilyReader {
public:
    FamilyReader() : thread_([this] { Run(); }) {}
    ~FamilyReader() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Frames of the given identifier so far, and when the last of them came.
    std::vector<CANMsg> Frames(uint16_t id, std::chrono::steady_clock::time_point* last = nullptr) {
        std::lock_guard lock(mutex_);
        std::vector<CANMsg> out;
        for (const auto& [m, at] : frames_) {
            if (!HasSequenceIdentifier(m, id)) continue;
            out.push_back(m);
            if (last) *last = at;
        }
        return out;
    }
    // Frames that are neither load nor sequence frames.
    size_t Strangers() {
        std::lock_guard lock(mutex_);
        return strangers_;
    }

private:
    void Run() {
        while (!stop_) {
            CANMsg m{};
            if (!NUVARO_GetCANMessage(&m)) {
                NUVARO_WaitForRxMessage(20);
                continue;
            }
            if (nuvarosim::BusLoadNode::IsLoadFrame(m, kLoadFrames)) continue;
            std::lock_guard lock(mutex_);
            if (HasSequenceIdentifier(m, kToPartnerId) || HasSequenceIdentifier(m, kToFamilyId))
                frames_.push_back({m, std::chrono::steady_clock::now()});
            else
                ++strangers_;
        }
    }

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::pair<CANMsg, std::chrono::steady_clock::time_point>> frames_;
    size_t strangers_ = 0;
    std::thread thread_;
};

// Waits while `count` keeps growing towards n; stops after kQuiet without progress.
template <class Count>
void WaitWhileProgressing(size_t n, Count count) {
    size_t last = 0;
    auto since = std::chrono::steady_clock::now();
    for (;;) {
        const size_t now = count();
        if (now >= n) return;
        if (now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since > kQuiet) {
            return;
        }
        std::this_thread::sleep_for(2ms);
    }
}

std::vector<std::optional<uint32_t>> Numbers(const std::vector<CANMsg>& frames, uint16_t id) {
    std::vector<std::optional<uint32_t>> out;
    for (const auto& m : frames) {
        if (nuvarosim::BusLoadNode::IsLoadFrame(m, kLoadFrames)) continue;
        out.push_back(SequenceNumber(m, id));
    }
    return out;
}

class FrameIntegrity : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override {
        reader_.reset();
        load_.reset();
        if (rig_) rig_->Close();
        rig_.reset();
        nuvarolink::test_support::ResetDispatchToUnprepared();
    }

    std::unique_ptr<backtoback::FamilyRig> rig_;
    std::unique_ptr<nuvarosim::BusLoadNode> load_;
    std::unique_ptr<FamilyReader> reader_;
};

TEST_P(FrameIntegrity, EveryAcceptedFrameArrivesOnceInOrderOrItsLossIsReported) {
    const Case c = GetParam();
    RigOptions options;
    if (c.kbit != 0) options.kbit = c.kbit;
    if (c.buffer != 0) options.fentraTransmitBufferFrames = c.buffer;
    if (c.latency) {
        options.usbLatency = kUsbLatency;
        options.tcpLatency = kTcpLatency;
    }
    const auto& entry = Rigs().at(c.family);
    rig_ = entry(options);
    backtoback::ClearCapturedLog();
    ASSERT_TRUE(rig_->Open()) << c.family << " did not open";
    if (c.load != 0) {
        ASSERT_NE(rig_->Bus(), nullptr);
        auto config = kLoadFrames;
        config.kbit = static_cast<uint32_t>(options.kbit);
        config.percent = c.load;
        load_ = std::make_unique<nuvarosim::BusLoadNode>(*rig_->Bus(), config);
    }
    reader_ = std::make_unique<FamilyReader>();

    std::vector<uint32_t> sent;
    std::vector<CANMsg> arrived;
    size_t refusals = 0;
    size_t partnerStrangers = 0;
    const auto start = std::chrono::steady_clock::now();
    auto lastArrival = start;
    const uint16_t id = c.direction == Direction::kToPartner ? kToPartnerId : kToFamilyId;

    if (c.direction == Direction::kToPartner) {
        // The caller's side: a refused frame (queue full) is tried again, as a program does.
        std::atomic<bool> senderDone{false};
        std::thread sender([&] {
            for (uint32_t i = 0; i < kFrames; ++i) {
                const auto since = std::chrono::steady_clock::now();
                for (;;) {
                    if (NUVARO_SendCANMessage(SequenceFrame(id, i))) {
                        sent.push_back(i);
                        break;
                    }
                    ++refusals;
                    if (std::chrono::steady_clock::now() - since > kQuiet) break;
                    std::this_thread::sleep_for(1ms);
                }
            }
            senderDone = true;
        });
        if (entry.loopsBack) {
            WaitWhileProgressing(kFrames, [&] { return reader_->Frames(id).size() + (senderDone ? 0 : 1); });
            sender.join();
            arrived = reader_->Frames(id, &lastArrival);
        } else {
            // The partner hears the load frames too: only the sequence frames count.
            const auto ours = [&] {
                std::vector<CANMsg> frames;
                for (const auto& m : rig_->PartnerWaitFor(0))
                    if (HasSequenceIdentifier(m, id)) frames.push_back(m);
                return frames;
            };
            WaitWhileProgressing(kFrames, [&] { return ours().size() + (senderDone ? 0 : 1); });
            sender.join();
            arrived = ours();
            lastArrival = std::chrono::steady_clock::now();
            for (const auto& m : rig_->PartnerWaitFor(0))
                if (!nuvarosim::BusLoadNode::IsLoadFrame(m, kLoadFrames) && !HasSequenceIdentifier(m, id))
                    ++partnerStrangers;
        }
    } else {
        std::vector<CANMsg> burst;
        for (uint32_t i = 0; i < kFrames; ++i) {
            burst.push_back(SequenceFrame(id, i));
            sent.push_back(i);
        }
        rig_->PartnerBurst(burst);
        WaitWhileProgressing(kFrames, [&] { return reader_->Frames(id).size(); });
        arrived = reader_->Frames(id, &lastArrival);
    }

    const auto counts = CheckSequence(sent, Numbers(arrived, id));
    const auto log = backtoback::CapturedLog();
    const size_t reports = ReportsContaining(log, {"overflow", "overrun", "lost", "drop", "full"});
    const size_t orderReports = ReportsContaining(log, {"order uncertain"});
    const double seconds = std::chrono::duration<double>(lastArrival - start).count();
    {
        std::lock_guard lock(gRowsMutex);
        gRows.push_back({Name(c), sent.size(), counts, reports, refusals,
                         seconds > 0 ? static_cast<double>(counts.received) / seconds : 0});
    }

    EXPECT_EQ(sent.size(), kFrames) << "the family refused frames for longer than " << kQuiet.count() << " s";
    EXPECT_EQ(counts.duplicated, 0u);
    if (MayReorderReported(c)) {
        EXPECT_TRUE(counts.reordered == 0 || orderReports > 0)
            << counts.reordered << " frames out of order without a report";
    } else {
        EXPECT_EQ(counts.reordered, 0u);
    }
    EXPECT_EQ(counts.invented, 0u);
    EXPECT_EQ(reader_->Strangers() + partnerStrangers, 0u) << "frames that no node sent";
    if (MayLoseReported(c)) {
        EXPECT_TRUE(counts.lost == 0 || reports > 0) << counts.lost << " frames lost without a report";
    } else {
        EXPECT_EQ(counts.lost, 0u) << "reported " << reports << " times";
    }
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const auto& [family, entry] : Rigs()) {
        for (Direction d : {Direction::kToPartner, Direction::kToFamily}) {
            if (!entry.onBus) {
                cases.push_back({family, d, 0, 0, 0, false});
                continue;
            }
            // The adapter's buffer sizes matter where the family sends; latency on every path.
            std::vector<size_t> buffers = {0};
            if (family == "FENTRA" && d == Direction::kToPartner) buffers = {20, 32, 256};
            for (int32_t kbit : {125, 1000})
                for (uint32_t load : {0u, 30u, 60u, 85u})
                    for (size_t buffer : buffers)
                        cases.push_back(
                            {family, d, kbit, load, buffer, family == "FENTRA" || family == "GALDIR"});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(INTEGRITY_RUN, FrameIntegrity, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
}  // namespace integrity
