// Windows Sockets' own codes are the ones callers compare: they pass through unchanged, and a
// failed call leaves the system's code as this thread's last error.
#include <gtest/gtest.h>

#include "../../NetTestSupport.h"

using namespace net_test;

TEST(SocketErrorCodes, SystemCodesPassThroughAndFailuresKeepThem) {
    for (const int code : {10035, 10036, 10040, 10048, 10054, 10060, 10061, 10065, 9999}) {
        EXPECT_EQ(platform::MapSystemError(code), code);
    }

    SocketHandle socket = platform::OpenStream();
    ASSERT_NE(socket, nuvo_net::kInvalidSocket);
    const unsigned int refusedPort = FreePort(false);
    EXPECT_FALSE(platform::ConnectWithin(
        socket, platform::MakeAddress(kLoopback, static_cast<std::uint16_t>(refusedPort)), 5000));
    EXPECT_EQ(platform::LastError(), platform::kErrorRefused);
    platform::Close(socket);

    EXPECT_EQ(platform::WaitReadable(socket, 0), -1) << "a closed socket cannot be waited for";
    EXPECT_EQ(platform::LastError(), 10038) << "WSAENOTSOCK";
}
