// The system's error numbers become the socket error codes callers compare.
#include <gtest/gtest.h>

#include <cerrno>

#include "../../NetTestSupport.h"

using namespace net_test;

// Each errno must map to its Windows Sockets number, and an unknown number such as 9999 passes
// through unchanged; ECONNRESET and EPIPE both map to 10054, EWOULDBLOCK and EAGAIN both to 10035.
TEST(SocketErrorCodes, CommonSystemErrorsMapToTheCallersCodes) {
    const struct {
        int system;
        int code;
    } cases[] = {
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},   {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051},
        {ECONNRESET, 10054},   {EPIPE, 10054},       {EADDRINUSE, 10048},   {EWOULDBLOCK, 10035},
        {EAGAIN, 10035},       {EINPROGRESS, 10036}, {EMSGSIZE, 10040},     {ENOTCONN, 10057},
        {EINVAL, 10022},       {EMFILE, 10024},      {ECONNABORTED, 10053}, {9999, 9999},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::MapSystemError(c.system), c.code) << "errno " << c.system;
}
