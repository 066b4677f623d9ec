// Command lines of nuvaro-dump and nuvaro-send: what they accept, and a reason for what not.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "DumpCommand.h"
#include "SendCommand.h"

namespace nuvaro::tools {
namespace {

// Splits on whitespace with no quoting, so an empty line gives no arguments and no value can hold
// a space.
std::vector<std::string> Split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// -t 2.5 becomes 2500 ms. -f and --filter both add entries: 0x123 from -f still passes beside the
// --filter entry. The CANMsg sets only Id11, so it is a standard frame.
TEST(DumpCommandLine, ReadsAdapterAndDumpOptions) {
    const auto p =
        ParseDumpCommandLine(Split("--family FENTRA --bitrate 500 --serial FT123 -n 10 -t 2.5 -f 123 "
                                   "--filter 18FF0000:1FFF0000 --name vcan3"));
    ASSERT_TRUE(p.options) << p.error;
    const DumpOptions& o = *p.options;
    EXPECT_EQ(o.adapter.family, Family::kFentra);
    EXPECT_EQ(o.adapter.kbit, 500);
    EXPECT_EQ(o.adapter.serial, "FT123");
    EXPECT_EQ(o.count, 10u);
    EXPECT_EQ(o.timeLimitMs, 2500u);
    EXPECT_EQ(o.adapter.interfaceName, "vcan3");
    CANMsg std123{};
    std123.Id11 = 0x123;
    EXPECT_TRUE(o.filter.Passes(std123));
    std123.Id11 = 0x124;
    EXPECT_FALSE(o.filter.Passes(std123));

    // Defaults: FENTRA at 250 kbit, and no simulation unless asked for.
    const auto defaults = ParseDumpCommandLine({});
    ASSERT_TRUE(defaults.options);
    EXPECT_EQ(defaults.options->adapter.family, Family::kFentra);
    EXPECT_EQ(defaults.options->adapter.kbit, 250);
    EXPECT_FALSE(defaults.options->adapter.simulate);  // never without asking
    // --help alone parses, with help set.
    EXPECT_TRUE(ParseDumpCommandLine({"--help"}).options->help);

    // GALDIR takes an IPv4 address, kept as four bytes, and a TCP port.
    const auto galdir = ParseDumpCommandLine(Split("--family galdir --address 192.168.1.20 --port 4001"));
    ASSERT_TRUE(galdir.options) << galdir.error;
    EXPECT_EQ(galdir.options->adapter.address, (std::array<uint8_t, 4>{192, 168, 1, 20}));
    EXPECT_EQ(galdir.options->adapter.port, 4001u);
}

// Refused values, combinations and words: 800 kbit only for FENTRA, --serial with --device,
// --variant outside LORNEX, GALDIR without both address and port, --simulate-source without
// --simulate, and -t at zero, negative or 1.2345. A bare word such as "can0" counts as an unknown
// option.
TEST(DumpCommandLine, RefusesMistakesWithAReason) {
    const struct {
        const char* line;
        const char* reason;
    } cases[] = {
        {"--family ixxat", "not one of"},
        {"--bitrate 300", "not a rate"},
        {"--bitrate 800 --family brivel", "only to FENTRA"},
        {"--bitrate", "needs a value"},
        {"--serial A --device 1", "exclude each other"},
        {"--family brivel --serial A", "choose a FENTRA adapter"},
        {"--device 256", "device number"},
        {"--family lornex --variant 4", "LORNEX variant"},
        {"--variant 1", "belongs to LORNEX"},
        {"--family galdir --address 1.2.3.4", "needs --address and --port"},
        {"--family galdir --address 1.2.3 --port 9", "IPv4"},
        {"--family galdir --address 1.2.3.256 --port 9", "IPv4"},
        {"--family galdir --address 1.2.3.4 --port 0", "TCP port"},
        {"--port 5", "belong to GALDIR"},
        {"--family mosket", "only with --simulate"},
        {"-n 0", "frame count"},
        {"-n x", "frame count"},
        {"-t 0", "time in seconds"},
        {"-t 1.2345", "time in seconds"},
        {"-t -1", "time in seconds"},
        {"-f 800", "filter"},
        {"--simulate-source x.log", "needs --simulate"},
        {"--name bad/name", "--name"},
        {"--verbose", "unknown option"},
        {"can0", "unknown option"},
    };
    for (const auto& c : cases) {
        const auto p = ParseDumpCommandLine(Split(c.line));
        EXPECT_FALSE(p.options) << c.line;
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.line << " -> " << p.error;
    }
}

// Every option that takes a value also takes it after '=', and both forms mix; the later -n 3
// overrides --count=2 as separate words would.
TEST(ToolCommandLines, TakeAnOptionsValueAfterAnEqualsSign) {
    const auto dump = ParseDumpCommandLine(
        Split("--count=2 --time-limit=2.5 --filter=123 --family=galdir --address=10.0.0.7 --port=4001 "
              "--bitrate=500 --name=vcan0 -n 3"));
    ASSERT_TRUE(dump.options) << dump.error;
    EXPECT_EQ(dump.options->count, 3u);  // the later one wins, as with separate words
    EXPECT_EQ(dump.options->timeLimitMs, 2500u);
    EXPECT_EQ(dump.options->adapter.family, Family::kGaldir);
    EXPECT_EQ(dump.options->adapter.address, (std::array<uint8_t, 4>{10, 0, 0, 7}));
    EXPECT_EQ(dump.options->adapter.port, 4001u);
    EXPECT_EQ(dump.options->adapter.kbit, 500);
    EXPECT_EQ(dump.options->adapter.interfaceName, "vcan0");

    const auto sim = ParseDumpCommandLine(Split("--simulate --simulate-source=a=b.log --count=1"));
    ASSERT_TRUE(sim.options) << sim.error;
    // Only the first '=' splits, so the value keeps "a=b.log".
    EXPECT_EQ(sim.options->simulateSource, "a=b.log");  // only the first '=' splits

    const auto send = ParseSendCommandLine(Split("--gap=5 --family=brivel 123#00 124#01"));
    ASSERT_TRUE(send.options) << send.error;
    EXPECT_EQ(send.options->gapMs, 5u);
    EXPECT_EQ(send.options->frames.size(), 2u);
    const auto file = ParseSendCommandLine(Split("--file=x.log --no-timing"));
    ASSERT_TRUE(file.options) << file.error;
    EXPECT_EQ(file.options->logFile, "x.log");

    // An empty value after '=' counts as missing, options without a value refuse one after '=',
    // and an unknown option is named as written, '=' part included.
    const struct {
        bool dump;
        const char* line;
        const char* reason;
    } bad[] = {
        {true, "--count=", "--count needs a value"},
        {true, "--count=0", "frame count"},
        {true, "--simulate=yes", "--simulate takes no value"},
        {true, "--help=1", "--help takes no value"},
        {true, "--verbose=1", "unknown option '--verbose=1'"},
        {true, "--bitrate=300", "not a rate"},
        {false, "--no-timing=1 --file x.log", "--no-timing takes no value"},
        {false, "--file= 123#00", "--file needs a value"},
        {false, "--gap=x 123#00", "--gap"},
    };
    for (const auto& c : bad) {
        // Only the error text is checked here, for either tool.
        const std::string error =
            c.dump ? ParseDumpCommandLine(Split(c.line)).error : ParseSendCommandLine(Split(c.line)).error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << " -> " << error;
    }
}

// Frames are the non-option words, in any order among the options; an extended remote frame parses
// with Id29 and RTR set. --file reads a log instead, and --no-timing clears keepTiming.
TEST(SendCommandLine, ReadsFramesOrALog) {
    const auto frames = ParseSendCommandLine(Split("--family brivel 123#DEADBEEF 1ABCDEF0#R --gap 5"));
    ASSERT_TRUE(frames.options) << frames.error;
    ASSERT_EQ(frames.options->frames.size(), 2u);
    EXPECT_EQ(frames.options->frames[1].Id29, 0x1ABCDEF0u);
    EXPECT_EQ(frames.options->frames[1].RTR, 1);
    EXPECT_EQ(frames.options->gapMs, 5u);

    const auto log = ParseSendCommandLine(Split("--file x.log --no-timing"));
    ASSERT_TRUE(log.options) << log.error;
    EXPECT_EQ(log.options->logFile, "x.log");
    EXPECT_FALSE(log.options->keepTiming);

    // Frames and --file exclude each other and one is required; --gap belongs to command-line
    // frames, --no-timing to --file, a bad frame is quoted in the message, and an error frame is
    // refused as unsendable.
    const struct {
        const char* line;
        const char* reason;
    } cases[] = {
        {"", "either frames or --file"},
        {"123#00 --file x.log", "either frames or --file"},
        {"12#00", "frame '12#00'"},
        {"123#00 --gap x", "--gap"},
        {"--file x.log --gap 1", "for frames of the command line"},
        {"123#00 --no-timing", "for --file"},
        {"--file", "needs a value"},
        {"-x 123#00", "unknown option"},
        {"20000080#0000000000000000", "cannot be sent"},
    };
    for (const auto& c : cases) {
        const auto p = ParseSendCommandLine(Split(c.line));
        EXPECT_FALSE(p.options) << c.line;
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.line << " -> " << p.error;
    }
}

}  // namespace
}  // namespace nuvaro::tools
