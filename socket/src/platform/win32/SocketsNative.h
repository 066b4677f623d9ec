// What the shared BSD-socket code needs to know of Windows Sockets: the system headers, the
// socket type, the address length type and where a failed call leaves its error.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include "nuvo_net/SocketTypes.h"

namespace nuvo_net::platform::detail {

using AddressLength = int;

inline SOCKET Native(SocketHandle socket) { return static_cast<SOCKET>(socket); }

inline int LastSystemError() { return ::WSAGetLastError(); }

// Windows reports a non-blocking connect that has started as "would block".
inline bool ConnectStillRunning(int error) { return error == WSAEWOULDBLOCK; }

}  // namespace nuvo_net::platform::detail
