// The pump loop and its stop protocol.
#include "ketrion/PumpThread.h"

#include <set>

#include "ketrion/KetrionProtocol.h"

namespace ketrion {
namespace {

constexpr std::chrono::milliseconds kEchoTimeout{100};
// A pass that moved nothing is followed by a yield only; after this long without work the loop
// naps between passes, so an idle window does not keep a core busy. Echoes normally arrive well
// within the spin time, so the nap costs no speed.
constexpr std::chrono::milliseconds kSpinBeforeNap{5};
constexpr std::chrono::milliseconds kNap{1};
constexpr std::chrono::microseconds kEarlyWake{200};

// Links that a pump loop runs on right now: one pump per adapter, any number of adapters.
std::mutex g_liveMutex;
std::set<const AdapterLink*> g_liveLinks;

bool ClaimLink(const AdapterLink* link) {
    std::lock_guard lock(g_liveMutex);
    if (g_liveLinks.count(link) != 0) return false;
    g_liveLinks.insert(link);
    return true;
}

void ReleaseLink(const AdapterLink* link) {
    std::lock_guard lock(g_liveMutex);
    if (auto it = g_liveLinks.find(link); it != g_liveLinks.end()) g_liveLinks.erase(it);
}

}  // namespace

bool IsRebootCommand(const CANMsg& msg) {
    return msg.Id11 == kBootloaderCanId && msg.Extended == 0 && msg.RTR == 0 && msg.DLC >= 1 &&
           msg.Data[0] == kCmdReboot;
}

bool IsReadBackAnswer(const CANMsg& msg) {
    return msg.Id11 == kBootloaderCanId && msg.Extended == 0 && msg.RTR == 0 && msg.DLC >= 1 &&
           msg.Data[0] == kCmdReadBack;
}

PumpThread::PumpThread(UpdateEngine& engine, AdapterLink& link) : m_engine(engine), m_link(link) {}

PumpThread::~PumpThread() { Stop(); }

int PumpThread::LiveCount() {
    std::lock_guard lock(g_liveMutex);
    return static_cast<int>(g_liveLinks.size());
}

bool PumpThread::Start() {
    if (m_thread.joinable()) return false;
    if (!ClaimLink(&m_link)) return false;
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = false;
        m_counters = {};
    }
    m_thread = std::thread([this] {
        Run();
        ReleaseLink(&m_link);
    });
    return true;
}

void PumpThread::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    // Joining is the acknowledgement: no new pump starts before this one has ended.
    if (m_thread.joinable()) m_thread.join();
}

PumpCounters PumpThread::Counters() const {
    std::lock_guard lock(m_mutex);
    return m_counters;
}

void PumpThread::Pause(std::chrono::steady_clock::time_point from, std::chrono::milliseconds length) {
    if (length.count() <= 0) return;
    // An absolute deadline keeps the 2 ms pauses from growing with wake-up noise.
    const auto deadline = from + length;
    m_inPause.store(true, std::memory_order_relaxed);
    if (length > kEchoTimeout)
        m_longPauseUntil.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
    std::unique_lock lock(m_mutex);
    m_pauseDeadline = deadline;
    // A timed wait wakes up to ~0.1 ms late (timer slack plus scheduling), which costs 5% of the
    // word rate at 2 ms pauses; wake a little early and yield through the rest instead.
    m_wake.wait_until(lock, deadline - kEarlyWake, [this] { return m_stopRequested; });
    while (!m_stopRequested && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    m_inPause.store(false, std::memory_order_relaxed);
}

void PumpThread::Run() {
    std::chrono::steady_clock::time_point leftOver;
    {
        std::lock_guard lock(m_mutex);
        leftOver = m_pauseDeadline;
    }
    const auto start = std::chrono::steady_clock::now();
    if (leftOver > start) Pause(start, std::chrono::ceil<std::chrono::milliseconds>(leftOver - start));
    auto lastWork = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_stopRequested) break;
            if (std::chrono::steady_clock::now() - lastWork > kSpinBeforeNap)
                m_wake.wait_for(lock, kNap, [this] { return m_stopRequested; });
        }
        std::this_thread::yield();

        CANMsg frame{};
        uint64_t received = 0, answers = 0;
        while (m_link.Receive(frame)) {
            m_engine.ProcessFrame(frame);
            ++received;
            if (IsReadBackAnswer(frame)) ++answers;
            frame = CANMsg{};
        }

        CANMsg out{};
        uint32_t delayMs = 0;
        const bool sent = m_engine.NextFrame(out, delayMs);
        // The pause spaces the frames, so it counts from the moment the frame is handed over.
        const auto sentAt = std::chrono::steady_clock::now();
        if (sent) m_link.Send(out);

        {
            std::lock_guard lock(m_mutex);
            m_counters.framesReceived += received;
            m_counters.readBackAnswers += answers;
            if (sent) {
                ++m_counters.framesSent;
                if (IsRebootCommand(out)) m_counters.rebootSent = true;
            }
        }
        if (sent) Pause(sentAt, std::chrono::milliseconds(delayMs));

        CANMsg again{};
        const bool resent = m_engine.TakeResendFrame(again);
        if (resent) {
            m_link.Send(again);
            std::lock_guard lock(m_mutex);
            ++m_counters.framesSent;
            ++m_counters.framesResent;
        }
        if (received > 0 || sent || resent) lastWork = std::chrono::steady_clock::now();
    }
}

}  // namespace ketrion
