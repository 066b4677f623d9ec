// What the tools tell a user about their output and a GALDIR adapter's connection: write errors
// apart from a closed pipe, socket errors by name, and driver texts without a retrying
// watchdog's repeats.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "CheckedOutput.h"
#include "GaldirLink.h"

namespace nuvaro::tools {
namespace {

TEST(ToolOutput, AClosedPipeEndsQuietlyAndOtherWriteErrorsFail) {
    const struct {
        bool good;
        int error;
        OutputEnd want;
    } cases[] = {
        {true, 0, OutputEnd::kOpen},
        {true, ENOSPC, OutputEnd::kOpen},  // a stale errno
        {false, EPIPE, OutputEnd::kReaderGone},
        {false, ENOSPC, OutputEnd::kFailed},
        {false, EIO, OutputEnd::kFailed},
        {false, 0, OutputEnd::kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.good) + " " + std::to_string(c.error));
        EXPECT_EQ(ClassifyWrite(c.good, c.error), c.want);
    }
    EXPECT_EQ(WriteErrorText(ENOSPC), std::string("write error: ") + std::strerror(ENOSPC));
    EXPECT_EQ(WriteErrorText(0), "write error");
}

TEST(ToolOutput, SocketErrorsAreNamedOnEverySystem) {
    const struct {
        const char* text;
        const char* reason;  // null: no socket error
    } cases[] = {
        {"WSAGetLastError=10061", "connection refused"},
        {"WSAGetLastError=10060", "no answer (connection timed out)"},
        {"WSAGetLastError=10065", "no route to host"},
        {"WSAGetLastError=12345", "socket error 12345"},
        {"WSAGetLastError=", nullptr},
        {"WSAGetLastError=10061x", nullptr},
        {"Cannot create TCP connection", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto code = SocketErrorCode(c.text);
        ASSERT_EQ(code.has_value(), c.reason != nullptr);
        if (code) {
            EXPECT_EQ(SocketErrorReason(*code), c.reason);
        }
    }
}

std::vector<std::string> Printed(GaldirTextFilter& filter, const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& t : texts) {
        if (auto shown = filter.Pass(t)) out.push_back(*shown);
    }
    return out;
}

TEST(ToolOutput, ARetryingWatchdogIsReportedOncePerOutage) {
    const std::vector<std::string> retry = {"Check counter > 10, connection lost.",
                                            "Cannot create TCP connection", "WSAGetLastError=10061",
                                            "Cannot create TCP connection", "WSAGetLastError=10061"};
    const std::vector<std::string> once = {"Check counter > 10, connection lost.",
                                           "Cannot create TCP connection", "connection refused"};
    GaldirTextFilter filter;
    for (int outage = 0; outage < 2; ++outage) {
        SCOPED_TRACE(outage);
        std::vector<std::string> texts;
        for (int cycle = 0; cycle < 5; ++cycle) texts.insert(texts.end(), retry.begin(), retry.end());
        EXPECT_EQ(Printed(filter, texts), once);
        // The adapter is heard again: its report is shown, and the next outage is news.
        EXPECT_EQ(Printed(filter, {"STATUS PACKET 7"}), std::vector<std::string>{"STATUS PACKET 7"});
    }
    // Other texts, losses above all, are never held back, also when they repeat.
    const std::vector<std::string> losses = {"GALDIR transmit queue: 3 frames older than 3000 ms dropped",
                                             "GALDIR receive queue full: frames lost",
                                             "GALDIR transmit queue: 3 frames older than 3000 ms dropped",
                                             "GALDIR receive queue full: frames lost"};
    EXPECT_EQ(Printed(filter, losses), losses);
}

}  // namespace
}  // namespace nuvaro::tools
