// ketrionflash-cli and nuvaro-sim as two processes over real sockets, as across a network: one
// device through one gateway, and four devices through four gateways of which one drops its
// connection mid-run and one never answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include "nuvo_test_support/Eventually.h"
#include "ketrion/test_support/HexImageText.h"
#include "nuvo_test_support/ProgramRun.h"

namespace {

using namespace std::chrono_literals;
using Result = nuvo::test_support::ProgramResult;
namespace fs = std::filesystem;

fs::path Scratch(const std::string& name) {
    return fs::temp_directory_path() / (name + "_" + std::to_string(nuvo::test_support::ProcessId()));
}

// Eight records of four words from 0x400 on.
std::string WriteImage() {
    const fs::path path = Scratch("ketrion_across") += ".hex";
    std::ofstream(path) << ketrion::test_support::SixteenByteLinesImage(
        8, [](int r, int b) { return r * 13 + b * 3 + 7; });
    return path.string();
}

std::vector<std::string> Lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(CliAcrossProcesses, FlashesThroughNuvaroSimGateways) {
    const std::string image = WriteImage();
    const fs::path ports = Scratch("ketrion_across_ports"), stop = Scratch("ketrion_across_stop");
    fs::remove(ports);
    fs::remove(stop);
    // Gateway 4 drops its connection after 30 frames of 66, gateway 5 never answers. The time
    // limit only ends a simulator that a failed test left behind.
    auto sim = std::async(std::launch::async, [&] {
        return nuvo::test_support::RunProgram(NUVARO_SIM,
                                              "--gateways 5 --faults 4:reset=30 --faults 5:mute "
                                              "--time-limit 600 --ports-file " +
                                                  ports.string() + " --stop-file " + stop.string());
    });
    ASSERT_TRUE(nuvo::test_support::Eventually([&] { return fs::exists(ports); }, 60s));
    const std::vector<std::string> gateways = Lines(ports);
    ASSERT_EQ(gateways.size(), 5u);

    const Result one =
        nuvo::test_support::RunProgram(KETRIONFLASH_CLI, "--galdir " + gateways[0] + " " + image);
    EXPECT_EQ(one.exitCode, 0) << one.out << one.err;
    EXPECT_NE(one.out.find("GALDIR OK\n"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("Verified 32 words in 8 records"), std::string::npos) << one.out;

    std::string four;
    for (std::size_t k = 1; k < 5; ++k) four += "--galdir " + gateways[k] + " ";
    const Result several = nuvo::test_support::RunProgram(KETRIONFLASH_CLI, four + image);
    EXPECT_EQ(several.exitCode, 5) << several.out << several.err;  // the silent gateway's open failed
    EXPECT_EQ(Count(several.out, "32/32"), 3u) << several.out;
    EXPECT_EQ(Count(several.out, "adapter-error"), 1u) << several.out;
    EXPECT_NE(several.out.find(gateways[4] + "  0/32"), std::string::npos) << several.out;
    EXPECT_NE(several.out.find("connection lost"), std::string::npos) << several.out;

    std::ofstream{stop};
    const Result simulator = sim.get();
    EXPECT_EQ(simulator.exitCode, 0) << simulator.err;
    EXPECT_EQ(simulator.out.find("1 " + gateways[0] + " ketrion\n"), 0u) << simulator.out;
    EXPECT_NE(simulator.err.find("gateway 4: "), std::string::npos) << simulator.err;
    EXPECT_NE(simulator.err.find("connection reset once"), std::string::npos) << simulator.err;
    for (const fs::path& p : {fs::path(image), ports, stop}) fs::remove(p);
}

}  // namespace
