// SocketServer: a TCP listener with its connections and a UDP socket, each served by one
// thread. All socket work goes through the platform layer; all texts go to the status callback.
#include "nuvo_net/SocketServer.h"

#include <algorithm>
#include <string>

#include "platform/Sockets.h"

namespace platform = nuvo_net::platform;
using nuvo_base::CThread;
using nuvo_base::CThreadInfo;
using nuvo_net::kInvalidSocket;
using nuvo_net::SocketHandle;

namespace {

constexpr std::size_t kReadBufferSize = 1024;
// The listener plus 63 connections are watched at a time; later connections wait their turn.
constexpr std::size_t kMaxWatched = platform::kMaxPollEntries;
// A readable connection is read up to this often per pass (each read at most 1024 bytes), so a
// fast sender does not pay one wait per kilobyte while the others still get their turn.
constexpr int kReadsPerPass = 16;
// The longest wait of either thread before it looks at its stop request again.
constexpr int kStopPollMs = 50;
constexpr int kFirstPollMs = 1;
constexpr unsigned int kIdleSleepMs = 10;
// A client that takes nothing for this long fails the send (the connection list stays locked
// while a send waits).
constexpr int kSendStallLimitMs = 2000;
// Clients that connect at the same moment queue up rather than being turned away.
constexpr int kListenBacklog = 128;

}  // namespace

SocketServer::SocketServer(unsigned int tcpPort, unsigned int udpPort, SocketReceiveCallback receiveCallback,
                           SocketStatusCallback statusCallback, void* context)
    : tcpPort_(tcpPort),
      udpPort_(udpPort),
      tcpThread_(nullptr),
      udpThread_(nullptr),
      receiveCallback_(receiveCallback),
      statusCallback_(statusCallback),
      listenSocket_(kInvalidSocket),
      tcpReady_(true),
      udpSocket_(kInvalidSocket),
      udpReady_(true),
      context_(context),
      localAddress_{} {
    if (!SetUp()) return;
    if (tcpPort != 0) {
        tcpThread_ = new CThread(&NetworkTCPReceiveThreadFnc, this, false, nullptr, nullptr);
        tcpThread_->Start();
    }
    if (udpPort != 0) {
        udpThread_ = new CThread(&NetworkUDPReceiveThreadFnc, this, false, nullptr, nullptr);
        udpThread_->Start();
    }
}

bool SocketServer::SetUp() {
  // A side that was never built must not look usable: its flag falls with the failing one's.
    if (!platform::Startup()) {
        Report("Socket initialization error");
        tcpReady_ = udpReady_ = false;
        return false;
    }
    if (tcpPort_ != 0) {
        listenSocket_ = platform::OpenStream();
        if (listenSocket_ == kInvalidSocket) {
            Report("Cannot create TCP socket");
            tcpReady_ = udpReady_ = false;
            return false;
        }
    // A restarted server may take its port back while old connections linger in TIME_WAIT;
    // a second live listener on the port is still refused.
        platform::SetReuseAddress(listenSocket_);
        localAddress_ = platform::MakeAnyAddress(static_cast<std::uint16_t>(tcpPort_));
        if (!platform::Bind(listenSocket_, localAddress_)) {
            Report("Cannot bind socket");
            tcpReady_ = udpReady_ = false;
            return false;
        }
        if (!platform::Listen(listenSocket_, kListenBacklog)) {
            Report("Cannot create queue");
            tcpReady_ = udpReady_ = false;
            return false;
        }
    }
    if (udpPort_ != 0) {
        udpSocket_ = platform::OpenDatagram();
        if (udpSocket_ == kInvalidSocket) {
            Report("Cannot create UDP socket");
            udpReady_ = false;
            return false;
        }
        localAddress_ = platform::MakeAnyAddress(static_cast<std::uint16_t>(udpPort_));
        if (!platform::Bind(udpSocket_, localAddress_)) {
            Report("Cannot bind socket");
            udpReady_ = false;
            return false;
        }
    }
    return true;
}

SocketServer::~SocketServer() {
    for (CThread** thread : {&tcpThread_, &udpThread_}) {
        if (!*thread) continue;
        if ((*thread)->IsThreadActive()) {
            (*thread)->Terminate(true, 5000);
            (*thread)->Join(1000);
        }
        delete *thread;
        *thread = nullptr;
    }
    platform::Close(listenSocket_);
    platform::Close(udpSocket_);
    platform::Cleanup();
  // Left only if the TCP thread had to be killed; no thread uses them any more.
    for (SocketHandle& connection : connections_) platform::Close(connection);
    connections_.clear();
    cutOff_.clear();  // each was still in the list
}

int SocketServer::TCPSendToAll(char* data, unsigned int length) {
    if (!tcpReady_) return 0;
    int result = 1;
    lock_.Lock();
    for (SocketHandle connection : connections_) {
        if (IsCutOff(connection)) continue;
        if (platform::SendAll(connection, data, length, kSendStallLimitMs)) continue;
    // Part of the block may be in the client's stream: the next block must never follow it
    // there. The connection ends after what it took, and the TCP thread closes it.
        result = 0;
        platform::Shutdown(connection);
        cutOff_.push_back(connection);
    }
    lock_.Unlock();
    return result;
}

int SocketServer::UDPSendTo(char* data, unsigned int length, unsigned char* const address) {
    if (!udpReady_ || udpSocket_ == kInvalidSocket) return 0;
  // To the address given: a reverse name lookup could find another host, or none.
    const nuvo_net::SocketAddressIPv4 peer =
        platform::MakeAddress(address, static_cast<std::uint16_t>(udpPort_));
    return platform::SendDatagramTo(udpSocket_, data, length, peer) == static_cast<long>(length) ? 1 : 0;
}

unsigned int SocketServer::GetHostIPAddr(char first, char second, char third, char fourth) {
    const unsigned char address[4] = {static_cast<unsigned char>(first), static_cast<unsigned char>(second),
                                      static_cast<unsigned char>(third), static_cast<unsigned char>(fourth)};
    return platform::ReverseLookup(address);
}

bool SocketServer::IsTCPReady() { return tcpReady_; }

bool SocketServer::IsUDPReady() { return udpReady_; }

void SocketServer::Report(const char* text) {
    if (!statusCallback_) return;
    std::string copy(text);
    statusCallback_(0, copy.data(), nullptr);
}

void SocketServer::AcceptConnection() {
    SocketHandle connection = platform::Accept(listenSocket_);
    if (connection == kInvalidSocket) {
    // Out of descriptors, or the client left before it was accepted; the listener may stay
    // readable, so give the system a moment instead of spinning.
        CThread::Sleep(kIdleSleepMs);
        return;
    }
    platform::SetNoDelay(connection);
    lock_.Lock();
    connections_.push_back(connection);
    lock_.Unlock();
    Report("Connection created");
}

bool SocketServer::ServeConnection(SocketHandle connection) {
    unsigned char buffer[kReadBufferSize];
    long n = 0;
    for (int read = 0; read < kReadsPerPass; ++read) {
        n = platform::Receive(connection, buffer, sizeof buffer, read == 0);
        if (n <= 0) break;
        if (receiveCallback_) receiveCallback_(static_cast<unsigned int>(n), buffer, context_);
    }
    if (n > 0 || n == platform::kReceiveNothing) return true;
    lock_.Lock();
  // One that a send cut off is closed and reported with the others it cut off.
    const bool cut = IsCutOff(connection);
    if (!cut) {
        connections_.erase(std::find(connections_.begin(), connections_.end(), connection));
    // Closed under the lock, so a concurrent send never reaches a reused descriptor number.
        platform::Close(connection);
    }
    lock_.Unlock();
    if (!cut) Report("Connection closed");
    return false;
}

bool SocketServer::IsCutOff(SocketHandle connection) const {
    return std::find(cutOff_.begin(), cutOff_.end(), connection) != cutOff_.end();
}

std::vector<SocketHandle> SocketServer::TakeCutOff() {
    lock_.Lock();
    std::vector<SocketHandle> taken;
    taken.swap(cutOff_);
    for (SocketHandle connection : taken)
        connections_.erase(std::find(connections_.begin(), connections_.end(), connection));
    lock_.Unlock();
    return taken;
}

void SocketServer::CloseAllConnections() {
    lock_.Lock();
    for (SocketHandle& connection : connections_) platform::Close(connection);
    connections_.clear();
    cutOff_.clear();  // each was still in the list
    lock_.Unlock();
}

int SocketServer::NetworkTCPReceiveThreadFnc(CThreadInfo* info) {
    auto* self = static_cast<SocketServer*>(info->data);
    std::vector<platform::PollEntry> watched;
    watched.reserve(kMaxWatched);
    watched.push_back({self->listenSocket_, false});
    int timeoutMs = kFirstPollMs;
    while (!nuvo_base::ExitEventSignalled(info)) {
        if (platform::WaitAnyReadable(watched.data(), watched.size(), timeoutMs) < 0) {
            for (auto& entry : watched) entry.readable = false;
            CThread::Sleep(kIdleSleepMs);
        }
        if (nuvo_base::ExitEventSignalled(info)) break;
    // Before an accept could be given a closed one's number again.
        for (SocketHandle cut : self->TakeCutOff()) {
            for (auto& entry : watched)
                if (entry.socket == cut) entry.readable = false;
            platform::Close(cut);
            self->Report("Connection closed");
        }
        if (watched[0].readable) self->AcceptConnection();
    // Only this thread changes the list, so reading its size without the lock is safe.
        if (self->connections_.empty()) CThread::Sleep(kIdleSleepMs);
        for (std::size_t i = 1; i < watched.size(); ++i) {
            if (watched[i].readable && !self->ServeConnection(watched[i].socket)) break;
        }
        watched.resize(1);
        for (std::size_t i = 0; i < self->connections_.size() && watched.size() < kMaxWatched; ++i)
            watched.push_back({self->connections_[i], false});
        timeoutMs = kStopPollMs;
    }
    self->CloseAllConnections();
    return 0;
}

int SocketServer::NetworkUDPReceiveThreadFnc(CThreadInfo* info) {
    auto* self = static_cast<SocketServer*>(info->data);
    unsigned char buffer[kReadBufferSize];
    while (!nuvo_base::ExitEventSignalled(info)) {
    // A bounded wait, so a stop request is seen without any datagram arriving.
        while (platform::WaitReadable(self->udpSocket_, kStopPollMs) == 1) {
      // A datagram longer than the buffer is dropped, never delivered cut.
            const long n = platform::ReceiveDatagram(self->udpSocket_, buffer, sizeof buffer);
            if (n > 0 && self->receiveCallback_)
                self->receiveCallback_(static_cast<unsigned int>(n), buffer, self->context_);
            if (nuvo_base::ExitEventSignalled(info)) return 0;
        }
        CThread::Sleep(1);
    }
    return 0;
}
