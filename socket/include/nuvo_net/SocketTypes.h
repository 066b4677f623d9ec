// Types shared by the socket client and server: the two callbacks, the socket handle and the
// IPv4 address record. They are part of the classes' layout, so their sizes stay fixed.
#pragma once

#include <cstdint>

// Receives `length` bytes; `data` is valid only during the call.
typedef void (*SocketReceiveCallback)(unsigned int length, unsigned char* data, void* context);
// Receives a status or error text (always code 0); `text` is valid only during the call.
typedef void (*SocketStatusCallback)(unsigned int code, char* text, void* context);

namespace nuvo_net {

// Wide enough for a Winsock SOCKET as well as a POSIX descriptor.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// The IPv4 socket address as the socket interface lays it out: family, port in network order,
// the four address bytes in network order, zero fill.
struct SocketAddressIPv4 {
    std::uint16_t family;
    std::uint16_t port;
    std::uint8_t address[4];
    std::uint8_t zero[8];
};
static_assert(sizeof(SocketAddressIPv4) == 16);

}  // namespace nuvo_net
