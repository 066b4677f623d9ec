// The adapter family options of ketrionflash-cli: the same words as the CAN tools, and the
// combinations only the update tool has to refuse.
#include <gtest/gtest.h>

#include "CliOptions.h"

namespace ketrion::cli {
namespace {

using nuvaro::tools::Family;
using nuvaro::tools::GatewayEndpoint;

// Without --family the family is FENTRA; family names are read without regard to case, and one
// LORNEX adapter or one --address/--port gateway stays on the single-device path.
TEST(FamilyOptions, PickTheFamilyAndItsAdapters) {
    auto fentra = ParseCommandLine({"a.hex"});
    ASSERT_TRUE(fentra.options);
    EXPECT_EQ(fentra.options->family, Family::kFentra);

    auto lornex = ParseCommandLine({"--family", "LORNEX", "--variant=2", "a.hex"});
    ASSERT_TRUE(lornex.options) << lornex.error;
    EXPECT_EQ(lornex.options->family, Family::kLornex);
    EXPECT_EQ(lornex.options->lornexVariant, 2u);
    EXPECT_FALSE(lornex.options->Parallel());

    // --address and --port together give one GatewayEndpoint, {10, 0, 0, 7} with port 4001;
    // --address without --port is refused in the cases below.
    auto one = ParseCommandLine({"--family", "galdir", "--address", "10.0.0.7", "--port", "4001", "a.hex"});
    ASSERT_TRUE(one.options) << one.error;
    EXPECT_EQ(one.options->gateways, (std::vector<GatewayEndpoint>{{{10, 0, 0, 7}, 4001}}));
    EXPECT_FALSE(one.options->Parallel());

    // --galdir alone implies the family; repeated, it flashes several devices.
    auto several = ParseCommandLine({"--galdir", "10.0.0.7:4001", "--galdir=10.0.0.8:4001", "a.hex"});
    // Two --galdir endpoints, one in the "=" form, set the family to GALDIR and make the run
    // parallel, each endpoint kept in order as its four address bytes and its port.
    ASSERT_TRUE(several.options) << several.error;
    EXPECT_EQ(several.options->family, Family::kGaldir);
    EXPECT_EQ(several.options->gateways,
              (std::vector<GatewayEndpoint>{{{10, 0, 0, 7}, 4001}, {{10, 0, 0, 8}, 4001}}));
    EXPECT_TRUE(several.options->Parallel());

    // A simulated GALDIR run takes its device count from --simulate and leaves gateways empty.
    auto simulated = ParseCommandLine({"--family", "galdir", "--simulate", "4", "a.hex"});
    ASSERT_TRUE(simulated.options) << simulated.error;
    EXPECT_EQ(simulated.options->simulateDevices, 4u);
    EXPECT_TRUE(simulated.options->gateways.empty());
}

// Each case must be refused with its mention in the error; --variant 4 is refused as not a LORNEX
// variant even when --family lornex follows it, and a --galdir endpoint needs a port, with 70000
// refused as above the largest TCP port, 65535.
TEST(FamilyOptions, RefusedWithTheToolsWordsOrTheirOwn) {
    const struct {
        std::vector<std::string> args;
        const char* mention;
    } cases[] = {
        // The CAN tools' texts.
        {{"--family", "ixxat", "a.hex"}, "is not one of"},
        {{"--variant", "4", "--family", "lornex", "a.hex"}, "not a LORNEX variant"},
        {{"--family", "galdir", "--address", "1.2.3", "--port", "1", "a.hex"}, "not an IPv4 address"},
        {{"--family", "galdir", "--address", "1.2.3.4", "--port", "0", "a.hex"}, "not a TCP port"},
        {{"--variant", "1", "a.hex"}, "--variant belongs to LORNEX"},
        {{"--family", "lornex", "--serial", "S", "a.hex"}, "choose a FENTRA adapter"},
        {{"--address", "1.2.3.4", "--port", "5", "a.hex"}, "belong to GALDIR"},
        // The update tool's own.
        {{"--family", "brivel", "a.hex"}, "fentra, galdir or lornex"},
        {{"--family", "galdir", "a.hex"}, "GALDIR needs --galdir"},
        {{"--family", "galdir", "--address", "1.2.3.4", "a.hex"}, "GALDIR needs"},
        {{"--galdir", "1.2.3.4", "a.hex"}, "not a gateway ADDRESS:PORT"},
        {{"--galdir", "1.2.3.4:70000", "a.hex"}, "not a gateway ADDRESS:PORT"},
        {{"--galdir", "1.2.3.4:5", "--galdir", "1.2.3.4:5", "a.hex"}, "given twice"},
        {{"--family", "fentra", "--galdir", "1.2.3.4:5", "a.hex"}, "--galdir belongs to GALDIR"},
        {{"--galdir", "1.2.3.4:5", "--address", "1.2.3.4", "--port", "6", "a.hex"}, "exclude each other"},
        {{"--galdir", "1.2.3.4:5", "--simulate", "a.hex"}, "makes its own gateways"},
        {{"--family", "galdir", "--all", "--simulate", "a.hex"}, "FENTRA adapters only"},
        {{"--family", "lornex", "--simulate", "2", "a.hex"}, "one adapter per process"},
        {{"--list", "--family", "lornex", "a.hex"}, "--family belongs to an update run"},
    };
    // The mention is printed on failure so a failing case can be told apart from the others in the
    // output.
    for (const auto& c : cases) {
        const auto r = ParseCommandLine(c.args);
        EXPECT_FALSE(r.options) << c.mention;
        EXPECT_NE(r.error.find(c.mention), std::string::npos) << c.mention << ": " << r.error;
    }
}

}  // namespace
}  // namespace ketrion::cli
