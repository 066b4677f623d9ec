// Fuzzes what NuvoNet reads from the network: arbitrary bytes go over real sockets on 127.0.0.1
// to a SocketServer (TCP in chunks of a fuzzed size, and as one datagram) and to a SocketClient
// (read back with a fuzzed buffer size, on TCP and UDP). Every byte must arrive once and in
// order, no block may exceed its buffer, and datagrams arrive whole or not at all.
//
// Input: byte 0 picks the TCP chunk size, byte 1 the client's read buffer size, the rest is the
// payload.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "nuvo_net/SocketClient.h"
#include "nuvo_net/SocketServer.h"
#include "platform/Sockets.h"

namespace {

namespace platform = nuvo_net::platform;
using nuvo_net::kInvalidSocket;
using nuvo_net::SocketHandle;

// Every socket in this file binds or connects to this loopback address, so the fuzzed traffic
// stays on the local machine.
unsigned char kLoopback[4] = {127, 0, 0, 1};
// The marker datagram follows the payload datagram, so the test has a block to wait for even when
// the payload itself should produce none (empty or over 1024 bytes); in ClientReads the same byte
// serves as the hello to the peer.
constexpr unsigned char kMarker = 0xA5;
// Each wait in the file is bounded by this; running out aborts, so a hang is reported as a crash.
constexpr auto kPatience = std::chrono::seconds(10);
// The largest UDP payload over IPv4: 65535 minus the 20-byte IP header and the 8-byte UDP header.
// Longer payloads skip the datagram checks.
constexpr std::size_t kMaxDatagram = 65507;

// It aborts rather than asserting, because assert is compiled out under NDEBUG and the check must
// hold in every build.
void Require(bool condition) {
    if (!condition) std::abort();
}

// What the server hands to its callbacks.
struct ServerSide {
    // It guards blocks and closed, which the server's callback threads and the fuzz thread both
    // touch.
    std::mutex mutex;
    std::condition_variable changed;
    // Each entry is one block as the server passed it to Receive, so block boundaries can be
    // compared and not only bytes.
    std::vector<std::vector<unsigned char>> blocks;
    // It counts the status messages whose text is exactly "Connection closed".
    int closed = 0;

    // The server's data callback checks that each block holds 1 to 1024 bytes, copies it under the
    // lock and wakes every waiter.
    static void Receive(unsigned int length, unsigned char* data, void* context) {
        auto* self = static_cast<ServerSide*>(context);
        Require(length > 0 && length <= 1024);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->blocks.emplace_back(data, data + length);
        self->changed.notify_all();
    }
    // It is defined below, after serverSide, which it needs.
    static void Status(unsigned int code, char* text, void* context);

    template <typename Condition>
    void WaitUntil(Condition condition) {
        std::unique_lock<std::mutex> guard(mutex);
        // wait_for with a predicate returns the predicate's final value, so a condition that is
        // still false after kPatience aborts.
        Require(changed.wait_for(guard, kPatience, condition));
    }
};

// Status requires a null context, so it reaches the ServerSide through this pointer, which the
// Fixture sets.
ServerSide* serverSide = nullptr;

void ServerSide::Status(unsigned int code, char* text, void* context) {
    Require(code == 0 && context == nullptr);
    std::lock_guard<std::mutex> guard(serverSide->mutex);
    // Other status texts only wake waiters, which then recheck their condition.
    if (std::strcmp(text, "Connection closed") == 0) ++serverSide->closed;
    serverSide->changed.notify_all();
}

// It binds TCP to port 0 to get a free port, then checks that UDP can bind the same number,
// because the server uses one port for both. The TCP socket stays bound until after the UDP test;
// if UDP fails, it tries again.
std::uint16_t FreePort() {
    for (;;) {
        SocketHandle tcp = platform::OpenStream();
        platform::Bind(tcp, platform::MakeAnyAddress(0));
        const std::uint16_t port = platform::LocalPort(tcp);
        SocketHandle udp = platform::OpenDatagram();
        const bool free = platform::Bind(udp, platform::MakeAnyAddress(port));
        platform::Close(udp);
        platform::Close(tcp);
        if (free) return port;
    }
}

struct Fixture {
    Fixture() {
        // This is set before the server is built, so any Status call already finds the ServerSide.
        serverSide = &side;
        serverPort = FreePort();
        server = new SocketServer(serverPort, serverPort, &ServerSide::Receive, &ServerSide::Status, &side);
        Require(server->IsTCPReady() && server->IsUDPReady());
        datagramSender = platform::OpenDatagram();
        listener = platform::OpenStream();
        // Port 0 lets the system choose a port; ClientReads reads it back with LocalPort.
        platform::Bind(listener, platform::MakeAddress(kLoopback, 0));
        platform::Listen(listener, 4);
        peerDatagram = platform::OpenDatagram();
        platform::Bind(peerDatagram, platform::MakeAddress(kLoopback, 0));
    }
    ServerSide side;
    std::uint16_t serverPort;
    SocketServer* server;  // lives as long as the process
    SocketHandle datagramSender;
    SocketHandle listener;
    SocketHandle peerDatagram;
};

Fixture& Shared() {
    // The fixture is created on the first input and never deleted, so the server and its sockets
    // are reused by every later input.
    static Fixture* fixture = new Fixture;
    return *fixture;
}

// TCP can split or merge sends, so only the joined bytes are compared, not the block layout.
std::vector<unsigned char> Joined(const std::vector<std::vector<unsigned char>>& blocks) {
    std::vector<unsigned char> all;
    for (const auto& block : blocks) all.insert(all.end(), block.begin(), block.end());
    return all;
}

void ServerReadsTcp(Fixture& f, const unsigned char* payload, std::size_t size, std::size_t chunk) {
    {
        std::lock_guard<std::mutex> guard(f.side.mutex);
        f.side.blocks.clear();
    }
    // The end of the transfer is detected by the close count rising, not by the byte count, so an
    // empty payload is also covered and extra bytes would show up.
    const int closedBefore = f.side.closed;
    SocketHandle socket = platform::OpenStream();
    Require(platform::ConnectWithin(socket, platform::MakeAddress(kLoopback, f.serverPort), 5000));
    // For example, 100 bytes with chunk 33 are sent as 33, 33, 33 and 1.
    for (std::size_t sent = 0; sent < size; sent += chunk)
        Require(platform::SendAll(socket, payload + sent, std::min(chunk, size - sent), 5000));
    platform::Close(socket);
    // After the server reports the close, every byte of the connection must already have been
    // delivered.
    f.side.WaitUntil([&] { return f.side.closed > closedBefore; });
    std::lock_guard<std::mutex> guard(f.side.mutex);
    Require(Joined(f.side.blocks) == std::vector<unsigned char>(payload, payload + size));
}

void ServerReadsDatagram(Fixture& f, const unsigned char* payload, std::size_t size) {
    if (size > kMaxDatagram) return;
    {
        std::lock_guard<std::mutex> guard(f.side.mutex);
        f.side.blocks.clear();
    }
    const auto server = platform::MakeAddress(kLoopback, f.serverPort);
    // The send must take the whole datagram; for size 0 an empty datagram is sent.
    Require(platform::SendDatagramTo(f.datagramSender, payload, size, server) == static_cast<long>(size));
    Require(platform::SendDatagramTo(f.datagramSender, &kMarker, 1, server) == 1);
    std::vector<std::vector<unsigned char>> expected;
    // An empty datagram gives no block, and one over 1024 bytes must give none either: it is
    // dropped whole, never cut into a shorter block.
    if (size > 0 && size <= 1024) expected.emplace_back(payload, payload + size);
    expected.push_back({kMarker});
    f.side.WaitUntil([&] { return f.side.blocks.size() >= expected.size(); });
    std::lock_guard<std::mutex> guard(f.side.mutex);
    // Exact equality catches extra blocks, truncated blocks and reordering.
    Require(f.side.blocks == expected);
}

void ClientReads(Fixture& f, const unsigned char* payload, std::size_t size, unsigned int bufferSize) {
    const unsigned int tcpPort = platform::LocalPort(f.listener);
    const unsigned int udpPort = platform::LocalPort(f.peerDatagram);
    // The client's TCP connects to listener, and its UDP talks to peerDatagram; null callbacks are
    // passed.
    SocketClient client(kLoopback, tcpPort, udpPort, nullptr, nullptr, nullptr);
    Require(client.IsTCPReady() && client.IsUDPReady());
    Require(platform::WaitReadable(f.listener, 5000) == 1);
    SocketHandle peer = platform::Accept(f.listener);
    Require(peer != kInvalidSocket);
    // The peer sends everything and closes. The read loop below ends only when the client stops
    // reporting TCP ready, and that must happen within kPatience.
    Require(platform::SendAll(peer, payload, size, 5000));
    platform::Close(peer);

    std::vector<unsigned char> buffer(bufferSize);
    std::vector<unsigned char> received;
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (client.IsTCPReady()) {
        Require(std::chrono::steady_clock::now() < end);
        const int n = client.TCPReceiveMessage(buffer.data(), bufferSize);
        // A read may return 0; only the first n bytes are appended.
        Require(n >= 0 && n <= static_cast<int>(bufferSize));
        received.insert(received.end(), buffer.begin(), buffer.begin() + n);
    }
    Require(received == std::vector<unsigned char>(payload, payload + size));

    if (size > kMaxDatagram) return;
  // The client's UDP socket takes datagrams only from its peer, so the peer learns its address.
    unsigned char hello = kMarker;
    Require(client.UDPSend(&hello, 1));
    nuvo_net::SocketAddressIPv4 clientAddress{};
    unsigned char scratch[8];
    Require(platform::WaitReadable(f.peerDatagram, 5000) == 1);
    // Receiving the hello gives the client's UDP address, which is where the payload is sent back.
    Require(platform::ReceiveDatagram(f.peerDatagram, scratch, sizeof scratch, &clientAddress) == 1);
    Require(platform::SendDatagramTo(f.peerDatagram, payload, size, clientAddress) ==
            static_cast<long>(size));
    Require(client.UDPCanReceiveData(5000) == 1);
    const int n = client.UDPReceiveMessage(buffer.data(), bufferSize);
    // A datagram longer than the buffer must be refused whole with -1. For example, data[1] = 0
    // gives bufferSize 1, so a 2-byte payload must return -1.
    if (size > bufferSize) {
        Require(n == -1);
    } else {
        Require(n == static_cast<int>(size));
        Require(std::equal(payload, payload + size, buffer.begin()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two control bytes are needed; shorter inputs are skipped.
    if (size < 2) return 0;
    Fixture& f = Shared();
    // The chunk size runs from 1 (byte 0) to 4081 (byte 255).
    const std::size_t chunk = 1 + static_cast<std::size_t>(data[0]) * 16;
    // The buffer size runs from 1 to 2041.
    const unsigned int bufferSize = 1 + static_cast<unsigned int>(data[1]) * 8;
    const unsigned char* payload = data + 2;
    const std::size_t payloadSize = size - 2;
    ServerReadsTcp(f, payload, payloadSize, chunk);
    ServerReadsDatagram(f, payload, payloadSize);
    ClientReads(f, payload, payloadSize, bufferSize);
    return 0;
}
