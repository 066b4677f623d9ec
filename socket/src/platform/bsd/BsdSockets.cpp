// The parts of NuvoNet's platform layer that are the same BSD-socket calls on every system.
#include "platform/bsd/BsdSockets.h"

namespace nuvo_net::platform {

namespace detail {

// The mode switch is left to the caller. A connect that fails at once has already had its error
// recorded by StartConnect. A pending one counts only when WaitConnected reports it ready within
// the limit; on time-out or failure, the error stays as WaitConnected set it.
bool ConnectNonBlocking(SocketHandle socket, const SocketAddressIPv4& peer, int milliseconds) {
    switch (StartConnect(socket, peer)) {
        case ConnectStart::kConnected: return true;
        case ConnectStart::kPending: return WaitConnected(socket, milliseconds) == WaitOutcome::kReady;
        case ConnectStart::kFailed: break;
    }
    return false;
}

}  // namespace detail

using detail::Fail;
using detail::Native;
using detail::ToSystem;

// The port is stored in network byte order and the four bytes are copied as given, most
// significant first, so ToSystem can copy both without converting. Port 8080 is kept as
// htons(8080).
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
    // A zero return means the connect finished at once. This can happen for a local peer even on a
    // non-blocking socket.
    if (::connect(Native(socket), reinterpret_cast<const sockaddr*>(&native), sizeof native) == 0)
        return ConnectStart::kConnected;
    // Whichever system number says "still running" is reported as would-block, so callers see one
    // code for a pending connect.
    if (detail::ConnectStillRunning(detail::LastSystemError())) {
        SetLastError(kErrorWouldBlock);
        return ConnectStart::kPending;
    }
    return Fail(ConnectStart::kFailed);
}

bool Bind(SocketHandle socket, const SocketAddressIPv4& local) {
    const sockaddr_in native = ToSystem(local);
    // Fail records the mapped system error and yields false, so `||` returns true only when bind
    // succeeded.
    return ::bind(Native(socket), reinterpret_cast<const sockaddr*>(&native), sizeof native) == 0 ||
           Fail(false);
}

bool Listen(SocketHandle socket, int backlog) {
    return ::listen(Native(socket), backlog) == 0 || Fail(false);
}

std::uint16_t LocalPort(SocketHandle socket) {
    sockaddr_in native{};
    detail::AddressLength length = sizeof native;
    // Zero doubles as the failure value, with the error recorded.
    if (::getsockname(Native(socket), reinterpret_cast<sockaddr*>(&native), &length) != 0) return Fail(0);
    return ntohs(native.sin_port);
}

std::uint32_t ReverseLookup(const unsigned char address[4]) {
    const sockaddr_in native = ToSystem(MakeAddress(address, 0));
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes the lookup fail when the address has no name, so an unnamed address gives
    // 0 rather than its numeric form.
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
