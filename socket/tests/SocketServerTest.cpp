// SocketServer with real clients on 127.0.0.1: connection texts, send-to-all, TCP input split
// into blocks, datagrams, bind conflicts and a prompt shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "nuvo_net/SocketClient.h"
#include "nuvo_net/SocketServer.h"

using namespace net_test;

namespace {

using Texts = std::vector<std::string>;

// The server's status texts arrive without a context, so each test gets the one global log.
class SocketServerTest : public ::testing::Test {
protected:
    // SetUp points the static Recorder::serverLog at this fixture's serverTexts, so status texts
    // from any server built in the test land here.
    void SetUp() override { Recorder::serverLog = &serverTexts; }
    // Cleared again so a status text sent after the fixture is gone cannot reach a destroyed
    // Recorder.
    void TearDown() override { Recorder::serverLog = nullptr; }
    // serverTexts gathers the server's status texts; received is the context handed to the
    // server's receive callback, so it gathers the data blocks the server reads.
    Recorder serverTexts;
    Recorder received;
};

}  // namespace

// Follows one client through connect, one send and disconnect, then checks that the server
// reported exactly those two events.
TEST_F(SocketServerTest, ClientConnectsSendsAndLeaves) {
    const unsigned int port = FreePort(false);
    // The arguments are the TCP port, the UDP port, the receive callback, the status callback and
    // the receive context; only the TCP port is given here.
    SocketServer server(port, 0, &Recorder::Receive, &Recorder::Status, &received);
    ASSERT_TRUE(server.IsTCPReady());
    {
        Recorder clientLog;
        SocketClient client(kLoopback, port, 0, nullptr, &Recorder::Status, &clientLog);
        ASSERT_TRUE(client.TCPIsOK());
        // Waiting for the server's own text proves the connection was accepted before any data is
        // sent.
        ASSERT_TRUE(serverTexts.WaitForCount("Connection created", 1));
        unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        ASSERT_TRUE(client.TCPSend(data, 10));
        // WaitForBytes only waits for the byte total; Blocks then checks that the ten bytes came
        // as one block, in order.
        ASSERT_TRUE(received.WaitForBytes(10));
        EXPECT_EQ(received.Blocks(),
                  (std::vector<std::vector<unsigned char>>{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}));
    }
    // Leaving the inner scope destroyed the client and closed its connection, so the server must
    // now report the close.
    ASSERT_TRUE(serverTexts.WaitForCount("Connection closed", 1));
    EXPECT_EQ(serverTexts.Texts(), (Texts{"Connection created", "Connection closed"}));
    // Both status texts must have come with a zero code.
    EXPECT_TRUE(serverTexts.AllCodesZero());
    char block[4] = {'l', 'a', 't', 'e'};
    EXPECT_EQ(server.TCPSendToAll(block, 4), 1);  // nobody left to send to
}

// Two clients each get a 5000-byte broadcast, then one client's 3000-byte send must reach the
// server in pieces of no more than 1024 bytes.
TEST_F(SocketServerTest, SendToAllReachesEveryClientAndLongInputIsSplit) {
    const unsigned int port = FreePort(false);
    SocketServer server(port, 0, &Recorder::Receive, &Recorder::Status, &received);
    Recorder first;
    Recorder second;
    SocketClient one(kLoopback, port, 0, &Recorder::Receive, nullptr, &first);
    SocketClient two(kLoopback, port, 0, &Recorder::Receive, nullptr, &second);
    ASSERT_TRUE(serverTexts.WaitForCount("Connection created", 2));

    std::vector<char> block(5000);
    // The values repeat every 253 bytes, so a byte that is lost or moved inside the block changes
    // the comparison.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % 253);
    // A result of 1 means every connected client took the whole block.
    EXPECT_EQ(server.TCPSendToAll(block.data(), static_cast<unsigned int>(block.size())), 1);
    const std::vector<unsigned char> expected(block.begin(), block.end());
    for (Recorder* client : {&first, &second}) {
        // Bytes joins a client's blocks, so each client must hold all 5000 bytes in the order they
        // were sent.
        ASSERT_TRUE(client->WaitForBytes(expected.size()));
        EXPECT_EQ(client->Bytes(), expected);
    }

    const std::vector<unsigned char> input = Pattern(3000, 4);
    ASSERT_TRUE(one.TCPSend(const_cast<unsigned char*>(input.data()), static_cast<int>(input.size())));
    ASSERT_TRUE(received.WaitForBytes(input.size()));
    EXPECT_EQ(received.Bytes(), input);
    // 3000 bytes in pieces of at most 1024 bytes needs at least three pieces, since 2 × 1024 =
    // 2048 is too few.
    EXPECT_GE(received.Blocks().size(), 3u);
    for (const auto& piece : received.Blocks()) EXPECT_LE(piece.size(), 1024u);
}

// A raw socket that never reads fills its receive buffer, so the server must drop it after a
// partial send without holding up the client that reads.
TEST_F(SocketServerTest, AClientThatStopsReadingIsCutOffAndNeverGetsTheNextBlock) {
    const unsigned int port = FreePort(false);
    SocketServer server(port, 0, &Recorder::Receive, &Recorder::Status, &received);
    // The test does not read this socket until the sending loop below is over.
    SocketHandle sleeper = RawConnect(port);
    ASSERT_TRUE(serverTexts.WaitForCount("Connection created", 1));
    Recorder reader;
    SocketClient steady(kLoopback, port, 0, &Recorder::Receive, nullptr, &reader);
    ASSERT_TRUE(serverTexts.WaitForCount("Connection created", 2));

    // Each block is 1 << 18 = 262144 bytes of 'a'.
    std::vector<char> block(1 << 18, 'a');
    int result = 1;
    std::size_t blocks = 0;
    const auto start = Clock::now();
    // The loop ends at the first result other than 1, or after 1024 blocks (256 MiB); blocks
    // counts every call, the failing one too, because the increment runs after each call.
    for (; blocks < 1024 && result == 1; ++blocks)
        result = server.TCPSendToAll(block.data(), static_cast<unsigned int>(block.size()));
    // Result 0 means some client could not take a whole block; here that can only be the sleeper.
    ASSERT_EQ(result, 0) << "the sleeper took only part of a block";
    // The cut-off must come from the server noticing the stalled client, not from the test running
    // out of blocks after a minute.
    EXPECT_LT(ElapsedMs(start), 60000);
    // The server closes the sleeper's connection once it fails to take the block.
    EXPECT_TRUE(serverTexts.WaitForCount("Connection closed", 1));

    // The sleeper wakes up and reads what it was sent; the server sends the next block.
    const std::vector<unsigned char> before = RawReadAll(sleeper, SIZE_MAX, std::chrono::seconds(3));
    std::vector<char> next(64, 'N');
    // With the sleeper gone, the only client left takes the next block whole, so the result is 1
    // again.
    EXPECT_EQ(server.TCPSendToAll(next.data(), static_cast<unsigned int>(next.size())), 1);
    const std::vector<unsigned char> after = RawReadAll(sleeper, SIZE_MAX, std::chrono::seconds(3));
    // The sleeper got less than everything that was sent, and what it got is only 'a' bytes.
    EXPECT_LT(before.size(), blocks * block.size());
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](unsigned char c) { return c == 'a'; }));
    EXPECT_TRUE(after.empty()) << after.size() << " bytes after the cut block";
    // Still one close: the steady client was not dropped along with the sleeper.
    EXPECT_EQ(serverTexts.Count("Connection closed"), 1);

    // The steady client got every block whole, the next one too.
    const std::size_t total = blocks * block.size() + next.size();
    ASSERT_TRUE(reader.WaitForBytes(total));
    EXPECT_EQ(reader.Bytes().size(), total);
    EXPECT_EQ(reader.Bytes().back(), 'N');

    // The server still accepts and reads.
    SocketClient other(kLoopback, port, 0, nullptr, nullptr, nullptr);
    unsigned char data[3] = {'o', 'k', '!'};
    ASSERT_TRUE(other.TCPSend(data, 3));
    EXPECT_TRUE(received.WaitForBytes(3));
    platform::Close(sleeper);
}

// Each datagram must reach the receive callback as one whole block; the 2000-byte one must be
// dropped entirely while the 1024-byte one after it still arrives.
TEST_F(SocketServerTest, DatagramsArriveWholeOrNotAtAll) {
    const unsigned int port = FreePort();
    // Only the UDP port is given, so this server has just a UDP side.
    SocketServer server(0, port, &Recorder::Receive, &Recorder::Status, &received);
    ASSERT_TRUE(server.IsUDPReady());
    SocketClient client(kLoopback, 0, port, nullptr, nullptr, nullptr);
    ASSERT_TRUE(client.UDPIsOK());
    const std::vector<unsigned char> small = Pattern(100, 5);
    const std::vector<unsigned char> large = Pattern(2000, 6);
    const std::vector<unsigned char> after = Pattern(1024, 7);
    for (const auto* datagram : {&small, &large, &after})
        ASSERT_TRUE(
            client.UDPSend(const_cast<unsigned char*>(datagram->data()), static_cast<int>(datagram->size())));
    // Waits for 100 + 1024 = 1124 bytes; the 2000 dropped bytes never count.
    ASSERT_TRUE(received.WaitForBytes(small.size() + after.size()));
    // Exactly two blocks: the 2000-byte datagram left neither a block nor a piece of one.
    EXPECT_EQ(received.Blocks(), (std::vector<std::vector<unsigned char>>{small, after}));

  // UDPSendTo goes to the server's own port at the given address: here, the server itself.
    char echo[3] = {'u', 'd', 'p'};
    EXPECT_EQ(server.UDPSendTo(echo, 3, kLoopback), 1);
    ASSERT_TRUE(received.WaitForBytes(small.size() + after.size() + 3));
    EXPECT_EQ(received.Blocks().back(), (std::vector<unsigned char>{'u', 'd', 'p'}));
    // The datagram exchange, the dropped datagram included, produced no status text at all.
    EXPECT_TRUE(serverTexts.Texts().empty());
}

// A second server on ports that are already held must report one bind failure, show the right
// ready flags, start no thread and be destroyed quickly.
TEST_F(SocketServerTest, BindConflictsClearTheFlagsAndStartNoThread) {
    const unsigned int tcpPort = FreePort(false);
    const unsigned int udpPort = FreePort();
    // The holder keeps both ports bound for the whole test; it has no receive callback and no
    // context.
    SocketServer holder(tcpPort, udpPort, nullptr, &Recorder::Status, nullptr);
    ASSERT_TRUE(holder.IsTCPReady());
    ASSERT_TRUE(holder.IsUDPReady());
    const struct {
        const char* name;
        unsigned int tcpPort;
        unsigned int udpPort;
        bool tcpReady;
        bool udpReady;
    } cases[] = {
      // The UDP side was never built after the TCP failure, so it must not look usable either.
        {"tcp port taken", tcpPort, FreePort(), false, false},
        {"udp port taken", FreePort(false), udpPort, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder caseTexts;
        // Each case gets its own log, so only the second server's texts are compared.
        Recorder::serverLog = &caseTexts;
        const std::size_t threadsBefore = ThreadBaseline();
        const auto start = Clock::now();
        {
            SocketServer second(c.tcpPort, c.udpPort, nullptr, &Recorder::Status, nullptr);
            // Either failure produces exactly one text, "Cannot bind socket".
            EXPECT_EQ(caseTexts.Texts(), (Texts{"Cannot bind socket"}));
            EXPECT_EQ(second.IsTCPReady(), c.tcpReady);
            EXPECT_EQ(second.IsUDPReady(), c.udpReady);
            // The thread count must be the same as before the failed server was built.
            EXPECT_EQ(RunningThreads(), threadsBefore);
            char byte = 'x';
            // A send on a UDP side that is not ready returns 0.
            EXPECT_EQ(second.UDPSendTo(&byte, 1, kLoopback), 0);
        }
        // Building and destroying the failed server must take less than a second.
        EXPECT_LT(ElapsedMs(start), 1000);
        // Puts back the fixture's log for the next case; TearDown clears it at the end.
        Recorder::serverLog = &serverTexts;
    }
}

// A server with an open connection and no traffic must be destroyed within 200 ms, close that
// connection and leave no descriptor or thread.
TEST_F(SocketServerTest, IdleServerStopsPromptlyAndLeavesNothingBehind) {
    // Both counts are taken before anything in this test opens a socket or starts a thread.
    const std::size_t descriptorsBefore = OpenDescriptors();
    const std::size_t threadsBefore = ThreadBaseline();
    // The same port number is used for both the TCP and the UDP side.
    const unsigned int port = FreePort();
    auto server =
        std::make_unique<SocketServer>(port, port, &Recorder::Receive, &Recorder::Status, &received);
    {
    // A connection that is still open when the server goes is closed by the server.
        SocketHandle client = RawConnect(port);
        ASSERT_NE(client, nuvo_net::kInvalidSocket);
        ASSERT_TRUE(serverTexts.WaitForCount("Connection created", 1));
        // The server sits idle for 100 ms before it is destroyed.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // idle
        const auto start = Clock::now();
        // reset runs the destructor, and the destructor alone must take less than 200 ms.
        server.reset();
        EXPECT_LT(ElapsedMs(start), 200);
        EXPECT_EQ(RawReadAll(client, 1).size(), 0u);  // end of stream, not silence
        platform::Close(client);
    }
    // The raw client is closed and the server is destroyed, so the descriptor count must be back
    // to where it started.
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    // Threads can take a while to leave the count after they end, so the count is polled for up to
    // kPatience.
    EXPECT_TRUE(Eventually([&] { return RunningThreads() == threadsBefore; }, kPatience));
    EXPECT_EQ(server, nullptr);
}

// The first byte goes into the top eight bits: 127, 0, 0, 1 gives 0x7F000001.
TEST_F(SocketServerTest, AddressLookupTakesSignedBytes) {
    SocketServer server(0, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(server.GetHostIPAddr(static_cast<char>(127), 0, 0, 1), 0x7F000001u);
}
