// SocketClient: the TCP/UDP client with its receive threads. All socket work goes through the
// platform layer; all texts go to the caller's status callback.
#include "nuvo_net/SocketClient.h"

#include <climits>
#include <cstdio>
#include <string>

#include "platform/Sockets.h"

namespace platform = nuvo_net::platform;
using nuvo_base::CThread;
using nuvo_base::CThreadInfo;
using nuvo_net::kInvalidSocket;

namespace {

// Each CThread gets the address of one of these names; as file-level objects they outlive every
// thread.
const std::string kTcpThreadName("GALDIRTCPReceiveThread");
const std::string kUdpThreadName("GALDIRUDPReceiveThread");

// Each receive thread keeps a buffer of this size on its stack, so one callback carries at most
// 2048 bytes.
constexpr unsigned int kThreadBufferSize = 2048;
constexpr int kTcpPollMs = 2;
// The receive time-out set on every TCP socket that connected.
constexpr unsigned int kReceiveTimeoutMs = 500;
// The plain connect is called by owners that reconnect in a loop; without a bound it would hang
// for the system's SYN retry time (minutes) on a peer that never answers.
constexpr int kPlainConnectLimitMs = 3000;
// A send gives up when the peer has taken nothing for this long.
constexpr int kSendStallLimitMs = 3000;
// The UDP receive thread waits this long for a datagram before it looks at its stop request.
constexpr int kUdpThreadPollMs = 50;

// A negative length would become a huge size_t. It is refused with the invalid-argument error set,
// so SendFailed reports that code.
bool ValidLength(int length) {
    if (length >= 0) return true;
    platform::SetLastError(platform::kErrorInvalidArgument);
    return false;
}

}  // namespace

// The receive callback is stored only after Connect returns, and only a TCP link that came up gets
// a thread. Connect sets tcpPort_ to the same port, so a tcpPort of 0 starts no thread.
SocketClient::SocketClient(unsigned int connectTimeout, unsigned char* const address, unsigned int tcpPort,
                           SocketReceiveCallback receiveCallback, SocketStatusCallback statusCallback,
                           void* context)
    : tcpPort_(tcpPort), udpPort_(0), statusCallback_(statusCallback), context_(context) {
    Connect(connectTimeout, address, tcpPort);
    this->receiveCallback_ = receiveCallback;
    if (receiveCallback && this->tcpPort_ != 0 && IsTCPReady()) StartReceiveThreads(true, false);
}

// Each link gets a thread only if its port is non-zero and it is ready. If the TCP socket cannot
// be created, Connect returns before it touches UDP, so neither thread starts.
SocketClient::SocketClient(unsigned char* const address, unsigned int tcpPort, unsigned int udpPort,
                           SocketReceiveCallback receiveCallback, SocketStatusCallback statusCallback,
                           void* context)
    : tcpPort_(tcpPort), udpPort_(udpPort), statusCallback_(statusCallback), context_(context) {
    Connect(address, tcpPort, udpPort);
    this->receiveCallback_ = receiveCallback;
    if (receiveCallback) {
        StartReceiveThreads(this->tcpPort_ != 0 && IsTCPReady(), this->udpPort_ != 0 && IsUDPReady());
    }
}

SocketClient::SocketClient(unsigned char* const address, unsigned int port,
                           SocketReceiveCallback receiveCallback, SocketStatusCallback statusCallback,
                           void* context)
    : tcpPort_(port), udpPort_(port), statusCallback_(statusCallback), context_(context) {
    Connect(address, port, port);
    this->receiveCallback_ = receiveCallback;
  // Unlike the two-port constructor, the threads do not wait for a ready link: they stay idle
  // until the owner connects the client anew.
    if (receiveCallback && port != 0) StartReceiveThreads(true, true);
}

// Each thread is deleted and its pointer nulled here, so the StopThreads inside Disconnect finds
// nothing left to stop. Disconnect then closes the sockets and calls platform::Cleanup.
SocketClient::~SocketClient() {
    if (tcpReceiveThread_) {
        if (tcpReceiveThread_->IsThreadActive()) tcpReceiveThread_->Terminate(true, 1000);
        delete tcpReceiveThread_;
        tcpReceiveThread_ = nullptr;
    }
    if (udpReceiveThread_) {
        if (udpReceiveThread_->IsThreadActive()) {
            udpReceiveThread_->Terminate(true, 5000);
            udpReceiveThread_->Join(1000);
        }
        delete udpReceiveThread_;
        udpReceiveThread_ = nullptr;
    }
    Disconnect();
}

// Each thread gets this object as its data and runs its loop until its exit event is signalled.
void SocketClient::StartReceiveThreads(bool tcp, bool udp) {
    if (tcp) {
        tcpReceiveThread_ = new CThread(&NetworkTCPReceiveThreadFnc, this, false, nullptr, &kTcpThreadName);
        tcpReceiveThread_->Start();
    }
    if (udp) {
        udpReceiveThread_ = new CThread(&NetworkUDPReceiveThreadFnc, this, false, nullptr, &kUdpThreadName);
        udpReceiveThread_->Start();
    }
}

// The connect is started non-blocking so the wait can be bounded by timeoutSeconds. Only a
// connected socket is switched back to blocking, with no-delay and the receive time-out. This
// overload leaves udpPort_ and the UDP socket unchanged.
void SocketClient::Connect(unsigned int timeoutSeconds, unsigned char* const address, unsigned int port) {
    if (!platform::Startup()) ReportWithError("Socket initialization error");
  // A second connect replaces the link; the old socket must not stay open behind it.
    CloseTcpSocket();
    tcpPort_ = port;
    tcpSocket_ = platform::OpenStream();
    if (tcpSocket_ == kInvalidSocket) {
        SetTCPReady(false);
        ReportWithError("Cannot create TCP socket");
        return;
    }
    platform::SetBlocking(tcpSocket_, false);
    peerAddress_ = platform::MakeAddress(address, static_cast<std::uint16_t>(port));

    bool connected = false;
    switch (platform::StartConnect(tcpSocket_, peerAddress_)) {
        case platform::ConnectStart::kConnected: connected = true; break;
        case platform::ConnectStart::kFailed:
            Report("Connect Error");
            SetTCPReady(false);
            break;
        case platform::ConnectStart::kPending: {
            Report("Connect() returned WSAEWOULDBLOCK. Need to Wait..");
            // Seconds become milliseconds without overflow: 5 gives 5000 ms, while 3,000,000
            // exceeds INT_MAX / 1000 (2,147,483) and is clamped to INT_MAX.
            const unsigned int limitMs = timeoutSeconds > INT_MAX / 1000 ? INT_MAX : timeoutSeconds * 1000;
            switch (platform::WaitConnected(tcpSocket_, static_cast<int>(limitMs))) {
                case platform::WaitOutcome::kReady: connected = true; break;
                case platform::WaitOutcome::kTimeout:
                    Report("Connect Timeout");
          // The socket is not connected, so the link must not look usable.
                    SetTCPReady(false);
                    break;
                case platform::WaitOutcome::kFailed:
                    Report("Select() Error");
                    SetTCPReady(false);
                    break;
            }
            break;
        }
    }
    if (connected) {
        Report("Connected");
        SetTCPReady(true);
        platform::SetBlocking(tcpSocket_, true);
        platform::SetNoDelay(tcpSocket_);
        platform::SetReceiveTimeout(tcpSocket_, kReceiveTimeoutMs);
        return;
    }
    // The connect error is kept across SetBlocking, so a later LastError call reports why the
    // connect failed, not any error from SetBlocking.
    const int error = platform::LastError();
    platform::SetBlocking(tcpSocket_, true);
    platform::SetLastError(error);
}

// The TCP connect is bounded by kPlainConnectLimitMs. Unlike the timed overload, the connected
// socket ends up non-blocking. A TCP failure returns before UDP is tried. A port of 0 leaves that
// link's socket and flag as they were.
void SocketClient::Connect(unsigned char* const address, unsigned int tcpPort, unsigned int udpPort) {
    if (!platform::Startup()) ReportWithError("Socket initialization error");
    this->tcpPort_ = tcpPort;
    this->udpPort_ = udpPort;
    if (tcpPort != 0) {
        CloseTcpSocket();
        tcpSocket_ = platform::OpenStream();
        if (tcpSocket_ == kInvalidSocket) {
            SetTCPReady(false);
            ReportWithError("Cannot create TCP socket");
            return;
        }
        peerAddress_ = platform::MakeAddress(address, static_cast<std::uint16_t>(tcpPort));
        if (!platform::ConnectWithin(tcpSocket_, peerAddress_, kPlainConnectLimitMs)) {
            SetTCPReady(false);
            ReportWithError("Cannot create TCP connection");
            return;
        }
        platform::SetNoDelay(tcpSocket_);
        platform::SetReceiveTimeout(tcpSocket_, kReceiveTimeoutMs);
        platform::SetBlocking(tcpSocket_, false);
        SetTCPReady(true);
    }
    if (udpPort != 0) {
        CloseUdpSocket();
        udpSocket_ = platform::OpenDatagram();
        if (udpSocket_ == kInvalidSocket) {
            SetUDPReady(false);
            ReportWithError("Cannot create UDP socket");
            return;
        }
    // The datagrams go to the address the caller gave; a reverse name lookup could find another
    // host, or none (0.0.0.0 is this host here).
        peerAddress_ = platform::MakeAddress(address, static_cast<std::uint16_t>(udpPort));
        // Only kConnected counts. A pending or failed start leaves the UDP link not ready.
        if (platform::StartConnect(udpSocket_, peerAddress_) == platform::ConnectStart::kConnected) {
            udpReady_ = true;
        } else {
            udpReady_ = false;
            ReportWithError("Cannot create UDP connection");
        }
    }
}

void SocketClient::CloseTcpSocket() { platform::Close(tcpSocket_); }

void SocketClient::CloseUdpSocket() { platform::Close(udpSocket_); }

void SocketClient::Disconnect() {
  // The receive threads read the sockets, so they end before the sockets close; otherwise they
  // would read descriptor numbers that the system hands out again at once.
    StopThreads();
    // The flags drop first, so sends and receives return at once. Zeroing the ports then marks
    // both links as absent.
    SetTCPReady(false);
    SetUDPReady(false);
    if (tcpPort_ != 0 || tcpSocket_ != kInvalidSocket) {
        CloseTcpSocket();
        tcpPort_ = 0;
    }
    if (udpPort_ != 0 || udpSocket_ != kInvalidSocket) {
        CloseUdpSocket();
        udpPort_ = 0;
    }
    // Cleanup runs on every Disconnect, which the destructor also calls.
    platform::Cleanup();
}

void SocketClient::StopThreads() {
  // Every thread that exists is stopped, also after the ports were set to 0. A thread does not
  // stop itself (a callback may call this); its owner's destructor does that.
    CThread* const caller = CThread::GetCurrent();
    // The loop walks the addresses of the two members, so deleting a thread also nulls the member
    // itself.
    for (CThread** thread : {&tcpReceiveThread_, &udpReceiveThread_}) {
        if (!*thread || *thread == caller) continue;
        if ((*thread)->IsThreadActive()) {
            (*thread)->Terminate(true, 5000);
            (*thread)->Join(1000);
        }
        delete *thread;
        *thread = nullptr;
    }
}

// The socket error is saved around Report because the status callback may overwrite it.
// GetLastError then reports it. Clearing the flag makes every later send on that link return false
// until a reconnect.
bool SocketClient::SendFailed(const char* text, std::atomic<bool>& ready) {
    const int error = platform::LastError();
    Report(text);
    platform::SetLastError(error);
    GetLastError();
    ready = false;
    return false;
}

bool SocketClient::TCPSend(unsigned char* data, int length) {
    // The atomic flag is read without the lock; a link that is not ready fails silently, with no
    // report.
    if (!tcpReady) return false;
  // A send that stopped half-way would leave a cut block in the stream, so the whole block goes
  // out or the link is given up.
    if (!ValidLength(length) ||
        !platform::SendAll(tcpSocket_, data, static_cast<std::size_t>(length), kSendStallLimitMs))
        return SendFailed("Cannot send TCP data", tcpReady);
    return true;
}

// A datagram goes out whole or not at all, so any count other than length counts as a failure.
bool SocketClient::UDPSend(unsigned char* data, int length) {
    if (!udpReady_) return false;
    if (!ValidLength(length) ||
        platform::SendDatagram(udpSocket_, data, static_cast<std::size_t>(length)) != length)
        return SendFailed("Cannot send UDP data", udpReady_);
    return true;
}

bool SocketClient::Send(unsigned char* data, int length, ENetworkChannel channel) {
    switch (channel) {
        case eChannelTCP: return TCPSend(data, length);
        case eChannelUDP: return UDPSend(data, length);
        // The second link is tried only when the first returned false, including when it was not
        // ready. If TCP succeeds, UDP is never used.
        case eChannelTCPFirst: return TCPSend(data, length) || UDPSend(data, length);
        case eChannelUDPFirst: return UDPSend(data, length) || TCPSend(data, length);
        // Both links are always tried. The result is true only when both succeed: if TCP fails and
        // UDP succeeds, the data did go out but the result is false.
        case eChannelBoth: {
            const bool tcp = TCPSend(data, length);
            const bool udp = UDPSend(data, length);
            return tcp && udp;
        }
    }
    // Reached only for a channel value outside the enum.
    return false;
}

int SocketClient::TCPReceiveMessage(unsigned char* buffer, unsigned int size) {
    if (!tcpReady || size == 0) return 0;
    if (platform::WaitReadable(tcpSocket_, kTcpPollMs) != 1) return 0;
    // The size is clamped to INT_MAX so the count fits the int result. Any value other than
    // nothing or closed, an error included, is returned as the count.
    const long n = platform::Receive(tcpSocket_, buffer, size > INT_MAX ? INT_MAX : size);
    if (n == platform::kReceiveNothing) return 0;
    if (n == platform::kReceiveClosed) {
    // The peer has closed: the link is gone, which "nothing arrived" would hide.
        SetTCPReady(false);
        return 0;
    }
    return static_cast<int>(n);
}

int SocketClient::UDPReceiveMessage(unsigned char* buffer, unsigned int size) {
    return ReceiveDatagramWithin(buffer, size, -1);
}

// With a negative time the call blocks in ReceiveDatagram and tries again until a datagram
// arrives. With a time of 0 or more it makes one bounded wait and one attempt, returning 0 on no
// data.
int SocketClient::ReceiveDatagramWithin(unsigned char* buffer, unsigned int size, int milliseconds) {
    if (!udpReady_) return 0;
    for (;;) {
        if (milliseconds >= 0 && platform::WaitReadable(udpSocket_, milliseconds) != 1) return 0;
        const long n = platform::ReceiveDatagram(udpSocket_, buffer, size > INT_MAX ? INT_MAX : size);
        if (n != platform::kReceiveNothing) return static_cast<int>(n);
        if (milliseconds >= 0) return 0;
    }
}

int SocketClient::CanReceive(const std::atomic<bool>& ready, nuvo_net::SocketHandle socket,
                             int milliseconds) {
    if (!ready) return 0;
    // A time of 0 or less becomes -1, which the header describes as no limit.
    return platform::WaitReadable(socket, milliseconds <= 0 ? -1 : milliseconds) == 1 ? 1 : 0;
}

int SocketClient::TCPCanReceiveData(int milliseconds) {
    return CanReceive(tcpReady, tcpSocket_, milliseconds);
}

int SocketClient::UDPCanReceiveData(int milliseconds) {
    return CanReceive(udpReady_, udpSocket_, milliseconds);
}

// The setters and getters take lock_ even though the flags are atomic. TCPIsOK and UDPIsOK read
// the same flags without it.
bool SocketClient::IsTCPReady() {
    lock_.Lock();
    const bool ready = tcpReady;
    lock_.Unlock();
    return ready;
}

void SocketClient::SetTCPReady(bool ready) {
    lock_.Lock();
    tcpReady = ready;
    lock_.Unlock();
}

bool SocketClient::IsUDPReady() {
    lock_.Lock();
    const bool ready = udpReady_;
    lock_.Unlock();
    return ready;
}

void SocketClient::SetUDPReady(bool ready) {
    lock_.Lock();
    udpReady_ = ready;
    lock_.Unlock();
}

bool SocketClient::TCPIsOK() { return tcpReady; }

bool SocketClient::UDPIsOK() { return udpReady_; }

// Text longer than 255 bytes is cut by snprintf; the result goes out as an ordinary status text.
void SocketClient::GetLastError() {
    char text[256];
    std::snprintf(text, sizeof text, "WSAGetLastError=%d", platform::LastError());
    Report(text);
}

unsigned int SocketClient::GetHostIPAddr(unsigned char* address) { return platform::ReverseLookup(address); }

// The four chars are taken as address bytes in the order given, first to fourth.
unsigned int SocketClient::GetHostIPAddr(char first, char second, char third, char fourth) {
    const unsigned char address[4] = {static_cast<unsigned char>(first), static_cast<unsigned char>(second),
                                      static_cast<unsigned char>(third), static_cast<unsigned char>(fourth)};
    return platform::ReverseLookup(address);
}

// The callback takes a non-const char*, so it gets a copy: any write it makes never reaches the
// caller's text, string literals included.
void SocketClient::Report(const char* text) {
    if (!statusCallback_) return;
    std::string copy(text);
    statusCallback_(0, copy.data(), context_);
}

// The status callback may change the socket error, so it is saved before Report and restored for
// GetLastError.
void SocketClient::ReportWithError(const char* text) {
    const int error = platform::LastError();
    Report(text);
    platform::SetLastError(error);
    GetLastError();
}

// Bytes are drained while reads keep returning data and the link stays ready. The exit event is
// checked after each callback, so a stop request ends even a burst. Each callback gets at most
// 2048 bytes, so 5000 bytes take at least three callbacks. A negative read marks the link not
// ready. After that, TCPReceiveMessage returns 0 at once and the loop idles in 1 ms sleeps until
// it is stopped or the link is up again.
int SocketClient::NetworkTCPReceiveThreadFnc(CThreadInfo* info) {
    auto* self = static_cast<SocketClient*>(info->data);
    unsigned char buffer[kThreadBufferSize];
    while (!nuvo_base::ExitEventSignalled(info)) {
        int n = self->TCPReceiveMessage(buffer, sizeof buffer);
        while (n > 0 && self->IsTCPReady()) {
            if (self->receiveCallback_)
                self->receiveCallback_(static_cast<unsigned int>(n), buffer, self->context_);
            if (nuvo_base::ExitEventSignalled(info)) return 0;
            n = self->TCPReceiveMessage(buffer, sizeof buffer);
        }
        if (n < 0) self->SetTCPReady(false);
        CThread::Sleep(1);
    }
    return 0;
}

// After the bounded first wait, further datagrams are drained with a wait of 0. A negative result
// only ends the inner loop; unlike the TCP thread, it leaves udpReady_ set.
int SocketClient::NetworkUDPReceiveThreadFnc(CThreadInfo* info) {
    auto* self = static_cast<SocketClient*>(info->data);
    unsigned char buffer[kThreadBufferSize];
    while (!nuvo_base::ExitEventSignalled(info)) {
    // A bounded wait, so a stop request is seen without any datagram arriving.
        int n = self->ReceiveDatagramWithin(buffer, sizeof buffer, kUdpThreadPollMs);
        while (n > 0) {
            if (self->receiveCallback_)
                self->receiveCallback_(static_cast<unsigned int>(n), buffer, self->context_);
            if (nuvo_base::ExitEventSignalled(info)) return 0;
            n = self->ReceiveDatagramWithin(buffer, sizeof buffer, 0);
        }
        CThread::Sleep(1);
    }
    return 0;
}
