// What the shared BSD-socket code needs to know of POSIX sockets: the system headers, the
// descriptor type, the address length type and where a failed call leaves its error.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "nuvo_net/SocketTypes.h"

namespace nuvo_net::platform::detail {

using AddressLength = socklen_t;

inline int Native(SocketHandle socket) { return static_cast<int>(socket); }

inline int LastSystemError() { return errno; }

// A non-blocking connect that has started and not yet finished (or was cut by a signal and
// goes on in the background).
inline bool ConnectStillRunning(int error) { return error == EINPROGRESS || error == EINTR; }

}  // namespace nuvo_net::platform::detail
