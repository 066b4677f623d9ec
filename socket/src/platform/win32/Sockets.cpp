// Windows Sockets 2 behind the platform interface of NuvoNet. Waits use select, which on Windows
// takes a list of sockets (up to FD_SETSIZE, 64) rather than a bit mask, and reports a failed
// non-blocking connect in its exception set. Windows raises no signal for a peer that has gone.
#include <climits>

#include "platform/bsd/BsdSockets.h"

static_assert(FD_SETSIZE >= nuvo_net::platform::kMaxPollEntries, "select must take every watched socket");

namespace nuvo_net::platform {
namespace {

using detail::Fail;
using detail::Native;

SocketHandle Handle(SOCKET socket) {
    return socket == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(socket);
}

// A select time-out; a negative number of milliseconds waits without limit (null).
timeval* ToTimeval(int milliseconds, timeval* storage) {
    if (milliseconds < 0) return nullptr;
    storage->tv_sec = milliseconds / 1000;
    storage->tv_usec = (milliseconds % 1000) * 1000;
    return storage;
}

// Sockets are inherited by child processes unless told otherwise, and a child holding one keeps
// a listening port or a connection alive after this process closed it.
void KeepFromChildren(SOCKET socket) {
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

SocketHandle Open(int type, int protocol) {
    const SOCKET socket =
        ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return Fail(kInvalidSocket);
    KeepFromChildren(socket);
    return Handle(socket);
}

bool Transient(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAETIMEDOUT; }

// One select on a single socket for reading or writing (with its exception set); the select result.
int SelectOne(SocketHandle socket, bool forWrite, int milliseconds, bool* exception = nullptr) {
    fd_set main_set;
    fd_set except_set;
    FD_ZERO(&main_set);
    FD_ZERO(&except_set);
    FD_SET(Native(socket), &main_set);
    FD_SET(Native(socket), &except_set);
    timeval limit{};
    const int result = ::select(0, forWrite ? nullptr : &main_set, forWrite ? &main_set : nullptr,
                                &except_set, ToTimeval(milliseconds, &limit));
    if (exception) *exception = result > 0 && FD_ISSET(Native(socket), &except_set);
    return result;
}

}  // namespace

// Winsock is started once for the process and stays started until it ends. The clean-up that
// ends the last start closes every socket of the process, those of other owners too, and a
// client cleans up once more than it starts when disconnected by hand before its destruction;
// a counted start would let one such client take down another's listener.
bool Startup() {
    static const int error = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (error != 0) {
        SetLastError(error);
        return false;
    }
    return true;
}

void Cleanup() {}

SocketHandle OpenStream() { return Open(SOCK_STREAM, IPPROTO_TCP); }

SocketHandle OpenDatagram() {
    const SocketHandle socket = Open(SOCK_DGRAM, IPPROTO_UDP);
    if (socket == kInvalidSocket) return socket;
  // Windows fails the next receive of an unconnected UDP socket after a datagram it sent met a
  // closed port; a server's socket must keep receiving from its other peers.
    BOOL report = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(Native(socket), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
               nullptr);
    return socket;
}

void Close(SocketHandle& socket) {
    if (socket == kInvalidSocket) return;
    ::closesocket(Native(socket));
    socket = kInvalidSocket;
}

void Shutdown(SocketHandle socket) {
    if (socket != kInvalidSocket) ::shutdown(Native(socket), SD_BOTH);
}

bool SetBlocking(SocketHandle socket, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(Native(socket), FIONBIO, &nonBlocking) == 0 || Fail(false);
}

bool SetNoDelay(SocketHandle socket) {
    const BOOL on = TRUE;
    return ::setsockopt(Native(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                        sizeof on) == 0 ||
           Fail(false);
}

bool SetReceiveTimeout(SocketHandle socket, unsigned int milliseconds) {
    const DWORD limit = milliseconds;  // Windows takes milliseconds here, not a timeval
    return ::setsockopt(Native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                        sizeof limit) == 0 ||
           Fail(false);
}

// On Windows SO_REUSEADDR would let a second socket bind a port that a live listener holds and
// take its connections; a listener there may rebind a port whose old connections linger in
// TIME_WAIT without it. Exclusive use keeps the port to this socket.
bool SetReuseAddress(SocketHandle socket) {
    const BOOL on = TRUE;
    return ::setsockopt(Native(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                        sizeof on) == 0 ||
           Fail(false);
}

WaitOutcome WaitConnected(SocketHandle socket, int milliseconds) {
    bool exception = false;
    const int result = SelectOne(socket, true, milliseconds < 0 ? 0 : milliseconds, &exception);
    if (result < 0) return Fail(WaitOutcome::kFailed);
    if (result == 0) {
        SetLastError(kErrorTimedOut);
        return WaitOutcome::kTimeout;
    }
  // A failed connect shows in the exception set; SO_ERROR holds the reason.
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(Native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return Fail(WaitOutcome::kFailed);
    if (error != 0 || exception) {
        SetLastError(error != 0 ? MapSystemError(error) : kErrorRefused);
        return WaitOutcome::kFailed;
    }
    return WaitOutcome::kReady;
}

// Windows cannot tell a socket's blocking mode, so the socket is left blocking afterwards, the
// mode every caller of this function has it in.
bool ConnectWithin(SocketHandle socket, const SocketAddressIPv4& peer, int milliseconds) {
    if (!SetBlocking(socket, false)) return false;
    const bool connected = detail::ConnectNonBlocking(socket, peer, milliseconds);
    const int error = LastError();
    SetBlocking(socket, true);
    SetLastError(error);
    return connected;
}

SocketHandle Accept(SocketHandle listener) {
    for (;;) {
        const SOCKET socket = ::accept(Native(listener), nullptr, nullptr);
        if (socket != INVALID_SOCKET) {
            KeepFromChildren(socket);
            return Handle(socket);
        }
        if (::WSAGetLastError() != WSAEINTR) return Fail(kInvalidSocket);
    }
}

int WaitReadable(SocketHandle socket, int milliseconds) {
    const int result = SelectOne(socket, false, milliseconds);
    if (result < 0) return Fail(-1);
    return result > 0 ? 1 : 0;
}

int WaitAnyReadable(PollEntry* entries, std::size_t count, int milliseconds) {
    if (count > kMaxPollEntries) {
        SetLastError(kErrorInvalidArgument);
        return -1;
    }
    fd_set readable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&failed);
    for (std::size_t i = 0; i < count; ++i) {
        FD_SET(Native(entries[i].socket), &readable);
        FD_SET(Native(entries[i].socket), &failed);
    }
    timeval limit{};
    int result = 0;
    if (count == 0) {
    // select refuses three empty sets on Windows; an empty watch is just a pause.
        ::Sleep(milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
    } else {
        result = ::select(0, &readable, nullptr, &failed, ToTimeval(milliseconds, &limit));
        if (result < 0) return Fail(-1);
    }
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const SOCKET socket = Native(entries[i].socket);
        entries[i].readable = FD_ISSET(socket, &readable) || FD_ISSET(socket, &failed);
        ready += entries[i].readable ? 1 : 0;
    }
    return ready;
}

long Receive(SocketHandle socket, void* buffer, std::size_t size, bool wait) {
  // No per-call "don't wait" flag on Windows: a socket that is not readable now is left alone.
    if (!wait) {
        const int ready = SelectOne(socket, false, 0);
        if (ready < 0) return Fail(kReceiveFailed);
        if (ready == 0) {
            SetLastError(kErrorWouldBlock);
            return kReceiveNothing;
        }
    }
    const int n = ::recv(Native(socket), static_cast<char*>(buffer),
                         size > INT_MAX ? INT_MAX : static_cast<int>(size), 0);
    if (n >= 0) return n;
    const int error = ::WSAGetLastError();
    SetLastError(MapSystemError(error));
    return Transient(error) ? kReceiveNothing : kReceiveFailed;
}

long ReceiveDatagram(SocketHandle socket, void* buffer, std::size_t size, SocketAddressIPv4* sender) {
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int n = ::recvfrom(Native(socket), static_cast<char*>(buffer),
                             size > INT_MAX ? INT_MAX : static_cast<int>(size), 0,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
        const int error = ::WSAGetLastError();
        SetLastError(MapSystemError(error));
    // A datagram longer than the buffer is consumed and fails with the message-size error.
        if (error == WSAEMSGSIZE) return kReceiveFailed;
        return Transient(error) ? kReceiveNothing : kReceiveFailed;
    }
    if (sender) {
        *sender = detail::FromSystem(from);
    }
    return n;
}

bool SendAll(SocketHandle socket, const void* data, std::size_t length, int stallLimitMs) {
  // A blocking socket would wait without limit in send; the send time-out bounds it, and a
  // non-blocking one waits for room in select.
    const DWORD stall = stallLimitMs < 0 ? 0 : static_cast<DWORD>(stallLimitMs);
    ::setsockopt(Native(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&stall),
                 sizeof stall);
    const auto* next = static_cast<const char*>(data);
    while (length > 0) {
        const int chunk = length > INT_MAX ? INT_MAX : static_cast<int>(length);
        const int n = ::send(Native(socket), next, chunk, 0);
        if (n > 0) {
            next += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        const int error = ::WSAGetLastError();
        if (n < 0 && error == WSAEINTR) continue;
        if (n < 0 && error == WSAETIMEDOUT) {
            SetLastError(kErrorTimedOut);
            return false;
        }
        if (n < 0 && error != WSAEWOULDBLOCK) return Fail(false);
        const int ready = SelectOne(socket, true, stallLimitMs);
        if (ready < 0) return Fail(false);
        if (ready == 0) {
            SetLastError(kErrorTimedOut);
            return false;
        }
    }
    return true;
}

long SendDatagram(SocketHandle socket, const void* data, std::size_t length) {
    if (length > INT_MAX) {
        SetLastError(kErrorMessageSize);
        return -1;
    }
    for (;;) {
        const int n = ::send(Native(socket), static_cast<const char*>(data), static_cast<int>(length), 0);
        if (n >= 0) return n;
        if (::WSAGetLastError() != WSAEINTR) return Fail(-1L);
    }
}

long SendDatagramTo(SocketHandle socket, const void* data, std::size_t length,
                    const SocketAddressIPv4& peer) {
    if (length > INT_MAX) {
        SetLastError(kErrorMessageSize);
        return -1;
    }
    const sockaddr_in native = detail::ToSystem(peer);
    for (;;) {
        const int n = ::sendto(Native(socket), static_cast<const char*>(data), static_cast<int>(length), 0,
                               reinterpret_cast<const sockaddr*>(&native), sizeof native);
        if (n >= 0) return n;
        if (::WSAGetLastError() != WSAEINTR) return Fail(-1L);
    }
}

}  // namespace nuvo_net::platform
