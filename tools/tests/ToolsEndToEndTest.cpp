// nuvaro-dump and nuvaro-send run as a user runs them, on a simulated bus: the dump of a traffic
// source matches what it sent, a dump replayed by nuvaro-send reaches the bus frame for frame,
// and every mistake ends with a message and its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CanLogLine.h"
#include "nuvarosim/SimGaldirAdapter.h"
#include "nuvarosim/VirtualCanBus.h"
#include "nuvo_test_support/ProgramRun.h"

namespace nuvaro::tools {
namespace {

using Result = nuvo::test_support::ProgramResult;

std::filesystem::path Scratch(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("nuvaro_tools_" + std::to_string(nuvo::test_support::ProcessId()) + "_" + name);
}

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Result RunTool(const std::string& program, const std::string& args) {
    return nuvo::test_support::RunProgram(program, args);
}

std::vector<LogRecord> Records(const std::string& text) {
    std::vector<LogRecord> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string error;
        auto r = ParseLogLine(line, error);
        EXPECT_TRUE(r) << "'" << line << "': " << error;
        if (r) out.push_back(*r);
    }
    return out;
}

std::vector<std::string> FrameTexts(const std::vector<LogRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(FormatFrame(r.frame));
    return out;
}

// The families the tools can simulate; GALDIR, whose simulated adapter is a TCP server, has test
// cases of its own, so that a system that cannot run it reliably can tell them apart.
const char* const kFamilies[] = {"fentra", "mosket", "lornex"};

void ExpectDumpOfSourceMatches(const char* family) {
    SCOPED_TRACE(family);
    const std::vector<std::string> sent = {
        "123#DEADBEEF", "1ABCDEF0#1122334455667788", "7FF#R", "00000001#R8", "000#", "1FFFFFFF#", "321#R2",
        "456#01"};
    // 20 ms apart: LORNEX's controller holds two frames until its 1 ms service pass takes them,
    // and a loaded (or sanitized) run may delay that pass by a few milliseconds.
    const auto source = Scratch(std::string(family) + "_source.log");
    {
        std::ofstream log(source);
        for (size_t i = 0; i < sent.size(); ++i)
            log << "(1700000000." << 100000 + 20000 * i << ") can9 " << sent[i] << "\n";
    }
    const auto before = std::chrono::system_clock::now();
    const Result r = RunTool(NUVARO_DUMP, std::string("--family ") + family +
                                              " --bitrate 500 --simulate --simulate-source " +
                                              source.string() + " -n 8 -t 20 --name vcan0");
    std::filesystem::remove(source);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto records = Records(r.out);
    EXPECT_EQ(FrameTexts(records), sent) << r.out;
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    for (const auto& rec : records) {
        EXPECT_EQ(rec.interface, "vcan0");
        EXPECT_GE(rec.seconds, since);  // stamped with the reception time
    }
}

void ExpectReplayReachesTheBus(const char* family) {
    SCOPED_TRACE(family);
    const std::string adapter = std::string("--family ") + family + " --bitrate 250 --simulate";
    const Result dump = RunTool(NUVARO_DUMP, adapter + " -n 24 -t 20");
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    const auto dumped = Records(dump.out);
    ASSERT_EQ(dumped.size(), 24u);
    const auto log = Scratch(std::string(family) + "_replay.log");
    std::ofstream(log) << dump.out;

    const Result send = RunTool(NUVARO_SEND, adapter + " --file " + log.string());
    EXPECT_EQ(send.exitCode, 0) << send.err;
    EXPECT_EQ(FrameTexts(Records(send.out)), FrameTexts(dumped));
    // Sent with the log's timing: not faster than the log took (generous: 90%).
    const auto span =
        std::chrono::seconds(dumped.back().seconds - dumped.front().seconds) +
        std::chrono::microseconds(int64_t{dumped.back().microseconds} - dumped.front().microseconds);
    EXPECT_GE(send.took, std::chrono::duration_cast<std::chrono::milliseconds>(span * 9 / 10));
    std::filesystem::remove(log);
}

TEST(ToolsEndToEnd, DumpOfASimulatedSourceMatchesWhatItSent) {
    for (const char* family : kFamilies) {
        ExpectDumpOfSourceMatches(family);
        if (HasFatalFailure()) return;
    }
}

TEST(ToolsEndToEnd, ADumpReplayedByNuvaroSendReachesTheBusFrameForFrame) {
    for (const char* family : kFamilies) {
        ExpectReplayReachesTheBus(family);
        if (HasFatalFailure()) return;
    }
}

TEST(ToolsEndToEnd, GaldirDumpOfASimulatedSourceMatchesWhatItSent) { ExpectDumpOfSourceMatches("galdir"); }

TEST(ToolsEndToEnd, GaldirDumpReplayedByNuvaroSendReachesTheBusFrameForFrame) {
    ExpectReplayReachesTheBus("galdir");
}

// A bus-off in the simulated source puts the simulated adapter into bus-off; the driver's report
// shows up in the dump as an error frame between the frames around it. MOSKET's simulation has no
// bus-off: there the error frame is skipped, and said so.
TEST(ToolsEndToEnd, ABusOffTheDriverReportsIsDumpedAsAnErrorFrame) {
    const auto source = Scratch("bus_off_source.log");
    std::ofstream(source) << "(10.000000) can0 123#01\n(10.020000) can0 124#02 R\n"
                             "(10.040000) can0 20000040#0000000000000000\n(10.300000) can0 125#03\n";
    // FENTRA's report carries the error counters as well (both 0 here: the source's bytes).
    const struct {
        const char* family;
        const char* busOff;  // null: none
    } cases[] = {{"lornex", "20000040#0000000000000000"},
                 {"fentra", "20000240#0000000000000000"},
                 {"mosket", nullptr}};
    for (const auto& [family, busOff] : cases) {
        SCOPED_TRACE(family);
        const Result r = RunTool(NUVARO_DUMP, std::string("--simulate --family=") + family +
                                                  " --simulate-source=" + source.string() + " -n 3 -t 20");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> frames, errors;
        std::size_t errorsBeforeLastFrame = 0;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            const std::string text = line.substr(line.rfind(' ') + 1);
            if (text.rfind("2000", 0) == 0) {
                errors.push_back(text);
                errorsBeforeLastFrame += frames.size() == 2 ? 1 : 0;
            } else {
                frames.push_back(text);
            }
        }
        EXPECT_EQ(frames, (std::vector<std::string>{"123#01", "124#02", "125#03"})) << r.out;
        if (busOff != nullptr) {
            ASSERT_FALSE(errors.empty()) << r.out << r.err;
            EXPECT_EQ(errors.front(), busOff);
            EXPECT_EQ(errorsBeforeLastFrame, errors.size()) << r.out;
            EXPECT_EQ(r.err.find("skipped"), std::string::npos) << r.err;
        } else {
            EXPECT_TRUE(errors.empty()) << r.out;
            EXPECT_NE(r.err.find("skipped 1 error frame of"), std::string::npos) << r.err;
        }
    }
    std::filesystem::remove(source);
}

// More frames than the library's transmit queue holds, sent without gaps: the tool waits for room.
TEST(ToolsEndToEnd, ALogLongerThanTheTransmitQueueReachesTheBusWhole) {
    constexpr int kFrames = 10000;
    const auto log = Scratch("long_replay.log");
    {
        std::ofstream out(log);
        for (int i = 0; i < kFrames; ++i)
            out << "(1700000000.000000) can9 123#" << std::hex << (0x100000 + i) << std::dec << "\n";
    }
    const Result send =
        RunTool(NUVARO_SEND, "--family galdir --bitrate 1000 --simulate --no-timing --file " + log.string());
    std::filesystem::remove(log);
    EXPECT_EQ(send.exitCode, 0) << send.err;
    const auto texts = FrameTexts(Records(send.out));
    ASSERT_EQ(texts.size(), size_t{kFrames});
    for (int i = 0; i < kFrames; i += 997) {
        char want[32];
        std::snprintf(want, sizeof want, "123#%06X", 0x100000 + i);
        EXPECT_EQ(texts[static_cast<size_t>(i)], want);
    }
}

TEST(ToolsEndToEnd, SendsFramesOfTheCommandLine) {
    const Result r = RunTool(
        NUVARO_SEND, "--family fentra --simulate --gap 2 123#DEADBEEF 1abcdef0#R 7FF# 18FF0001#11.22");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FrameTexts(Records(r.out)),
              (std::vector<std::string>{"123#DEADBEEF", "1ABCDEF0#R", "7FF#", "18FF0001#1122"}));
}

TEST(ToolsEndToEnd, MistakesEndWithAMessageAndTheirExitCode) {
    const auto malformed = Scratch("malformed.log");
    std::ofstream(malformed) << "(1.000000) can0 123#00\n(2.000000) can0 123#0\n";
    const struct {
        const char* program;
        std::string args;
        int exitCode;
        const char* message;
    } cases[] = {
        {NUVARO_SEND, "--simulate 12#00", 2, "3 (standard) or 8 (extended)"},
        {NUVARO_SEND, "--simulate", 2, "either frames or --file"},
        {NUVARO_DUMP, "--bitrate 7", 2, "not a rate"},
        {NUVARO_DUMP, "--family brivel --simulate", 2, "no bus to simulate"},
        {NUVARO_SEND, "--simulate --file /nonexistent/x.log", 3, "cannot read"},
        {NUVARO_SEND, "--simulate --file " + malformed.string(), 3, "malformed.log:2:"},
        {NUVARO_DUMP, "--simulate --simulate-source " + malformed.string(), 3, "malformed.log:2:"},
        {NUVARO_DUMP, "--serial NO-SUCH-ADAPTER -n 1", 4,
         "could not open the FENTRA adapter with serial number NO-SUCH-ADAPTER"},
        {NUVARO_SEND, "--device 7 123#00", 4, "could not open the FENTRA adapter number 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = RunTool(c.program, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;  // standard output stays a clean log
    }
    std::filesystem::remove(malformed);
}

// Nothing listens on port 1 of this host: the connection is refused at once. The open waits
// for the first connection attempt and fails as an open does, with one line naming the adapter.
TEST(ToolsEndToEnd, AnUnreachableGaldirAdapterFailsTheOpen) {
    const std::string adapter = "--family galdir --address 127.0.0.1 --port 1";
    for (const auto& [program, args] :
         {std::pair{NUVARO_DUMP, adapter + " -t 60"}, std::pair{NUVARO_SEND, adapter + " 123#00"}}) {
        SCOPED_TRACE(program);
        const Result r = RunTool(program, args);
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_NE(r.err.find("GALDIR adapter at 127.0.0.1:1: connection refused"), std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_LT(r.took, std::chrono::seconds(30));  // not the dump's time limit
    }
}

// The adapter goes away while frames are being sent: those that wait for a connection longer
// than the library keeps them are lost, and the run says so instead of succeeding.
TEST(ToolsEndToEnd, FramesLostWithAGaldirConnectionFailTheSend) {
    nuvarosim::VirtualCanBus bus;
    nuvarosim::SimGaldirAdapter gateway(bus, {std::chrono::milliseconds(200), 0});
    std::thread cut([&] {
        // The tool's first contact and its connection, then the first frames.
        gateway.WaitUntil([](const auto& s) { return s.setupSteps >= 2 && s.framesFromHost >= 2; },
                          std::chrono::seconds(30));
        gateway.SetRefusing(true);
        gateway.ResetConnection();
    });
    std::string frames;
    for (int i = 0; i < 16; ++i) frames += " 123#" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    const Result r = RunTool(NUVARO_SEND, "--family galdir --address 127.0.0.1 --port " +
                                              std::to_string(gateway.Port()) + " --gap 500" + frames);
    cut.join();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("dropped unsent: the adapter's connection was lost"), std::string::npos) << r.err;
}

// A full disk fails the run with the reason, as soon as a line cannot be written; a reader that
// goes away (`| head`) ends a dump quietly.
TEST(ToolsEndToEnd, WriteErrorsOnStandardOutputFailTheRun) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    const std::string sim = "--family fentra --simulate ";
    const struct {
        const char* program;
        std::string args;
        const char* message;
    } cases[] = {
        {NUVARO_DUMP, sim + "-n 5 -t 60 >/dev/full", "nuvaro-dump: write error: No space left on device\n"},
        {NUVARO_SEND, sim + "123#DEADBEEF 7FF#R >/dev/full",
         "nuvaro-send: write error: No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = RunTool(c.program, c.args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_LT(r.took, std::chrono::seconds(30));
    }
    const Result piped = nuvo::test_support::RunProgramIntoClosedPipe(NUVARO_DUMP, sim + "-t 60");
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err.find("write error"), std::string::npos) << piped.err;
    EXPECT_LT(piped.took, std::chrono::seconds(30));
}

TEST(ToolsEndToEnd, HelpAndManualPages) {
    for (const auto& [program, name] :
         {std::pair{NUVARO_DUMP, "nuvaro-dump"}, std::pair{NUVARO_SEND, "nuvaro-send"}}) {
        const Result r = RunTool(program, "--help");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find(std::string("Usage: ") + name), std::string::npos);
        EXPECT_NE(r.out.find("--simulate"), std::string::npos);
        const std::string page =
            Slurp(std::filesystem::path(NUVARO_TOOLS_MAN_DIR) / (std::string(name) + ".1"));
        EXPECT_NE(page.find(".SH SYNOPSIS"), std::string::npos) << name;
        EXPECT_NE(page.find(".SH EXIT STATUS"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace nuvaro::tools
