// Helpers of the NuvoNet tests: callbacks that record what they get, raw peers on 127.0.0.1 built
// on the library's platform layer, and descriptor/thread counts for leak checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessCounts.h"
#include "platform/Sockets.h"
#include "nuvo_test_support/Eventually.h"

namespace net_test {

namespace platform = nuvo_net::platform;
using nuvo_net::SocketHandle;
using Clock = std::chrono::steady_clock;

inline unsigned char kLoopback[4] = {127, 0, 0, 1};
// The raw peers use the socket interface without a client or server of the library, which
// starts it where the system needs that; the tests start it once for themselves.
inline const bool kSocketsStarted = platform::Startup();
constexpr auto kPatience = std::chrono::seconds(10);

// Records what a client or server hands to its callbacks: status texts and received blocks.
// A client passes its context (a Recorder) to both callbacks; the server passes no context to
// its status callback, so its texts go to `serverLog`.
class Recorder {
public:
    static void Status(unsigned int code, char* text, void* context) {
        Recorder* self = context ? static_cast<Recorder*>(context) : serverLog;
        std::lock_guard<std::mutex> guard(self->mutex);
        self->codes.push_back(code);
        self->texts.emplace_back(text);
        self->changed.notify_all();
    }
    static void Receive(unsigned int length, unsigned char* data, void* context) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->blocks.emplace_back(data, data + length);
        self->bytes.insert(self->bytes.end(), data, data + length);
        self->changed.notify_all();
    }

    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> guard(mutex);
        return texts;
    }
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
    bool WaitForCount(const std::string& text, int count) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, kPatience,
                                [&] { return std::count(texts.begin(), texts.end(), text) >= count; });
    }
    bool AllCodesZero() {
        std::lock_guard<std::mutex> guard(mutex);
        return std::all_of(codes.begin(), codes.end(), [](unsigned int c) { return c == 0; });
    }
    bool WaitForBytes(std::size_t count) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, kPatience, [&] { return bytes.size() >= count; });
    }
    std::vector<unsigned char> Bytes() {
        std::lock_guard<std::mutex> guard(mutex);
        return bytes;
    }
    std::vector<std::vector<unsigned char>> Blocks() {
        std::lock_guard<std::mutex> guard(mutex);
        return blocks;
    }

    static inline Recorder* serverLog = nullptr;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    std::vector<unsigned int> codes;
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<unsigned char> bytes;
};

// A port that was free a moment ago (TCP, and UDP of the same number when `alsoUdp`).
inline unsigned int FreePort(bool alsoUdp = true) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        SocketHandle tcp = platform::OpenStream();
        platform::Bind(tcp, platform::MakeAnyAddress(0));
        const std::uint16_t port = platform::LocalPort(tcp);
        bool free = port != 0;
        if (free && alsoUdp) {
            SocketHandle udp = platform::OpenDatagram();
            free = platform::Bind(udp, platform::MakeAnyAddress(port));
            platform::Close(udp);
        }
        platform::Close(tcp);
        if (free) return port;
    }
    return 0;
}

// A listening TCP socket on 127.0.0.1 at a free port.
struct RawListener {
    explicit RawListener(int backlog = 16, unsigned int wantedPort = 0) {
        socket = platform::OpenStream();
        platform::SetReuseAddress(socket);
        platform::Bind(socket, platform::MakeAddress(kLoopback, static_cast<std::uint16_t>(wantedPort)));
        platform::Listen(socket, backlog);
        port = platform::LocalPort(socket);
    }
    ~RawListener() { platform::Close(socket); }
  // The next connection, or kInvalidSocket when none comes within the patience.
    SocketHandle Accept() {
        if (platform::WaitReadable(socket, 10000) != 1) return nuvo_net::kInvalidSocket;
        return platform::Accept(socket);
    }
    SocketHandle socket;
    unsigned int port;
};

// A UDP socket bound to 127.0.0.1 at a free port.
struct RawDatagramPeer {
    explicit RawDatagramPeer(unsigned int wantedPort = 0) {
        socket = platform::OpenDatagram();
        platform::Bind(socket, platform::MakeAddress(kLoopback, static_cast<std::uint16_t>(wantedPort)));
        port = platform::LocalPort(socket);
    }
    ~RawDatagramPeer() { platform::Close(socket); }
  // One datagram within `ms`, or an empty vector.
    std::vector<unsigned char> Receive(int ms = 10000) {
        std::vector<unsigned char> buffer(65536);
        if (platform::WaitReadable(socket, ms) != 1) return {};
        const long n = platform::ReceiveDatagram(socket, buffer.data(), buffer.size(), &lastSender);
        buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buffer;
    }
    bool ReplyTo(const std::vector<unsigned char>& bytes) {
        return platform::SendDatagramTo(socket, bytes.data(), bytes.size(), lastSender) ==
               static_cast<long>(bytes.size());
    }
    SocketHandle socket;
    unsigned int port;
    nuvo_net::SocketAddressIPv4 lastSender{};
};

// A raw TCP connection to 127.0.0.1:port.
inline SocketHandle RawConnect(unsigned int port) {
    SocketHandle socket = platform::OpenStream();
    if (!platform::ConnectWithin(socket, platform::MakeAddress(kLoopback, static_cast<std::uint16_t>(port)),
                                 5000))
        platform::Close(socket);
    return socket;
}

// Reads from a raw socket until `count` bytes have come, the peer closes or the patience ends.
inline std::vector<unsigned char> RawReadAll(SocketHandle socket, std::size_t count,
                                             std::chrono::milliseconds patience = kPatience) {
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> buffer(65536);
    const auto end = Clock::now() + patience;
    while (bytes.size() < count && Clock::now() < end) {
        if (platform::WaitReadable(socket, 100) != 1) continue;
        const long n = platform::Receive(socket, buffer.data(), buffer.size());
        if (n == 0 || n == platform::kReceiveFailed) break;
        if (n > 0) bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    }
    return bytes;
}

inline std::vector<unsigned char> Pattern(std::size_t length, unsigned int seed = 0) {
    std::vector<unsigned char> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + seed * 13 + i / 251) & 0xFF);
    return bytes;
}

// The thread count to come back to; one thread is started and ended first, since some runtimes
// (the thread sanitizer's) start a helper thread of their own with the first one.
// A joined thread can still be listed for a moment, so the count is taken once it holds still.
// GoogleTest keeps per-thread state whose first use starts a watcher thread on Windows, so that
// is done here first as well.
inline std::size_t ThreadBaseline() {
    std::thread([] {}).join();
    {
        SCOPED_TRACE("thread baseline");
    }
    std::size_t count = RunningThreads();
    for (int steady = 0, tries = 0; steady < 3 && tries < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::size_t now = RunningThreads();
        steady = (now == count) ? steady + 1 : 0;
        count = now;
    }
    return count;
}

using nuvo::test_support::Eventually;

inline long ElapsedMs(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace net_test
