// NuvoNet on 127.0.0.1 beside a plain blocking socket pair doing the same work, in one run:
//  - throughput: the client sends 64 KiB blocks, the receiver reads in 1 KiB steps (the server's
//    read size) and counts; MB/s from the first send to the last byte counted;
//  - round trip: 32 bytes out, echoed back, read whole; median and 99th percentile.
// Each measurement runs `rounds` times, the two sides alternating, and the best of each is shown,
// so that a loaded machine disturbs the comparison less.
// Usage: bench_socket [megabytes=128] [round trips=5000] [rounds=3]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "nuvo_net/SocketClient.h"
#include "nuvo_net/SocketServer.h"
#include "platform/Sockets.h"

namespace {

namespace platform = nuvo_net::platform;
using nuvo_net::SocketHandle;
using Clock = std::chrono::steady_clock;

unsigned char kLoopback[4] = {127, 0, 0, 1};
// Each throughput send is one block of this size; main rounds the total down to whole blocks.
constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kServerRead = 1024;
// Bytes per round trip, sent out and read back in full before the sample is taken.
constexpr int kEcho = 32;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Binding to port 0 lets the system pick a free port, which is read back and released for the
// server to bind.
unsigned int FreePort() {
    SocketHandle probe = platform::OpenStream();
    platform::Bind(probe, platform::MakeAnyAddress(0));
    const unsigned int port = platform::LocalPort(probe);
    platform::Close(probe);
    return port;
}

struct Latency {
    double medianUs;
    double p99Us;
};

// Sorts its own copy and needs at least one sample; with 5000 samples the median is element 2500
// and the 99th percentile element 4950.
Latency Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// A connected plain pair: a listener, one connection and its accepted end, all blocking.
struct PlainPair {
    // Connect completes into the listener's backlog of one, so the accept that follows returns at
    // once; the listener is closed as soon as the single connection is accepted.
    PlainPair() {
        SocketHandle listener = platform::OpenStream();
        platform::Bind(listener, platform::MakeAddress(kLoopback, 0));
        platform::Listen(listener, 1);
        client = platform::OpenStream();
        platform::ConnectWithin(client, platform::MakeAddress(kLoopback, platform::LocalPort(listener)),
                                5000);
        server = platform::Accept(listener);
        platform::Close(listener);
        platform::SetNoDelay(client);
        platform::SetNoDelay(server);
    }
    ~PlainPair() {
        platform::Close(client);
        platform::Close(server);
    }
    SocketHandle client;
    SocketHandle server;
};

// ---- throughput ------------------------------------------------------------------------------

std::atomic<std::size_t> counted{0};
// Server receive callback: only the running total matters, so a relaxed add is enough; the main
// thread polls it with a sequentially consistent load.
void Count(unsigned int length, unsigned char*, void*) {
    counted.fetch_add(length, std::memory_order_relaxed);
}

double NuvoNetThroughput(std::size_t total) {
    const unsigned int port = FreePort();
    SocketServer server(port, 0, &Count, nullptr, nullptr);
    SocketClient client(kLoopback, port, 0, nullptr, nullptr, nullptr);
    std::vector<unsigned char> block(kBlock, 0x5A);
    // Reset after the server and client exist but before timing starts, so each run counts from
    // zero.
    counted = 0;
    const auto start = Clock::now();
    for (std::size_t sent = 0; sent < total; sent += kBlock)
        if (!client.TCPSend(block.data(), static_cast<int>(kBlock))) std::abort();
    while (counted.load() < total) std::this_thread::yield();
    // Decimal megabytes per second: 127,991,808 bytes in 0.5 s gives about 256.0.
    return total / 1e6 / Seconds(Clock::now() - start);
}

double PlainThroughput(std::size_t total) {
    PlainPair pair;
    std::vector<unsigned char> block(kBlock, 0x5A);
    const auto start = Clock::now();
    // The clock starts before the receiver thread is created, so its start-up falls inside the
    // timed span.
    std::thread receiver([&] {
        unsigned char buffer[kServerRead];
        for (std::size_t got = 0; got < total;) {
            const long n = platform::Receive(pair.server, buffer, sizeof buffer);
            if (n <= 0) std::abort();
            got += static_cast<std::size_t>(n);
        }
    });
    for (std::size_t sent = 0; sent < total; sent += kBlock)
        if (!platform::SendAll(pair.client, block.data(), kBlock, 5000)) std::abort();
    receiver.join();
    return total / 1e6 / Seconds(Clock::now() - start);
}

// ---- round trip ------------------------------------------------------------------------------

SocketServer* echoServer = nullptr;
// Sends each received chunk back to every client; the callback gets no server pointer (its context
// argument is null), so it reaches the server through this global, set before any client connects.
void Echo(unsigned int length, unsigned char* data, void*) {
    echoServer->TCPSendToAll(reinterpret_cast<char*>(data), length);
}

Latency NuvoNetRoundTrip(int trips) {
    const unsigned int port = FreePort();
    SocketServer server(port, 0, &Echo, nullptr, nullptr);
    echoServer = &server;
    SocketClient client(kLoopback, port, 0, nullptr, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server has accepted
    unsigned char out[kEcho] = {};
    unsigned char in[kEcho];
    std::vector<double> samples;
    for (int i = 0; i < trips; ++i) {
        const auto start = Clock::now();
        if (!client.TCPSend(out, kEcho)) std::abort();
        // Partial reads are added up until all 32 bytes are back; a negative result aborts, while
        // zero just reads again.
        for (int got = 0; got < kEcho;) {
            const int n = client.TCPReceiveMessage(in + got, static_cast<unsigned int>(kEcho - got));
            if (n < 0) std::abort();
            got += n;
        }
        samples.push_back(Seconds(Clock::now() - start) * 1e6);
    }
    // Cleared before the server goes out of scope, so the global never points at a destroyed
    // server.
    echoServer = nullptr;
    return Summarise(samples);
}

Latency PlainRoundTrip(int trips) {
    PlainPair pair;
    // Echoes whatever arrives until Receive reports an end or error, or a send fails.
    std::thread echo([&] {
        unsigned char buffer[kServerRead];
        for (;;) {
            const long n = platform::Receive(pair.server, buffer, sizeof buffer);
            if (n <= 0) return;
            if (!platform::SendAll(pair.server, buffer, static_cast<std::size_t>(n), 5000)) return;
        }
    });
    unsigned char out[kEcho] = {};
    unsigned char in[kEcho];
    std::vector<double> samples;
    for (int i = 0; i < trips; ++i) {
        const auto start = Clock::now();
        if (!platform::SendAll(pair.client, out, kEcho, 5000)) std::abort();
        for (long got = 0; got < kEcho;) {
            const long n = platform::Receive(pair.client, in + got, static_cast<std::size_t>(kEcho - got));
            if (n <= 0) std::abort();
            got += n;
        }
        samples.push_back(Seconds(Clock::now() - start) * 1e6);
    }
    // Closing the client first makes the echo thread's Receive return zero or an error, so the
    // join below can finish.
    platform::Close(pair.client);
    echo.join();
    return Summarise(samples);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 128;
    const int trips = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    // Rounds the total down to whole 64 KiB blocks: 128 MB gives 1953 blocks, 127,991,808 bytes.
    const std::size_t total = megabytes * 1000 * 1000 / kBlock * kBlock;

    double plainRate = 0;
    double netRate = 0;
    // Start far above any real latency so the first round's results replace them.
    Latency plain{1e9, 1e9};
    Latency net{1e9, 1e9};
    // Every round runs plain before NuvoNet for each measurement, and keeps the highest rate of
    // each side.
    for (int round = 0; round < rounds; ++round) {
        plainRate = std::max(plainRate, PlainThroughput(total));
        netRate = std::max(netRate, NuvoNetThroughput(total));
        const Latency p = PlainRoundTrip(trips);
        const Latency n = NuvoNetRoundTrip(trips);
        // The best round is chosen by median; its p99 comes with it and need not be the lowest p99
        // seen.
        if (p.medianUs < plain.medianUs) plain = p;
        if (n.medianUs < net.medianUs) net = n;
    }
    std::printf("TCP throughput, %zu MB client -> server, 64 KiB sends, 1 KiB reads, best of %d\n",
                total / 1000000, rounds);
    std::printf("  plain blocking pair   %8.1f MB/s\n", plainRate);
    // A ratio above 1 means the plain pair moved data faster.
    std::printf("  NuvoNet               %8.1f MB/s   (plain / NuvoNet = %.2f)\n", netRate,
                plainRate / netRate);
    std::printf("Round trip of %d bytes, %d trips, best of %d (microseconds)\n", kEcho, trips, rounds);
    std::printf("  plain blocking pair   median %7.1f   p99 %7.1f\n", plain.medianUs, plain.p99Us);
    // Here the ratio is NuvoNet over plain, so above 1 means NuvoNet took longer per trip.
    std::printf("  NuvoNet               median %7.1f   p99 %7.1f   (median ratio %.2f)\n", net.medianUs,
                net.p99Us, net.medianUs / plain.medianUs);
    return 0;
}
