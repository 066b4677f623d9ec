// The one table from the system's error numbers to the socket error codes that callers of this
// library compare ("WSAGetLastError=%d"), and the per-thread last error.
#include <cerrno>
#include <iterator>

#include "platform/Sockets.h"

namespace nuvo_net::platform {
namespace {

struct ErrorMapping {
    int system;
    int code;
};

// clang-format off
constexpr ErrorMapping kErrorTable[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},         {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},          {EWOULDBLOCK, 10035},    {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},   {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},  {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},   {ECONNRESET, 10054},
    {ENOBUFS, 10055},      {EISCONN, 10056},         {ENOTCONN, 10057},       {ESHUTDOWN, 10058},
    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},    {ENAMETOOLONG, 10063},   {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    // Writing to a connection the peer has closed: Windows reports a reset connection.
    {EPIPE, 10054},
};
// clang-format on

thread_local int lastError = 0;

}  // namespace

int MapSystemError(int systemError) {
  // EAGAIN and EWOULDBLOCK may be one number or two; both mean "would block".
    if (systemError == EAGAIN) return kErrorWouldBlock;
    for (const auto& entry : kErrorTable) {
        if (entry.system == systemError) return entry.code;
    }
    return systemError;
}

int LastError() { return lastError; }

void SetLastError(int code) { lastError = code; }

}  // namespace nuvo_net::platform
