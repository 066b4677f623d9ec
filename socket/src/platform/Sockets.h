// The platform layer of NuvoNet: the only code that calls the operating system's socket
// interface, declared here and implemented once per system in platform/<system>/ (posix/,
// win32/), with the BSD-socket calls they share in platform/bsd/.
// Errors are kept per thread as the codes the library's callers know (the Windows
// Sockets numbers), whatever the system's own numbers are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nuvo_net/SocketTypes.h"

namespace nuvo_net::platform {

// ---- error codes -----------------------------------------------------------------------------
inline constexpr int kErrorInvalidArgument = 10022;  // WSAEINVAL
inline constexpr int kErrorWouldBlock = 10035;       // WSAEWOULDBLOCK
inline constexpr int kErrorMessageSize = 10040;      // WSAEMSGSIZE
inline constexpr int kErrorTimedOut = 10060;         // WSAETIMEDOUT
inline constexpr int kErrorRefused = 10061;          // WSAECONNREFUSED

// The caller-visible code for a system error number; numbers without an entry pass through.
int MapSystemError(int systemError);
// This thread's last socket error, as a mapped code.
int LastError();
void SetLastError(int code);

// ---- start-up ---------------------------------------------------------------------------------
// Starts the system's socket interface where it has one, once for the process; the clean-up
// leaves it started, as other owners' sockets depend on it.
bool Startup();
void Cleanup();

// ---- sockets ----------------------------------------------------------------------------------
SocketHandle OpenStream();
SocketHandle OpenDatagram();
// Closes and sets the handle to kInvalidSocket; an invalid handle is left alone.
void Close(SocketHandle& socket);
// Ends both directions of a connection without closing the handle: the peer sees the end of
// the stream after what it was already sent, and this side's reads see it too.
void Shutdown(SocketHandle socket);

bool SetBlocking(SocketHandle socket, bool blocking);
bool SetNoDelay(SocketHandle socket);
bool SetReceiveTimeout(SocketHandle socket, unsigned int milliseconds);
bool SetReuseAddress(SocketHandle socket);

SocketAddressIPv4 MakeAddress(const unsigned char address[4], std::uint16_t port);
// The address any local interface, at `port`.
SocketAddressIPv4 MakeAnyAddress(std::uint16_t port);

enum class ConnectStart { kConnected, kPending, kFailed };
ConnectStart StartConnect(SocketHandle socket, const SocketAddressIPv4& peer);
enum class WaitOutcome { kReady, kTimeout, kFailed };
// Waits for a pending connect to finish; Failed carries the connect's own error.
WaitOutcome WaitConnected(SocketHandle socket, int milliseconds);
// A connect that gives up after `milliseconds` (time-out error); the socket's blocking mode is
// kept.
bool ConnectWithin(SocketHandle socket, const SocketAddressIPv4& peer, int milliseconds);

bool Bind(SocketHandle socket, const SocketAddressIPv4& local);
bool Listen(SocketHandle socket, int backlog);
SocketHandle Accept(SocketHandle listener);
std::uint16_t LocalPort(SocketHandle socket);

// 1 when a read would not block (data, end of stream or an error to collect), 0 on time-out,
// -1 on failure. A negative time-out waits without limit.
int WaitReadable(SocketHandle socket, int milliseconds);

struct PollEntry {
    SocketHandle socket;
    bool readable;
};
// The same for several sockets (at most kMaxPollEntries); the number that are readable, 0 on
// time-out, -1 on failure.
inline constexpr std::size_t kMaxPollEntries = 64;
int WaitAnyReadable(PollEntry* entries, std::size_t count, int milliseconds);

// Results of the receive calls besides a byte count.
inline constexpr long kReceiveClosed = 0;
inline constexpr long kReceiveFailed = -1;
inline constexpr long kReceiveNothing = -2;  // nothing waiting (would block, time-out, signal)

// One read of at most `size` bytes; with `wait` false it returns kReceiveNothing at once when no
// byte is waiting, whatever the socket's blocking mode.
long Receive(SocketHandle socket, void* buffer, std::size_t size, bool wait = true);
// One datagram; a datagram longer than `size` is consumed and reported as kReceiveFailed with
// the message-size error, never delivered cut. `sender`, when given, gets the sender's address.
long ReceiveDatagram(SocketHandle socket, void* buffer, std::size_t size,
                     SocketAddressIPv4* sender = nullptr);

// Sends the whole block, waiting for room as long as the peer keeps taking bytes; gives up
// when nothing could be sent for `stallLimitMs` (time-out error). Never raises a signal.
bool SendAll(SocketHandle socket, const void* data, std::size_t length, int stallLimitMs);
// One datagram on a connected socket, or to `peer`; the bytes sent or -1.
long SendDatagram(SocketHandle socket, const void* data, std::size_t length);
long SendDatagramTo(SocketHandle socket, const void* data, std::size_t length, const SocketAddressIPv4& peer);

// Reverse lookup of the four address bytes, then the first IPv4 address of the name found, in
// host byte order; 0 when nothing is found.
std::uint32_t ReverseLookup(const unsigned char address[4]);

}  // namespace nuvo_net::platform
