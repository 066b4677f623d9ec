// BSD sockets behind the platform interface of NuvoNet. Every send uses MSG_NOSIGNAL (a peer
// that has gone must not end the process) and every wait uses poll, which has no limit on
// descriptor numbers.
#include "platform/bsd/BsdSockets.h"

namespace nuvo_net::platform {
namespace {

using detail::Fail;
using detail::Native;
using detail::ToSystem;

// poll, started again after a signal.
int PollRetrying(pollfd* fds, nfds_t count, int milliseconds) {
    // Each restart waits the full time again, so signals can stretch the total wait beyond
    // `milliseconds`.
    for (;;) {
        const int result = ::poll(fds, count, milliseconds);
        if (result >= 0 || errno != EINTR) return result;
    }
}

// These errors make a receive report kReceiveNothing instead of kReceiveFailed.
bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// POSIX has no socket library to start, so start-up always succeeds and clean-up does nothing.
bool Startup() { return true; }

void Cleanup() {}

SocketHandle OpenStream() {
    // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started with exec.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? Fail(kInvalidSocket) : fd;
}

SocketHandle OpenDatagram() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? Fail(kInvalidSocket) : fd;
}

void Close(SocketHandle& socket) {
    if (socket == kInvalidSocket) return;
    ::close(Native(socket));
    // Reset so that closing the same handle again is a no-op.
    socket = kInvalidSocket;
}

void Shutdown(SocketHandle socket) {
    if (socket != kInvalidSocket) ::shutdown(Native(socket), SHUT_RDWR);
}

bool SetBlocking(SocketHandle socket, bool blocking) {
    const int flags = ::fcntl(Native(socket), F_GETFL, 0);
    if (flags < 0) return Fail(false);
    // The flags are written only when they change. A socket already in the wanted mode costs one
    // fcntl call.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (wanted != flags && ::fcntl(Native(socket), F_SETFL, wanted) < 0) return Fail(false);
    return true;
}

bool SetNoDelay(SocketHandle socket) {
    const int on = 1;
    // TCP_NODELAY sends small writes at once instead of holding them to merge with later ones.
    return ::setsockopt(Native(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 || Fail(false);
}

bool SetReceiveTimeout(SocketHandle socket, unsigned int milliseconds) {
    timeval limit{};
    // The milliseconds are split into seconds and microseconds: 2500 becomes 2 s and 500000 µs.
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    return ::setsockopt(Native(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 || Fail(false);
}

bool SetReuseAddress(SocketHandle socket) {
    const int on = 1;
    return ::setsockopt(Native(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 || Fail(false);
}

WaitOutcome WaitConnected(SocketHandle socket, int milliseconds) {
    pollfd entry{Native(socket), POLLOUT, 0};
    // A negative limit becomes 0, a single check without waiting. A pending connect shows as
    // writable once it ends.
    const int result = PollRetrying(&entry, 1, milliseconds < 0 ? 0 : milliseconds);
    if (result < 0) return Fail(WaitOutcome::kFailed);
    if (result == 0) {
        SetLastError(kErrorTimedOut);
        return WaitOutcome::kTimeout;
    }
  // A failed connect also shows as writable here; only SO_ERROR tells the two apart.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        return Fail(WaitOutcome::kFailed);
    if (error != 0) {
        SetLastError(MapSystemError(error));
        return WaitOutcome::kFailed;
    }
    // If SO_ERROR is clear but the socket is not writable, for example only hung up, the connect
    // is reported as refused.
    if ((entry.revents & POLLOUT) == 0) {
        SetLastError(MapSystemError(ECONNREFUSED));
        return WaitOutcome::kFailed;
    }
    return WaitOutcome::kReady;
}

bool ConnectWithin(SocketHandle socket, const SocketAddressIPv4& peer, int milliseconds) {
    // The original flags are read first, so one F_SETFL can restore them after the connect.
    const int flags = ::fcntl(Native(socket), F_GETFL, 0);
    if (flags < 0) return Fail(false);
    if (!SetBlocking(socket, false)) return false;
    const bool connected = detail::ConnectNonBlocking(socket, peer, milliseconds);
    // The connect's error is saved and set again after the restore, so the caller reads the
    // connect's error.
    const int error = LastError();
    ::fcntl(Native(socket), F_SETFL, flags);
    SetLastError(error);
    return connected;
}

SocketHandle Accept(SocketHandle listener) {
    for (;;) {
        // The peer's address is not asked for, and an interrupted accept is retried.
        const int fd = ::accept4(Native(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EINTR) return Fail(kInvalidSocket);
    }
}

int WaitReadable(SocketHandle socket, int milliseconds) {
    pollfd entry{Native(socket), POLLIN, 0};
    const int result = PollRetrying(&entry, 1, milliseconds < 0 ? -1 : milliseconds);
    if (result < 0) return Fail(-1);
    // A handle that is not open shows as POLLNVAL. It is reported as a failure with the bad-handle
    // code rather than as readable.
    if (result > 0 && (entry.revents & POLLNVAL)) {
        SetLastError(MapSystemError(EBADF));
        return -1;
    }
    return result > 0 ? 1 : 0;
}

int WaitAnyReadable(PollEntry* entries, std::size_t count, int milliseconds) {
    // More than 64 entries is rejected before any entry is changed.
    if (count > kMaxPollEntries) {
        SetLastError(kErrorInvalidArgument);
        return -1;
    }
    pollfd fds[kMaxPollEntries];
    for (std::size_t i = 0; i < count; ++i) fds[i] = pollfd{Native(entries[i].socket), POLLIN, 0};
    const int result = PollRetrying(fds, static_cast<nfds_t>(count), milliseconds < 0 ? -1 : milliseconds);
    if (result < 0) return Fail(-1);
    // Any event, including error or hang-up, marks an entry readable, so the caller's next read
    // collects the end of stream or the error.
    for (std::size_t i = 0; i < count; ++i) entries[i].readable = fds[i].revents != 0;
    return result;
}

long Receive(SocketHandle socket, void* buffer, std::size_t size, bool wait) {
    // MSG_DONTWAIT applies to this call only, so `wait` false never blocks, whatever the socket's
    // mode. A return of 0 is the peer's end of stream.
    const ssize_t n = ::recv(Native(socket), buffer, size, wait ? 0 : MSG_DONTWAIT);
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
    // recvmsg is used instead of recv because only its msg_flags reveals, through MSG_TRUNC, that
    // the datagram was longer than the buffer.
    const ssize_t n = ::recvmsg(Native(socket), &message, 0);
    if (n < 0) {
        const int error = errno;
        SetLastError(MapSystemError(error));
        return Transient(error) ? kReceiveNothing : kReceiveFailed;
    }
    // The sender is filled in even when the datagram is then rejected as too long.
    if (sender) {
        *sender = detail::FromSystem(from);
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
        // Each send is non-blocking, so a full send buffer ends in the poll below. The stall limit
        // restarts after every send that moves bytes. For example, 10000 bytes with 6000 taken at
        // once are followed by a wait of up to stallLimitMs for room for the other 4000.
        const ssize_t n = ::send(Native(socket), next, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            next += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Any other error fails at once; a closed peer's EPIPE is mapped to the reset-connection
        // code.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(false);
        pollfd entry{Native(socket), POLLOUT, 0};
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
        // Only an interrupted send is retried; any count that is sent is returned as it is.
        const ssize_t n = ::send(Native(socket), data, length, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return Fail(-1L);
    }
}

long SendDatagramTo(SocketHandle socket, const void* data, std::size_t length,
                    const SocketAddressIPv4& peer) {
    // The address is converted once, outside the retry loop.
    const sockaddr_in native = ToSystem(peer);
    for (;;) {
        const ssize_t n = ::sendto(Native(socket), data, length, MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&native), sizeof native);
        if (n >= 0) return static_cast<long>(n);
        if (errno != EINTR) return Fail(-1L);
    }
}

}  // namespace nuvo_net::platform
