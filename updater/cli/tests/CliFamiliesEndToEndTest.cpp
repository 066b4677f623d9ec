// ketrionflash-cli through the other adapter families, as a user runs it: a simulated LORNEX
// adapter on a simulated parallel port, and simulated GALDIR gateways on real TCP ports.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ketrion/test_support/HexImageText.h"
#include "nuvo_test_support/ProgramRun.h"

namespace {

using Result = nuvo::test_support::ProgramResult;

Result RunCli(const std::string& args) { return nuvo::test_support::RunProgram(KETRIONFLASH_CLI, args); }

// A HEX file of `records` lines of four words each from 0x400 on.
std::string WriteImage(const std::string& name, int records) {
    const auto path = std::filesystem::temp_directory_path() /
                      (name + "_" + std::to_string(nuvo::test_support::ProcessId()) + ".hex");
    std::ofstream(path) << ketrion::test_support::SixteenByteLinesImage(
        records, [](int r, int b) { return r * 16 + b * 5 + 1; });
    return path.string();
}

void ExpectVerified(const Result& r, const char* family, const char* words) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const std::string& line :
         {std::string(family) + " OK\n", std::string("Reboot OK\n"), std::string(words),
          std::string("Simulated device memory equals the image\n")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing in\n" << r.out;
}

TEST(CliFamilies, FlashesThroughASimulatedLornexAdapterAndGaldirGateway) {
    const std::string image = WriteImage("ketrion_families", 6);
    const Result lornex = RunCli("--family lornex --simulate --prepare-pause 20 " + image);
    ExpectVerified(lornex, "LORNEX", "Verified 24 words in 6 records");
    EXPECT_NE(lornex.out.find("LORNEX adapter variant 0 on the first parallel port\n"), std::string::npos)
        << lornex.out;

    const Result galdir = RunCli("--family galdir --simulate --prepare-pause 20 " + image);
    ExpectVerified(galdir, "GALDIR", "Verified 24 words in 6 records");
    EXPECT_NE(galdir.out.find("GALDIR gateway 127.0.0.1:"), std::string::npos) << galdir.out;
    std::filesystem::remove(image);
}

TEST(CliFamilies, AGatewayThatDoesNotAnswerIsAnAdapterFailure) {
    const std::string image = WriteImage("ketrion_families_noanswer", 1);
    // Port 1 on the loop-back: nobody listens, the connection is refused at once.
    const Result r = RunCli("--galdir 127.0.0.1:1 " + image);
    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    EXPECT_NE(r.out.find("GALDIR Error\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("GALDIR gateway at 127.0.0.1:1 did not answer"), std::string::npos) << r.err;
    // Refused is known at the first attempt: no waiting out the open's 10 s for a status report.
    EXPECT_LT(r.took, std::chrono::seconds(8));
    std::filesystem::remove(image);
}

// A gateway switched off mid-run: the tool says so and ends with its own code, not the one of a
// silent device.
TEST(CliFamilies, AGatewayGoneForGoodEndsTheRunWithItsOwnCode) {
    const std::string image = WriteImage("ketrion_families_gone", 60);
    const Result r = RunCli(
        "--family galdir --simulate --prepare-pause 20 --simulate-faults vanish=100 --timeout 8 " + image);
    EXPECT_EQ(r.exitCode, 11) << r.out << r.err;
    EXPECT_NE(r.err.find("its connection is lost"), std::string::npos) << r.err;
    std::filesystem::remove(image);
}

// Gateway 2 drops its connection a third of the way through the image (the driver reconnects
// after its silence time-out), gateway 3 takes the connection but never says a word.
TEST(CliFamilies, FourGatewaysOneResetMidRunOneSilent) {
    const std::string image = WriteImage("ketrion_families_four", 60);
    const std::string json = image + ".json";
    const Result r = RunCli(
        "--family galdir --simulate 4 --prepare-pause 20 --simulate-faults 2:reset=160 "
        "--simulate-faults 3:mute --json " +
        json + " " + image);
    // The worst result decides: the silent gateway could not be opened.
    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    EXPECT_NE(r.out.find("Check counter > 10, connection lost."), std::string::npos) << r.out;
    std::size_t verified = 0;
    for (std::size_t at = r.out.find("240/240"); at != std::string::npos; at = r.out.find("240/240", at + 1))
        ++verified;
    EXPECT_EQ(verified, 3u) << r.out;
    EXPECT_NE(r.out.find("0/240"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("not found or could not be opened"), std::string::npos) << r.err;

    const std::string record = [&json] {
        std::ifstream in(json);  // closed before the file is removed: Windows refuses to remove an open file
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }();
    std::size_t galdir = 0;
    for (std::size_t at = record.find("\"family\": \"GALDIR\""); at != std::string::npos;
         at = record.find("\"family\": \"GALDIR\"", at + 1))
        ++galdir;
    EXPECT_EQ(galdir, 4u) << record;
    EXPECT_NE(record.find("\"adapter\": \"127.0.0.1:"), std::string::npos) << record;
    EXPECT_EQ(record.find("\"serial\""), std::string::npos) << record;
    std::filesystem::remove(image);
    std::filesystem::remove(json);
}

}  // namespace
