// BSD sockets behind the platform interface of NuvoNet. Every send uses MSG_NOSIGNAL (a peer
// that has gone must not end the process) and every wait uses poll, which has no limit on
// descriptor numbers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Sockets.h"

namespace nuvo_net::platform {
namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

// Records errno as this thread's last error; returns `result` for brevity at the call sites.
template <typename T>
T Fail(T result) {
    SetLastError(MapSystemError(errno));
    return result;
}

sockaddr_in ToSystem(const SocketAddressIPv4& address) {
    sockaddr_in native{};
    native.sin_family = AF_INET;
    native.sin_port = address.port;
    std::memcpy(&native.sin_addr, address.address, 4);
    return native;
}

// poll, started again after a signal.
int PollRetrying(pollfd* fds, nfds_t count, int milliseconds) {
    for (;;) {
        const int result = ::poll(fds, count, milliseconds);
        if (result >= 0 || errno != EINTR) return result;
    }
}

bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

bool Startup() { return true; }

void Cleanup() {}

SocketHandle OpenStream() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? Fail(kInvalidSocket) : fd;
}

SocketHandle OpenDatagram() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? Fail(kInvalidSocket) : fd;
}

void Close(SocketHandle& socket) {
    if (socket == kInvalidSocket) return;
    ::close(Fd(socket));
    socket = kInvalidSocket;
}

bool SetBlocking(SocketHandle socket, bool blocking) {
    const int flags = ::fcntl(Fd(socket), F_GETFL, 0);
    if (flags < 0) return Fail(false);
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (wanted != flags && ::fcntl(Fd(socket), F_SETFL, wanted) < 0) return Fail(false);
    return true;
}

bool SetNoDelay(SocketHandle socket) {
    const int on = 1;
    return ::setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 || Fail(false);
}

bool SetReceiveTimeout(SocketHandle socket, unsigned int milliseconds) {
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    return ::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 || Fail(false);
}

bool SetReuseAddress(SocketHandle socket) {
    const int on = 1;
    return ::setsockopt(Fd(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 || Fail(false);
}

SocketAddressIPv4 MakeAddress(const unsigned char address[4], std::uint16_t port) {
    SocketAddressIPv4 result{};
    result.family = AF_INET;
    result.port = htons(port);
    std::memcpy(result.address, address, 4);
    return result;
}

SocketAddressIPv4 MakeAnyAddress(std::uint16_t port) {
    const unsigned char any[4] = {0, 0, 0, 0};
    return MakeAddress(any, port);
}

ConnectStart StartConnect(SocketHandle socket, const SocketAddressIPv4& peer) {
    const sockaddr_in native = ToSystem(peer);
    if (::connect(Fd(socket), reinterpret_cast<const sockaddr*>(&native), sizeof native) == 0)
        return ConnectStart::kConnected;
    if (errno == EINPROGRESS || errno == EINTR) {
        SetLastError(kErrorWouldBlock);
        return ConnectStart::kPending;
    }
    return Fail(ConnectStart::kFailed);
}

WaitOutcome WaitConnected(SocketHandle socket, int milliseconds) {
    pollfd entry{Fd(socket), POLLOUT, 0};
    const int result = PollRetrying(&entry, 1, milliseconds < 0 ? 0 : milliseconds);
    if (result < 0) return Fail(WaitOutcome::kFailed);
    if (result == 0) {
        SetLastError(kErrorTimedOut);
        return WaitOutcome::kTimeout;
    }
  // A failed connect also shows as writable here; only SO_ERROR tells the two apart.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        return Fail(WaitOutcome::kFailed);
    if (error != 0) {
        SetLastError(MapSystemError(error));
        return WaitOutcome::kFailed;
    }
    if ((entry.revents & POLLOUT) == 0) {
        SetLastError(MapSystemError(ECONNREFUSED));
        return WaitOutcome::kFailed;
    }
    return WaitOutcome::kReady;
}

bool ConnectWithin(SocketHandle socket, const SocketAddressIPv4& peer, int milliseconds) {
    const int flags = ::fcntl(Fd(socket), F_GETFL, 0);
    if (flags < 0) return Fail(false);
    if (!SetBlocking(socket, false)) return false;
    bool connected = false;
    switch (StartConnect(socket, peer)) {
        case ConnectStart::kConnected: connected = true; break;
        case ConnectStart::kPending:
            connected = WaitConnected(socket, milliseconds) == WaitOutcome::kReady;
            break;
        case ConnectStart::kFailed: break;
    }
    const int error = LastError();
    ::fcntl(Fd(socket), F_SETFL, flags);
    SetLastError(error);
    return connected;
}

bool Bind(SocketHandle socket, const SocketAddressIPv4& local) {
    const sockaddr_in native = ToSystem(local);
    return ::bind(Fd(socket), reinterpret_cast<const sockaddr*>(&native), sizeof native) == 0 || Fail(false);
}

bool Listen(SocketHandle socket, int backlog) { return ::listen(Fd(socket), backlog) == 0 || Fail(false); }

SocketHandle Accept(SocketHandle listener) {
    for (;;) {
        const int fd = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EINTR) return Fail(kInvalidSocket);
    }
}

std::uint16_t LocalPort(SocketHandle socket) {
    sockaddr_in native{};
    socklen_t length = sizeof native;
    if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&native), &length) < 0) return Fail(0);
    return ntohs(native.sin_port);
}

int WaitReadable(SocketHandle socket, int milliseconds) {
    pollfd entry{Fd(socket), POLLIN, 0};
    const int result = PollRetrying(&entry, 1, milliseconds < 0 ? -1 : milliseconds);
    if (result < 0) return Fail(-1);
    if (result > 0 && (entry.revents & POLLNVAL)) {
        SetLastError(MapSystemError(EBADF));
        return -1;
    }
    return result > 0 ? 1 : 0;
}

int WaitAnyReadable(PollEntry* entries, std::size_t count, int milliseconds) {
    if (count > kMaxPollEntries) {
        SetLastError(kErrorInvalidArgument);
        return -1;
    }
    pollfd fds[kMaxPollEntries];
    for (std::size_t i = 0; i < count; ++i) fds[i] = pollfd{Fd(entries[i].socket), POLLIN, 0};
    const int result = PollRetrying(fds, static_cast<nfds_t>(count), milliseconds < 0 ? -1 : milliseconds);
    if (result < 0) return Fail(-1);
    for (std::size_t i = 0; i < count; ++i) entries[i].readable = fds[i].revents != 0;
    return result;
}

long Receive(SocketHandle socket, void* buffer, std::size_t size, bool wait) {
    const ssize_t n = ::recv(Fd(socket), buffer, size, wait ? 0 : MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    const int error = errno;
    SetLastError(MapSystemError(error));
    return Transient(error) ? kReceiveNothing : kReceiveFailed;
}

long ReceiveDatagram(SocketHandle socket, void* buffer, std::size_t size, SocketAddressIPv4* sender) {
    iovec part{buffer, size};
    sockaddr_in from{};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(Fd(socket), &message, 0);
    if (n < 0) {
        const int error = errno;
        SetLastError(MapSystemError(error));
        return Transient(error) ? kReceiveNothing : kReceiveFailed;
    }
    if (sender) {
        *sender = SocketAddressIPv4{};
        sender->family = AF_INET;
        sender->port = from.sin_port;
        std::memcpy(sender->address, &from.sin_addr, 4);
    }
    if (message.msg_flags & MSG_TRUNC) {
        SetLastError(kErrorMessageSize);
        return kReceiveFailed;
    }
    return static_cast<long>(n);
}

bool SendAll(SocketHandle socket, const void* data, std::size_t length, int stallLimitMs) {
    const auto* next = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t n = ::send(Fd(socket), next, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            next += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(false);
        pollfd entry{Fd(socket), POLLOUT, 0};
        const int ready = PollRetrying(&entry, 1, stallLimitMs);
        if (ready < 0) return Fail(false);
        if (ready == 0) {
            SetLastError(kErrorTimedOut);
            return false;
        }
    }
    return true;
}

long SendDatagram(SocketHandle socket, const void* data, std::size_t length) {
    for (;;) {
        const ssize_t n = ::send(Fd(socket), data, length, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return Fail(-1L);
    }
}

long SendDatagramTo(SocketHandle socket, const void* data, std::size_t length,
                    const SocketAddressIPv4& peer) {
    const sockaddr_in native = ToSystem(peer);
    for (;;) {
        const ssize_t n = ::sendto(Fd(socket), data, length, MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&native), sizeof native);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return Fail(-1L);
    }
}

std::uint32_t ReverseLookup(const unsigned char address[4]) {
    const sockaddr_in native = ToSystem(MakeAddress(address, 0));
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&native), sizeof native, host, sizeof host, nullptr,
                      0, NI_NAMEREQD) != 0)
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return 0;
    const auto* first = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const std::uint32_t result = ntohl(first->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return result;
}

}  // namespace nuvo_net::platform
