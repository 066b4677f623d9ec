// Helpers of the BSD socket interface that POSIX and Windows Sockets share. Each system's
// SocketsNative.h (found through the platform layer's own include path) supplies the few
// things that differ: handle type, address length type and the last error.
#pragma once

#include <cstring>

#include "SocketsNative.h"
#include "platform/Sockets.h"

namespace nuvo_net::platform::detail {

// Records the system error of the failed call as this thread's last error; returns `result` for
// brevity at the call sites.
template <typename T>
T Fail(T result) {
    SetLastError(MapSystemError(LastSystemError()));
    return result;
}

inline sockaddr_in ToSystem(const SocketAddressIPv4& address) {
    sockaddr_in native{};
    native.sin_family = AF_INET;
    native.sin_port = address.port;
    std::memcpy(&native.sin_addr, address.address, 4);
    return native;
}

inline SocketAddressIPv4 FromSystem(const sockaddr_in& native) {
    SocketAddressIPv4 address{};
    address.family = AF_INET;
    address.port = native.sin_port;
    std::memcpy(address.address, &native.sin_addr, 4);
    return address;
}

// Connects a socket already set non-blocking, waiting at most `milliseconds` for a pending
// connect; the socket's mode is the caller's to restore.
bool ConnectNonBlocking(SocketHandle socket, const SocketAddressIPv4& peer, int milliseconds);

}  // namespace nuvo_net::platform::detail
