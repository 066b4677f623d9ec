// Command line of nuvaro-sim: what it accepts, and a reason for what not.
#include <gtest/gtest.h>

#include "SimCommand.h"

namespace nuvaro::tools {
namespace {

// Values come as the next word or after '='; each --faults adds its text in order, and -t seconds
// are stored as milliseconds (60 gives 60000). With no arguments: one gateway, the ketrion
// partner, port 0 and no time limit.
TEST(SimCommandLine, ReadsGatewaysPartnerAndFaults) {
    const auto p = ParseSimCommandLine({"-n", "4", "--partner=traffic", "--port", "40000", "--faults",
                                        "2:mute", "--faults=delay=5", "-t", "60", "--ports-file", "p.txt"});
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->gateways, 4u);
    EXPECT_EQ(p.options->partner, SimPartner::kTraffic);
    EXPECT_EQ(p.options->firstPort, 40000);
    EXPECT_EQ(p.options->faultTexts, (std::vector<std::string>{"2:mute", "delay=5"}));
    EXPECT_EQ(p.options->timeLimitMs, 60000u);
    EXPECT_EQ(p.options->portsFile, "p.txt");

    const auto defaults = ParseSimCommandLine({});
    ASSERT_TRUE(defaults.options);
    EXPECT_EQ(defaults.options->gateways, 1u);
    EXPECT_EQ(defaults.options->partner, SimPartner::kKetrion);
    EXPECT_EQ(defaults.options->firstPort, 0);
    EXPECT_FALSE(defaults.options->timeLimitMs);
}

// Reasons are matched as substrings. Gateways must be 1 to 64; port 65535 is refused here only
// paired with -n 2, the reason naming a port above 65535.
TEST(SimCommandLine, RefusesMistakesWithAReason) {
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"-n", "0"}, "number of gateways (1-64)"},
        {{"--gateways", "65"}, "number of gateways (1-64)"},
        {{"--partner", "ixxat"}, "not ketrion or traffic"},
        {{"--port", "0"}, "not a TCP port"},
        {{"--port", "65535", "-n", "2"}, "above 65535"},
        {{"--faults"}, "needs a value"},
        {{"--time-limit", "soon"}, "not a number of seconds"},
        {{"--frobnicate"}, "unknown option"},
    };
    for (const auto& c : cases) {
        const auto p = ParseSimCommandLine(c.args);
        EXPECT_FALSE(p.options) << c.reason;
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.reason << ": " << p.error;
    }
}

}  // namespace
}  // namespace nuvaro::tools
