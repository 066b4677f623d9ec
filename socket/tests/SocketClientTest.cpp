// SocketClient against small raw peers on 127.0.0.1: connection texts and codes, sends on every
// channel, on-demand and threaded receiving, closed peers, and the leak-free shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "nuvo_net/SocketClient.h"

using namespace net_test;

namespace {

using Texts = std::vector<std::string>;

// The text each timed connect below reports first, before the text of its outcome.
const std::string kWouldBlock = "Connect() returned WSAEWOULDBLOCK. Need to Wait..";

// A peer that never completes a handshake: a listener whose queue is already full, so the
// system drops further connection requests.
struct SilentPeer {
    // The listener is built with a backlog of 0, and four non-blocking connects are started
    // against it, so the queue is full before any client of a test aims at this port.
    SilentPeer() : listener(0) {
        for (int i = 0; i < 4; ++i) {
            SocketHandle filler = platform::OpenStream();
            // Non-blocking so that StartConnect returns at once instead of waiting on a handshake
            // this listener may never finish.
            platform::SetBlocking(filler, false);
            platform::StartConnect(
                filler, platform::MakeAddress(kLoopback, static_cast<std::uint16_t>(listener.port)));
            fillers.push_back(filler);
        }
        // Gives the fillers' connection requests time to reach the listener before the test sends
        // its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~SilentPeer() {
        for (SocketHandle& filler : fillers) platform::Close(filler);
    }
    // Declared before `fillers`, so the listener is built first and its port is known when the
    // constructor body starts connecting. It is destroyed only after the destructor body has
    // closed the fillers.
    RawListener listener;
    std::vector<SocketHandle> fillers;
};

// Exposes the protected address lookup.
class LookupClient : public SocketClient {
public:
    using SocketClient::GetHostIPAddr;
    using SocketClient::SocketClient;
};

}  // namespace

// Each case builds a client with the timed-connect constructor and checks three things: the status
// texts, the ready flag through both IsTCPReady and the atomic member, and the code that
// GetLastError reports. The three cases are a live listener, a free port that nothing listens on,
// and the full listener of SilentPeer.
TEST(SocketClientConnect, TimedConnectReportsEachOutcome) {
    RawListener listening;
    SilentPeer silent;
    // Only TCP needs to be free here; a connect to a port that nothing listens on is refused at
    // once.
    const unsigned int refusedPort = FreePort(false);
    const struct {
        const char* name;
        unsigned int port;
        Texts texts;
        bool ready;
        int error;  // the code GetLastError reports afterwards; 0: not checked
    } cases[] = {
        {"listening", listening.port, {kWouldBlock, "Connected"}, true, 0},
        {"refused", refusedPort, {kWouldBlock, "Select() Error"}, false, 10061},
        {"silent", silent.listener.port, {kWouldBlock, "Connect Timeout"}, false, 10060},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder log;
        LookupClient client(1, kLoopback, c.port, nullptr, &Recorder::Status, &log);
        EXPECT_EQ(log.Texts(), c.texts);
        EXPECT_EQ(client.IsTCPReady(), c.ready);
        // The raw atomic and the accessor must agree after every outcome.
        EXPECT_EQ(client.tcpReady.load(), c.ready);
        if (c.error != 0) {
            // GetLastError reports through the status callback, so its result is read back as the
            // newest recorded text.
            client.GetLastError();
            EXPECT_EQ(log.Texts().back(), "WSAGetLastError=" + std::to_string(c.error));
        }
        // The status codes stay zero in all three outcomes; only the texts tell the outcomes
        // apart.
        EXPECT_TRUE(log.AllCodesZero());
    }
}

// The plain constructor takes a TCP and a UDP port. When TCP fails, it reports the failure with
// its code and leaves both links down, so a send on both channels fails.
TEST(SocketClientConnect, FailedPlainConnectReportsTheCodeAndSkipsUdp) {
    SilentPeer silent;
    const struct {
        const char* name;
        unsigned int port;
        const char* code;
    } cases[] = {
        {"refused", FreePort(false), "WSAGetLastError=10061"},
      // Owners reconnect in a loop, so a peer that never answers must not hold them for minutes.
        {"silent", silent.listener.port, "WSAGetLastError=10060"},
    };
    // A bound UDP peer gives the client a UDP port that has someone behind it. UDPIsOK being false
    // therefore shows that UDP was skipped.
    RawDatagramPeer udpPeer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder log;
        const auto start = Clock::now();
        SocketClient client(kLoopback, c.port, udpPeer.port, nullptr, &Recorder::Status, &log);
        // The bound of 20 s keeps a silent peer from holding the constructor.
        EXPECT_LT(ElapsedMs(start), 20000);
        EXPECT_EQ(log.Texts(), (Texts{"Cannot create TCP connection", c.code}));
        EXPECT_FALSE(client.TCPIsOK());
        EXPECT_FALSE(client.UDPIsOK());
        unsigned char byte = 1;
        EXPECT_FALSE(client.Send(&byte, 1, SocketClient::eChannelBoth));
    }
}

// GetHostIPAddr accepts the address as a four-byte array or as four separate chars. Both forms
// give one number with the first byte highest: 127<<24 | 0<<16 | 0<<8 | 1 = 0x7F000001.
TEST(SocketClientConnect, ReverseLookupFindsTheLoopbackAddress) {
    RawListener listener;
    LookupClient client(kLoopback, listener.port, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(client.GetHostIPAddr(kLoopback), 0x7F000001u);
    EXPECT_EQ(client.GetHostIPAddr(static_cast<char>(127), 0, 0, 1), 0x7F000001u);
}

// With a null receive callback the owner reads on demand. TCPReceiveMessage returns 0 at once when
// nothing is waiting, and TCPCanReceiveData waits up to its limit; a limit of 0 waits without end.
TEST(SocketClientReceive, WithoutCallbackTheOwnerReadsOnDemandAndSeesThePeerClose) {
    RawListener listener;
    Recorder log;
    SocketClient client(kLoopback, listener.port, 0, nullptr, &Recorder::Status, &log);
    SocketHandle peer = listener.Accept();
    ASSERT_NE(peer, nuvo_net::kInvalidSocket);
    ASSERT_TRUE(client.tcpReady);
    EXPECT_TRUE(log.Texts().empty());  // the plain connection reports nothing on success

    unsigned char buffer[64];
    auto start = Clock::now();
    // Returns 0 at once rather than blocking until data comes; 1 s is the margin.
    EXPECT_EQ(client.TCPReceiveMessage(buffer, sizeof buffer), 0);  // nothing waiting
    EXPECT_LT(ElapsedMs(start), 1000);
    start = Clock::now();
    EXPECT_EQ(client.TCPCanReceiveData(300), 0);
    // The 300 ms wait must run its course; the bound of 250 allows for a coarse timer.
    EXPECT_GE(ElapsedMs(start), 250);

    // The send comes 100 ms late, so the unlimited wait below is really waiting when the bytes
    // arrive.
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::SendAll(peer, "hello", 5, 1000);
    });
    EXPECT_EQ(client.TCPCanReceiveData(0), 1);  // 0: waits as long as it takes
    sender.join();
    ASSERT_EQ(client.TCPReceiveMessage(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");

    platform::Close(peer);
    // The close takes a moment to reach the client, so reads repeat until one returns 0 and the
    // link is marked not ready.
    EXPECT_TRUE(Eventually(
        [&] { return client.TCPReceiveMessage(buffer, sizeof buffer) == 0 && !client.IsTCPReady(); },
        kPatience));
    start = Clock::now();
    // On a link that is gone, both calls together return within 1 s, even though a limit of 0
    // would otherwise wait without end.
    EXPECT_EQ(client.TCPReceiveMessage(buffer, sizeof buffer), 0);
    EXPECT_EQ(client.TCPCanReceiveData(0), 0);  // returns at once on a link that is gone
    EXPECT_LT(ElapsedMs(start), 1000);
}

TEST(SocketClientReceive, ReceiveThreadsDeliverBothLinksAndStopPromptly) {
    // FreePort checks UDP too, so the TCP listener and the UDP peer share one number, which the
    // one-port constructor uses for both links.
    const unsigned int port = FreePort();
    RawListener listener(16, port);
    RawDatagramPeer udpPeer(port);
    Recorder sink;
    Recorder& log = sink;  // one context serves both callbacks
    // The baseline is taken before the client exists, so its two receive threads show as exactly
    // two more.
    const std::size_t threadsBefore = ThreadBaseline();
    auto client =
        std::make_unique<SocketClient>(kLoopback, port, &Recorder::Receive, &Recorder::Status, &log);
    // Setting the UDP flag to its own value changes nothing; the call takes the client's lock
    // while its threads run.
    client->SetUDPReady(client->IsUDPReady());  // lock round trip on a live object
    SocketHandle peer = listener.Accept();
    ASSERT_TRUE(client->IsTCPReady());
    ASSERT_TRUE(client->IsUDPReady());
    EXPECT_EQ(RunningThreads(), threadsBefore + 2);

  // The client's UDP socket speaks only to its peer; learn its address from its first datagram.
    unsigned char hello = 'h';
    ASSERT_TRUE(client->UDPSend(&hello, 1));
    ASSERT_EQ(udpPeer.Receive().size(), 1u);

    const std::vector<unsigned char> stream = Pattern(5000, 1);
    ASSERT_TRUE(platform::SendAll(peer, stream.data(), stream.size(), 1000));
    // The test waits for the whole stream before the datagram is sent, so the datagram's bytes
    // come after the stream's in `sink`, as `expected` assumes.
    ASSERT_TRUE(sink.WaitForBytes(stream.size()));
    const std::vector<unsigned char> datagram = Pattern(100, 2);
    ASSERT_TRUE(udpPeer.ReplyTo(datagram));
    ASSERT_TRUE(sink.WaitForBytes(stream.size() + datagram.size()));

    std::vector<unsigned char> expected = stream;
    expected.insert(expected.end(), datagram.begin(), datagram.end());
    EXPECT_EQ(sink.Bytes(), expected);
    // No callback gets more than 2048 bytes, so the 5000-byte stream takes at least three blocks:
    // 2048 + 2048 + 904.
    for (const auto& block : sink.Blocks()) EXPECT_LE(block.size(), 2048u);
    // The datagram arrives as one block of its own, and it is the last one.
    EXPECT_EQ(sink.Blocks().back(), datagram);

  // Idle again: destruction stops both threads without the kill path.
    const auto start = Clock::now();
    client.reset();
    // Both threads must leave well within 200 ms while idle, with no status text along the way.
    EXPECT_LT(ElapsedMs(start), 200);
    EXPECT_TRUE(log.Texts().empty());
    // Joined threads can stay listed for a moment, hence the retries.
    EXPECT_TRUE(Eventually([&] { return RunningThreads() == threadsBefore; }, kPatience));
    platform::Close(peer);
}

// The one-port constructor is given a port that is free for both TCP and UDP, so the TCP connect
// is refused. Its two receive threads must start anyway and end quickly on destruction.
TEST(SocketClientReceive, OnePortClientStartsItsThreadsEvenWhenTheLinkFailed) {
    Recorder log;
    const std::size_t threadsBefore = ThreadBaseline();
    auto client =
        std::make_unique<SocketClient>(kLoopback, FreePort(), &Recorder::Receive, &Recorder::Status, &log);
    EXPECT_FALSE(client->IsTCPReady());
    EXPECT_FALSE(client->IsUDPReady());
    EXPECT_EQ(RunningThreads(), threadsBefore + 2);  // idle, each link's thread waits for a new connect
    const auto start = Clock::now();
    client.reset();
    EXPECT_LT(ElapsedMs(start), 200);
    EXPECT_TRUE(Eventually([&] { return RunningThreads() == threadsBefore; }, kPatience));
    // Only the TCP failure is reported, once and with its code; UDP adds no text.
    EXPECT_EQ(log.Texts(), (Texts{"Cannot create TCP connection", "WSAGetLastError=10061"}));
}

// The peer sends 10 bytes and closes straight away. The receive thread must hand over all 10
// before it marks the link not ready. The null status callback leaves the failure unreported.
TEST(SocketClientReceive, ReceiveThreadNoticesAClosedPeer) {
    RawListener listener;
    Recorder sink;
    SocketClient client(5, kLoopback, listener.port, &Recorder::Receive, nullptr, &sink);
    SocketHandle peer = listener.Accept();
    ASSERT_TRUE(client.IsTCPReady());
    platform::SendAll(peer, "last words", 10, 1000);
    platform::Close(peer);
    EXPECT_TRUE(Eventually([&] { return !client.IsTCPReady(); }, kPatience));
    EXPECT_TRUE(sink.WaitForBytes(10));
    // Exactly ten bytes: the close adds no empty or duplicate block.
    EXPECT_EQ(sink.Bytes().size(), 10u);
}

// TCP port 0 leaves only the UDP link. The cases are 100 bytes into 1024, which fits, and 2000
// into 1024, which fails with -1 and the message-size code. Then 2000 into 2048 fits, and 1024
// into 1024 fits exactly. The failed datagram is consumed whole, so each later case reads its own
// datagram and no leftover.
TEST(SocketClientReceive, DatagramsLongerThanTheBufferAreRefusedWhole) {
    RawDatagramPeer udpPeer;
    Recorder log;
    LookupClient client(kLoopback, 0, udpPeer.port, nullptr, &Recorder::Status, &log);
    ASSERT_TRUE(client.IsUDPReady());
    EXPECT_FALSE(client.IsTCPReady());
    unsigned char hello = 'h';
    // The first datagram teaches the peer the client's address, which ReplyTo sends back to.
    ASSERT_TRUE(client.UDPSend(&hello, 1));
    ASSERT_EQ(udpPeer.Receive().size(), 1u);

    const struct {
        std::size_t sent;
        unsigned int buffer;
        int result;
    } cases[] = {{100, 1024, 100}, {2000, 1024, -1}, {2000, 2048, 2000}, {1024, 1024, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ASSERT_TRUE(udpPeer.ReplyTo(Pattern(c.sent)));
        // UDPCanReceiveData reports 1 once a datagram waits, even one too long for the buffer.
        EXPECT_EQ(client.UDPCanReceiveData(5000), 1);
        std::vector<unsigned char> buffer(c.buffer);
        EXPECT_EQ(client.UDPReceiveMessage(buffer.data(), c.buffer), c.result);
        if (c.result < 0) {
            client.GetLastError();
            EXPECT_EQ(log.Texts().back(), "WSAGetLastError=10040");
        } else {
            buffer.resize(static_cast<std::size_t>(c.result));
            EXPECT_EQ(buffer, Pattern(c.sent));
        }
    }
}

TEST(SocketClientSend, ZeroAndNegativeLengths) {
    // A zero length succeeds through both TCPSend and Send without a status text and without
    // taking the link down.
    RawListener listener;
    Recorder log;
    SocketClient client(kLoopback, listener.port, 0, nullptr, &Recorder::Status, &log);
    SocketHandle peer = listener.Accept();
    unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_TRUE(client.TCPSend(data, 0));
    EXPECT_TRUE(client.Send(data, 0, SocketClient::eChannelTCP));
    EXPECT_TRUE(log.Texts().empty());

  // A negative length never reaches the system as a huge size: the send fails as one that the
  // system refused would.
    EXPECT_FALSE(client.TCPSend(data, -1));
    EXPECT_EQ(log.Texts(), (Texts{"Cannot send TCP data", "WSAGetLastError=10022"}));
    // The refused length also marks the link not ready.
    EXPECT_FALSE(client.IsTCPReady());
    EXPECT_FALSE(client.TCPSend(data, 4));
    // A send on a failed link returns false without adding texts.
    EXPECT_EQ(log.Texts().size(), 2u);  // a link that failed stays silent
    platform::Close(peer);
}

TEST(SocketClientSend, SendToAVanishedPeerFailsOnceAndQuietly) {
    // Closing the accepted end makes the system reset the connection. Sends keep being tried until
    // one fails, and that failure must come as a status text, not as a signal that ends the
    // process.
    RawListener listener;
    Recorder log;
    SocketClient client(kLoopback, listener.port, 0, nullptr, &Recorder::Status, &log);
    SocketHandle peer = listener.Accept();
    platform::Close(peer);
    std::vector<unsigned char> block(1000, 0x55);
  // The first sends may still be taken before the peer's reset arrives; the process must live on.
    EXPECT_TRUE(
        Eventually([&] { return !client.TCPSend(block.data(), static_cast<int>(block.size())); }, kPatience));
    // Only one pair of texts appears, however many sends were taken before the reset came.
    EXPECT_EQ(log.Texts(), (Texts{"Cannot send TCP data", "WSAGetLastError=10054"}));
    EXPECT_FALSE(client.TCPIsOK());
    EXPECT_FALSE(client.TCPSend(block.data(), 10));
    EXPECT_EQ(log.Texts().size(), 2u);
}

TEST(SocketClientSend, ASlowReaderReceivesALargeBlockWhole) {
    // 4 MiB against a reader that takes at most 16 KiB and then sleeps 1 ms: one TCPSend call must
    // keep waiting for room until the whole block has gone, without a time-out. Only the reader
    // thread writes `received`, and the main thread reads it only after join.
    RawListener listener;
    Recorder log;
    SocketClient client(kLoopback, listener.port, 0, nullptr, &Recorder::Status, &log);
    SocketHandle peer = listener.Accept();
    const std::vector<unsigned char> block = Pattern(4 * 1024 * 1024, 3);
    std::vector<unsigned char> received;
    std::thread reader([&] {
        std::vector<unsigned char> buffer(16384);
        while (received.size() < block.size()) {
            if (platform::WaitReadable(peer, 10000) != 1) break;
            const long n = platform::Receive(peer, buffer.data(), buffer.size());
            if (n <= 0) break;
            received.insert(received.end(), buffer.begin(), buffer.begin() + n);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(client.TCPSend(const_cast<unsigned char*>(block.data()), static_cast<int>(block.size())));
    reader.join();
    EXPECT_TRUE(received == block);
    EXPECT_TRUE(log.Texts().empty());
    EXPECT_TRUE(client.TCPIsOK());
    platform::Close(peer);
}

// Each row gives the channel, the forced ready flags, the result of Send, and which peer gets the
// three bytes. TCPFirst uses TCP when it is ready and UDP otherwise, and UDPFirst does the
// reverse. Both sends on every ready link but returns false when either link is down. Channel 7 is
// none of these: it fails and sends nothing.
TEST(SocketClientSend, ChannelChoices) {
    const struct {
        int channel;
        bool tcpReady;
        bool udpReady;
        bool result;
        bool onTcp;
        bool onUdp;
    } cases[] = {
        {SocketClient::eChannelTCP, true, true, true, true, false},
        {SocketClient::eChannelUDP, true, true, true, false, true},
        {SocketClient::eChannelTCPFirst, true, true, true, true, false},
        {SocketClient::eChannelTCPFirst, false, true, true, false, true},
        {SocketClient::eChannelUDPFirst, true, true, true, false, true},
        {SocketClient::eChannelUDPFirst, true, false, true, true, false},
        {SocketClient::eChannelBoth, true, true, true, true, true},
        {SocketClient::eChannelBoth, false, true, false, false, true},
        {SocketClient::eChannelBoth, true, false, false, true, false},
        {7, true, true, false, false, false},
    };
    RawListener listener;
    RawDatagramPeer udpPeer;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "channel " << c.channel << " tcp " << c.tcpReady << " udp " << c.udpReady);
        // A fresh client per row; the listener and the UDP peer are shared, and each row accepts
        // and closes its own connection.
        SocketClient client(kLoopback, listener.port, udpPeer.port, nullptr, nullptr, nullptr);
        SocketHandle peer = listener.Accept();
        // Only the flags are forced; both sockets stay open, so a link flagged not ready is
        // skipped by choice rather than by failure.
        client.SetTCPReady(c.tcpReady);
        client.SetUDPReady(c.udpReady);
        unsigned char data[3] = {'a', 'b', 'c'};
        EXPECT_EQ(client.Send(data, 3, static_cast<SocketClient::ENetworkChannel>(c.channel)), c.result);
        // 5 s where bytes are due and 100 ms where none are, which keeps the negative rows short.
        EXPECT_EQ(RawReadAll(peer, 3, std::chrono::milliseconds(c.onTcp ? 5000 : 100)).size(),
                  c.onTcp ? 3u : 0u);
        EXPECT_EQ(udpPeer.Receive(c.onUdp ? 5000 : 100).size(), c.onUdp ? 3u : 0u);
        platform::Close(peer);
    }
}

TEST(SocketClientLifecycle, DisconnectStopsTheThreadsBeforeItClosesAndClosesOnce) {
    const unsigned int port = FreePort();
    RawListener listener(16, port);
    RawDatagramPeer udpPeer(port);
    Recorder sink;
    // The descriptor count is taken before the client opens anything, and the thread count after
    // it, so both can be compared at the end.
    const std::size_t descriptorsBefore = OpenDescriptors();
    const std::size_t threadsBefore = ThreadBaseline();
    {
        SocketClient client(kLoopback, port, &Recorder::Receive, nullptr, &sink);
        SocketHandle peer = listener.Accept();
        EXPECT_EQ(RunningThreads(), threadsBefore + 2);
    // The receive threads would otherwise go on reading descriptor numbers that are reused.
        client.Disconnect();
        EXPECT_TRUE(Eventually([&] { return RunningThreads() == threadsBefore; }, kPatience));
        EXPECT_FALSE(client.IsTCPReady());
        EXPECT_FALSE(client.IsUDPReady());
        unsigned char byte = 0;
        EXPECT_FALSE(client.Send(&byte, 1, SocketClient::eChannelBoth));
        unsigned char buffer[8];
        EXPECT_EQ(client.TCPReceiveMessage(buffer, sizeof buffer), 0);
        EXPECT_EQ(client.UDPReceiveMessage(buffer, sizeof buffer), 0);
        // A second Disconnect and a StopThreads on stopped threads must do nothing; the descriptor
        // count below shows that nothing was closed twice.
        client.Disconnect();
        client.StopThreads();
        platform::Close(peer);
        // Back to the baseline while the client still exists: Disconnect has already closed both
        // sockets, and `peer` was closed just above.
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    }
    // Destroying the client after Disconnect opens and closes nothing more.
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// The first received byte makes the callback call Disconnect on the TCP receive thread itself.
// That thread cannot join itself, so only the UDP thread stops. The TCP thread must end after
// destruction, and the callback must not run again.
TEST(SocketClientLifecycle, DisconnectFromTheReceiveCallback) {
    const unsigned int port = FreePort();
    RawListener listener(16, port);
    RawDatagramPeer udpPeer(port);
    struct Context {
        SocketClient* client = nullptr;
        std::atomic<int> calls{0};
    } context;
    const auto callback = [](unsigned int, unsigned char*, void* raw) {
        auto* c = static_cast<Context*>(raw);
        if (c->calls++ == 0) c->client->Disconnect();  // on the TCP receive thread itself
    };
    const std::size_t threadsBefore = ThreadBaseline();
    auto client = std::make_unique<SocketClient>(kLoopback, port, callback, nullptr, &context);
    // This is set before the peer sends its byte below, so the callback never sees a null client.
    context.client = client.get();
    SocketHandle peer = listener.Accept();
    ASSERT_TRUE(platform::SendAll(peer, "x", 1, 1000));
    EXPECT_TRUE(Eventually(
        [&] { return context.calls > 0 && !client->IsTCPReady() && !client->IsUDPReady(); }, kPatience));
    EXPECT_EQ(RunningThreads(), threadsBefore + 1);  // the UDP thread has stopped, the caller runs on
    const auto start = Clock::now();
    client.reset();
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_TRUE(Eventually([&] { return RunningThreads() == threadsBefore; }, kPatience));
    EXPECT_EQ(context.calls, 1);
    platform::Close(peer);
}

// The timed Connect reuses the client. A refused attempt must close the old link and clear its
// ready flag, and a later successful one must carry data on the new socket alone. After the scope
// ends no descriptor is left over.
TEST(SocketClientLifecycle, ASecondTimedConnectReplacesTheFirstLink) {
    RawListener listener;
    const std::size_t descriptorsBefore = OpenDescriptors();
    {
        Recorder log;
        SocketClient client(2, kLoopback, listener.port, nullptr, &Recorder::Status, &log);
        SocketHandle first = listener.Accept();
        client.Connect(1, kLoopback, FreePort(false));  // refused: the old link must not stay "ready"
        EXPECT_FALSE(client.IsTCPReady());
        client.Connect(2, kLoopback, listener.port);
        SocketHandle second = listener.Accept();
        EXPECT_TRUE(client.IsTCPReady());
        // "Connected" comes from the constructor's connect and from the third; the refused one
        // adds other texts.
        EXPECT_EQ(log.Count("Connected"), 2);
        // Zero bytes: the read sees the first link closed rather than data meant for the second.
        EXPECT_EQ(RawReadAll(first, 1).size(), 0u);  // the first link was closed
        unsigned char byte = 9;
        EXPECT_TRUE(client.TCPSend(&byte, 1));
        EXPECT_EQ(RawReadAll(second, 1).size(), 1u);
        platform::Close(first);
        platform::Close(second);
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// Clients come and go in one process beside sockets of other owners (a simulated adapter's
// listener, a server): ending a client, also one disconnected by hand before its destruction,
// must leave those sockets working.
TEST(SocketClientLifecycle, EndedClientsLeaveOtherSocketsOfTheProcessWorking) {
    // A kept connection and the listener belong to no client. Three clients then come and go, each
    // stopped and disconnected by hand before its destructor runs. Afterwards the listener must
    // still accept and the kept link must still carry a byte.
    RawListener listener;
    SocketHandle kept = RawConnect(listener.port);
    SocketHandle keptPeer = listener.Accept();
    ASSERT_NE(kept, nuvo_net::kInvalidSocket);
    for (int round = 0; round < 3; ++round) {
        Recorder log;
        SocketClient client(kLoopback, listener.port, 0, nullptr, &Recorder::Status, &log);
        ASSERT_TRUE(client.TCPIsOK()) << "round " << round;
        SocketHandle peer = listener.Accept();
        EXPECT_NE(peer, nuvo_net::kInvalidSocket) << "round " << round;
        platform::Close(peer);
        client.StopThreads();
        client.Disconnect();
    }
    // The listener still takes connections and the older link still carries data.
    SocketHandle late = RawConnect(listener.port);
    EXPECT_NE(late, nuvo_net::kInvalidSocket);
    SocketHandle latePeer = listener.Accept();
    EXPECT_NE(latePeer, nuvo_net::kInvalidSocket);
    ASSERT_TRUE(platform::SendAll(kept, "k", 1, 1000));
    EXPECT_EQ(RawReadAll(keptPeer, 1).size(), 1u);
    for (SocketHandle* s : {&kept, &keptPeer, &late, &latePeer}) platform::Close(*s);
}
