// Soak: 200 clients connect to one server in waves, send and receive concurrently, and leave.
// Nothing may be lost or reordered on TCP, and no descriptor or thread may be left behind.
//
// The server's receive callback is not told which connection a block came from, so every byte a
// client sends names its client: (slot << 2) | (position & 3), with at most 64 clients per wave.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "nuvo_net/SocketClient.h"
#include "nuvo_net/SocketServer.h"

using namespace net_test;

namespace {

// 200 clients in waves of 40 make five waves, and each wave reuses slots 0 to 39.
constexpr int kClients = 200;
constexpr int kWaveSize = 40;
// Each client sends 25 × 997 = 24925 bytes per wave.
constexpr int kBlocksPerClient = 25;
constexpr int kBlockSize = 997;  // not a divisor of the server's read size, so reads split blocks
// Every client must receive 12 × 3001 = 36012 broadcast bytes.
constexpr int kBroadcasts = 12;
constexpr int kBroadcastSize = 3001;

// Checks the self-describing bytes of one wave.
class WaveChecker {
public:
    // Every byte is counted against its slot, the top six bits; the low two bits must match how
    // many bytes that slot has sent so far, modulo 4. Example: slot 3, position 5 gives (3 << 2) |
    // 1 = 13, so 13 >> 2 = 3 and 13 & 3 = 1, which matches a count of 5.
    static void Receive(unsigned int length, unsigned char* data, void* context) {
        auto* self = static_cast<WaveChecker*>(context);
        std::lock_guard<std::mutex> guard(self->mutex);
        for (unsigned int i = 0; i < length; ++i) {
            // data[i] >> 2 is at most 63, so the index always lies inside counts.
            const unsigned slot = data[i] >> 2;
            // A lost or doubled byte shifts the low bits and adds to disorder; a loss of a
            // multiple of four bytes leaves the low bits in step, but it still shows in the count.
            if ((data[i] & 3u) != (self->counts[slot] & 3u)) ++self->disorder;
            ++self->counts[slot];
        }
    }
    // Must run before each wave, since each wave uses the same slot numbers again.
    void Reset() {
        std::lock_guard<std::mutex> guard(mutex);
        counts.fill(0);
        disorder = 0;
    }
    // Returns a copy taken under the lock, so the test can check it while Receive keeps running.
    std::array<std::size_t, 64> Counts() {
        std::lock_guard<std::mutex> guard(mutex);
        return counts;
    }
    std::size_t Disorder() {
        std::lock_guard<std::mutex> guard(mutex);
        return disorder;
    }

private:
    // Guards counts and disorder, because Receive runs on the server's side while the test reads
    // them.
    std::mutex mutex;
    std::array<std::size_t, 64> counts{};
    std::size_t disorder = 0;
};

// The position carries on across blocks, so the low bits flow on without a break: block 1 starts
// at position 997, and 997 & 3 = 1.
std::vector<unsigned char> ClientBlock(int slot, int block) {
    std::vector<unsigned char> bytes(kBlockSize);
    for (int i = 0; i < kBlockSize; ++i) {
        const int position = block * kBlockSize + i;
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>((slot << 2) | (position & 3));
    }
    return bytes;
}

// The index shifts every value, so broadcasts that arrive swapped or repeated do not match the
// expected stream.
std::vector<char> Broadcast(int index) {
    std::vector<char> bytes(kBroadcastSize);
    for (int i = 0; i < kBroadcastSize; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((index * 31 + i) % 251);
    return bytes;
}

}  // namespace

// A client's Recorder checks the broadcasts it gets, while WaveChecker checks what the server gets
// from each slot.
TEST(SocketSoak, WavesOfClientsLoseNothingAndLeakNothing) {
    // The slot has six bits, so at most 64 clients can be told apart in one wave.
    static_assert(kWaveSize <= 64);
    const std::size_t descriptorsBefore = OpenDescriptors();
    const std::size_t threadsBefore = ThreadBaseline();
    Recorder serverTexts;
    Recorder::serverLog = &serverTexts;
    WaveChecker checker;

    // Every client must receive exactly this stream: the twelve broadcasts joined end to end.
    std::vector<unsigned char> broadcastStream;
    for (int b = 0; b < kBroadcasts; ++b) {
        const std::vector<char> block = Broadcast(b);
        broadcastStream.insert(broadcastStream.end(), block.begin(), block.end());
    }

    {
        const unsigned int port = FreePort(false);
        SocketServer server(port, 0, &WaveChecker::Receive, &Recorder::Status, &checker);
        ASSERT_TRUE(server.IsTCPReady());
        int connected = 0;
        // Waves start at clients 0, 40, 80, 120 and 160.
        for (int first = 0; first < kClients; first += kWaveSize) {
            SCOPED_TRACE(::testing::Message() << "wave from client " << first);
            checker.Reset();
            std::vector<std::unique_ptr<Recorder>> records;
            std::vector<std::unique_ptr<SocketClient>> clients;
            for (int slot = 0; slot < kWaveSize; ++slot) {
                records.push_back(std::make_unique<Recorder>());
                clients.push_back(std::make_unique<SocketClient>(kLoopback, port, 0, &Recorder::Receive,
                                                                 &Recorder::Status, records.back().get()));
                ASSERT_TRUE(clients.back()->TCPIsOK());
            }
            connected += kWaveSize;
            // connected adds up over all waves, as does the server's count of texts, so each wave
            // waits for a higher total.
            ASSERT_TRUE(serverTexts.WaitForCount("Connection created", connected));

      // Every client sends from its own thread while the server broadcasts to all of them.
            std::vector<std::thread> senders;
            for (int slot = 0; slot < kWaveSize; ++slot) {
                // slot is captured by value for each thread; clients is shared by reference and is
                // not changed until every thread has been joined.
                senders.emplace_back([&, slot] {
                    for (int b = 0; b < kBlocksPerClient; ++b) {
                        std::vector<unsigned char> block = ClientBlock(slot, b);
                        EXPECT_TRUE(
                            clients[static_cast<std::size_t>(slot)]->TCPSend(block.data(), kBlockSize));
                    }
                });
            }
            // The broadcasts run on the test thread while the sender threads are still sending.
            for (int b = 0; b < kBroadcasts; ++b) {
                std::vector<char> block = Broadcast(b);
                EXPECT_EQ(server.TCPSendToAll(block.data(), kBroadcastSize), 1);
            }
            for (auto& sender : senders) sender.join();

            // 25 × 997 = 24925 bytes are expected from each slot.
            const std::size_t perClient = static_cast<std::size_t>(kBlocksPerClient) * kBlockSize;
            // First waits until every slot has at least its share, then checks for exactly that
            // share, so extra bytes show up as a failure.
            EXPECT_TRUE(Eventually(
                [&] {
                    const auto counts = checker.Counts();
                    for (int slot = 0; slot < kWaveSize; ++slot)
                        if (counts[static_cast<std::size_t>(slot)] < perClient) return false;
                    return true;
                },
                kPatience));
            const auto counts = checker.Counts();
            for (int slot = 0; slot < kWaveSize; ++slot)
                EXPECT_EQ(counts[static_cast<std::size_t>(slot)], perClient);
            // Slots above the wave size must stay at zero; a byte read with the wrong slot bits
            // would land here.
            for (int slot = kWaveSize; slot < 64; ++slot)
                EXPECT_EQ(counts[static_cast<std::size_t>(slot)], 0u);
            EXPECT_EQ(checker.Disorder(), 0u);
            for (auto& record : records) {
                ASSERT_TRUE(record->WaitForBytes(broadcastStream.size()));
                // Each client must hold all 36012 broadcast bytes, in order, with nothing in
                // between.
                EXPECT_TRUE(record->Bytes() == broadcastStream);
                EXPECT_TRUE(record->Texts().empty());
            }

            // Destroying the clients closes their connections; the server must report every one
            // before the next wave starts.
            clients.clear();
            ASSERT_TRUE(serverTexts.WaitForCount("Connection closed", connected));
        }
        EXPECT_EQ(serverTexts.Count("Connection created"), kClients);
    }
    // Cleared before serverTexts goes out of scope, since the server that wrote to it is already
    // gone.
    Recorder::serverLog = nullptr;
    // The server and every client have been destroyed, so the descriptor count must be back to its
    // first value.
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    EXPECT_TRUE(Eventually([&] { return RunningThreads() == threadsBefore; }, kPatience));
}
