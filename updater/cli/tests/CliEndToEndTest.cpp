// ketrionflash-cli as a user runs it, against the simulated adapter and device: a verified run,
// a run through injected faults, and every error exit.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "ketrion/HexReader.h"
#include "ketrion/Sha256.h"
#include "ketrion/test_support/HexImageText.h"
#include "nuvo_test_support/ProgramRun.h"

namespace {

using nuvo::test_support::ProcessId;
using Result = nuvo::test_support::ProgramResult;

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string FileHash(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return ketrion::Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Result RunCli(const std::string& args) { return nuvo::test_support::RunProgram(KETRIONFLASH_CLI, args); }

// A HEX file of `records` lines of four words each from 0x400 on, with different words.
std::string WriteImage(const std::string& name, int records) {
    const auto path =
        std::filesystem::temp_directory_path() / (name + "_" + std::to_string(ProcessId()) + ".hex");
    std::ofstream(path) << ketrion::test_support::SixteenByteLinesImage(
        records, [](int r, int b) { return r * 16 + b * 7 + 3; });
    return path.string();
}

TEST(CliEndToEnd, FlashesTheSimulatedDevice) {
    const std::string image = WriteImage("ketrion_e2e_ok", 100);
    const Result r = RunCli("--simulate --prepare-pause 20 " + image);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The estimate goes by the pace measured for the whole program, 4.5 ms per word.
    for (const char* line : {"100 records, 400 words; writing takes about 1.8 s\n", "FENTRA OK\n",
                             "Reboot OK\n", "Verified 400 words in 100 records in ",
                             " s; reboot command sent\n", "Simulated device memory equals the image\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " missing in\n" << r.out;
    EXPECT_NE(r.err.find("progress: 100/100 records (100%)"), std::string::npos) << r.err;
    std::filesystem::remove(image);
}

TEST(CliEndToEnd, EndsVerifiedDespiteLostWrongAndLateEchoes) {
    const std::string image = WriteImage("ketrion_e2e_faults", 30);
    const Result r = RunCli(
        "--simulate --prepare-pause 0 --timeout 20 "
        "--simulate-faults lost=0.1,wrong=0.05,higher=0.03,lower=0.03,late=0.05 " +
        image);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Simulated device memory equals the image"), std::string::npos) << r.out;
    // Lost and late echoes must have made the pump repeat frames.
    EXPECT_EQ(r.out.find("repeated after silence: 0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("repeated after silence: "), std::string::npos) << r.out;
    std::filesystem::remove(image);
}

TEST(CliEndToEnd, ErrorExits) {
    const std::string image = WriteImage("ketrion_e2e_err", 2);
    const auto empty = std::filesystem::temp_directory_path() /
                       ("ketrion_e2e_empty_" + std::to_string(ProcessId()) + ".hex");
    std::ofstream(empty) << ":00000001FF\n";
    const auto bad =
        std::filesystem::temp_directory_path() / ("ketrion_e2e_bad_" + std::to_string(ProcessId()) + ".hex");
    std::ofstream(bad) << ":020000021000EC\n:0404000001020304FF\n";
    struct Case {
        std::string args;
        int exitCode;
        const char* inStderr;
    };
    const Case cases[] = {
        {"--simulate /nonexistent/missing.hex", 3, "missing.hex"},
        {"--simulate " + empty.string(), 4, ""},
        {"--simulate --serial NOSUCH " + image, 5, "not found or could not be opened"},
        {"--simulate --prepare-pause 0 --timeout 1 --simulate-faults silent " + image, 6,
         "no progress for 1 s"},
        {"--simulate --simulate-faults lost=2 " + image, 2, "fraction"},
        {"--simulate --simulate-faults lost=0.6,late=0.6 " + image, 2, "add up to 1.2, more than 1"},
        {"--timeout x " + image, 2, "--timeout"},
        {"--list --simulate " + image, 2, "--list only reads the file"},
        {"--simulate " + std::filesystem::temp_directory_path().string(), 3, "Is a directory"},
        {"--simulate " + bad.string(), 8, "line 2: checksum is 0xFF, the line's bytes need 0xEE"},
        {"--list " + bad.string(), 8, "is not a valid Intel HEX image (1 invalid line)"},
    };
    for (const auto& c : cases) {
        const Result r = RunCli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.inStderr), std::string::npos) << c.args << "\n" << r.err;
    }
    std::filesystem::remove(image);
    std::filesystem::remove(empty);
    std::filesystem::remove(bad);
}

// A closed pipe on standard output (`| head`) ends --list with its own exit code and never
// ends an update run; the version goes to standard output.
TEST(CliEndToEnd, ClosedOutputPipeAndVersion) {
    const std::string image = WriteImage("ketrion_e2e_pipe", 2);
    // The reader is gone before the program writes its first line.
    const Result list =
        nuvo::test_support::RunProgramIntoClosedPipe(KETRIONFLASH_CLI, "--list " KETRION_EXAMPLE_HEX);
    EXPECT_NE(list.err.find("cannot write the list to standard output (Broken pipe)"), std::string::npos)
        << list.err;
    EXPECT_EQ(list.exitCode, 9) << list.err;

    const Result run = nuvo::test_support::RunProgramIntoClosedPipe(KETRIONFLASH_CLI,
                                                                    "--simulate --prepare-pause 0 " + image);
    EXPECT_NE(run.err.find("cannot write to standard output (Broken pipe)"), std::string::npos) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;

    const Result version = RunCli("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "ketrionflash-cli 1.0\n");
    std::filesystem::remove(image);
#ifndef _WIN32
    // Help and version into a full device: said, not only the exit code.
    if (std::filesystem::exists("/dev/full")) {
        for (const char* option : {"--help", "--version"}) {
            const Result full = RunCli(std::string(option) + " >/dev/full");
            EXPECT_EQ(full.exitCode, 9) << option;
            EXPECT_NE(full.err.find("cannot write to standard output (No space left on device)"),
                      std::string::npos)
                << option << "\n"
                << full.err;
        }
    }
#endif
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Four simulated devices at once: one loses echoes, one's adapter is unplugged mid-run. The
// others end verified; the summary, the record and the exit code say which one failed.
TEST(CliSeveralDevices, FourAtOnceOneLosingEchoesOneUnplugged) {
    const std::string image = WriteImage("ketrion_e2e_four", 60);
    const auto record = std::filesystem::temp_directory_path() /
                        ("ketrion_e2e_four_" + std::to_string(ProcessId()) + ".json");
    const Result r = RunCli(
        "--simulate 4 --prepare-pause 10 --timeout 20 --simulate-faults 2:lost=0.05 "
        "--simulate-faults 4:unplug=100 --json " +
        record.string() + " " + image);
    EXPECT_EQ(r.exitCode, 10) << r.out << r.err;
    for (const char* row : {"FTSIM001  240/240", "FTSIM002  240/240", "FTSIM003  240/240"})
        EXPECT_NE(r.out.find(row), std::string::npos) << row << " missing in\n" << r.out;
    EXPECT_NE(r.out.find("Serial    Words verified  Time   Result\n"), std::string::npos) << r.out;
    EXPECT_EQ(Occurrences(r.out, "s  verified\n"), 3u) << r.out;
    EXPECT_EQ(Occurrences(r.out, "simulated device memory equals the image"), 3u) << r.out;
    EXPECT_NE(r.out.find("FTSIM004  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unplugged: adapter unplugged at record "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("FTSIM004: adapter unplugged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("FTSIM002: progress: 60/60 records (100%)"), std::string::npos) << r.err;
    // Each close report names its adapter and says what its counts mean.
    for (const char* serial : {"FTSIM001", "FTSIM002", "FTSIM003", "FTSIM004"})
        EXPECT_NE(r.out.find(std::string(serial) + ": adapter closed; its requests: OK "), std::string::npos)
            << serial << " missing in\n"
            << r.out;
    EXPECT_NE(r.out.find(", ERROR 0 not answered in time, READ ERROR 0 / WRITE ERROR 0 register access"),
              std::string::npos)
        << r.out;

    const std::string json = Slurp(record);
    EXPECT_EQ(Occurrences(json, "\"result\": \"verified\""), 3u) << json;
    EXPECT_EQ(Occurrences(json, "\"result\": \"unplugged\""), 2u) << json;  // the device and the run
    for (const char* field : {"\"tool\": \"ketrionflash-cli\"", "\"tool_version\": \"1.0\"", "\"words\": 240",
                              "\"serial\": \"FTSIM004\"", "\"start\": \"20", "\"retries\": "})
        EXPECT_NE(json.find(field), std::string::npos) << field << " missing in\n" << json;
    // The SHA-256 of the file as sha256sum prints it; where there is no sha256sum, as the
    // record's own hash (checked against the standard's vectors) computes it.
    const Result sum = nuvo::test_support::RunProgram("sha256sum", image);
    const std::string expected = sum.exitCode == 0 ? sum.out.substr(0, 64) : FileHash(image);
    ASSERT_EQ(expected.size(), 64u) << sum.out;
    EXPECT_NE(json.find("\"sha256\": \"" + expected + "\""), std::string::npos) << json;
    std::filesystem::remove(image);
    std::filesystem::remove(record);
}

// With "--json -" standard output holds the record alone; the adapters named are the ones used.
TEST(CliSeveralDevices, RecordOnStandardOutputStandsAlone) {
    const std::string image = WriteImage("ketrion_e2e_json", 4);
    const Result r =
        RunCli("--simulate 3 --prepare-pause 0 --serial FTSIM003 --serial FTSIM001 --json - " + image);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(r.out.empty()) << r.err;
    EXPECT_EQ(r.out.front(), '{') << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n") << r.out;
    EXPECT_LT(r.out.find("FTSIM003"), r.out.find("FTSIM001")) << r.out;
    EXPECT_EQ(r.out.find("FTSIM002"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("READ  ERROR"), std::string::npos) << "close reports go to standard error";
    std::filesystem::remove(image);
}

// A scratch folder of its own per test, removed at the end.
struct ScratchDir {
    explicit ScratchDir(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(ProcessId()))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// A record that cannot be written is refused before anything is flashed, with the output exit
// code; one that fails at the end (a full device) is not reported as success.
TEST(CliRunRecordFile, RefusedBeforeTheRunOrReportedWhenItFails) {
    const std::string image = WriteImage("ketrion_e2e_refused", 2);
    ScratchDir dir("ketrion_e2e_refused");
    struct Case {
        std::string json;
        const char* inStderr;
        bool flashed;
    };
    std::vector<Case> cases = {
        {(dir.path / "missing" / "run.json").string(), "does not exist; nothing was flashed", false},
        {dir.path.string(), "is a folder; nothing was flashed", false},
    };
#ifndef _WIN32
    if (std::filesystem::exists("/dev/full"))
        cases.push_back(
            {"/dev/full", "run record not written: cannot write '/dev/full' (No space left", true});
#endif
    for (const Case& c : cases) {
        const Result r = RunCli("--simulate --prepare-pause 0 --json " + c.json + " " + image);
        EXPECT_EQ(r.exitCode, 9) << c.json << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.inStderr), std::string::npos) << c.json << "\n" << r.err;
        EXPECT_EQ(r.out.find("s  verified\n") != std::string::npos, c.flashed) << c.json << "\n" << r.out;
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full") || !std::filesystem::exists("/dev/full"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 0);
    std::filesystem::remove(image);
}

#ifndef _WIN32
bool ValidJson(const std::filesystem::path& file, std::string& why) {
    const Result r = nuvo::test_support::RunProgram("python3", "-m json.tool " + file.string());
    why = r.err;
    return r.exitCode == 0;
}

// Image names that are no UTF-8 still give a valid JSON record; a backslash is part of a name
// (file systems of Windows take neither).
TEST(CliRunRecordFile, AnyImageNameGivesValidJson) {
    ScratchDir dir("ketrion_e2e_names");
    const std::string image = WriteImage("ketrion_e2e_names", 1);
    const std::string name = "fw\xFF\xE9\\x.hex";
    const auto odd = dir.path / name;
    std::filesystem::copy_file(image, odd);
    const auto record = dir.path / "run.json";
    const std::string quoted = "'" + odd.string() + "'";  // the program runs under sh
    const Result r = RunCli("--simulate --prepare-pause 0 --json " + record.string() + " " + quoted);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 record, 4 words, SHA-256 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FENTRA adapter: FTSIM001\n"), std::string::npos) << r.out;
    const std::string json = Slurp(record);
    EXPECT_NE(json.find("\"name\": \"fw\xEF\xBF\xBD\xEF\xBF\xBD\\\\x.hex\""), std::string::npos) << json;
    if (nuvo::test_support::RunProgram("python3", "--version").exitCode == 0) {
        std::string why;
        EXPECT_TRUE(ValidJson(record, why)) << why << json;
    }
    std::filesystem::remove(image);
}

// Through a symbolic link the target is written and the link stays; a FIFO's reader gets the
// record, and the FIFO stays a FIFO.
TEST(CliRunRecordFile, WrittenThroughLinksAndIntoPipes) {
    ScratchDir dir("ketrion_e2e_links");
    const std::string image = WriteImage("ketrion_e2e_links", 2);
    const auto target = dir.path / "records" / "run.json";
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target) << "old\n";
    const auto link = dir.path / "latest.json";
    std::filesystem::create_symlink("records/run.json", link);
    const auto dangling = dir.path / "next.json";
    std::filesystem::create_symlink("records/new.json", dangling);
    for (const auto& name : {link, dangling}) {
        const Result r = RunCli("--simulate --prepare-pause 0 --json " + name.string() + " " + image);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(std::filesystem::is_symlink(name)) << name;
        const std::string json = Slurp(std::filesystem::canonical(name));
        EXPECT_EQ(json.rfind("{\n", 0), 0u) << json;
        EXPECT_NE(json.find("\"result\": \"verified\""), std::string::npos) << json;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 2);

    const auto fifo = dir.path / "fifo";
    ASSERT_EQ(nuvo::test_support::RunProgram("mkfifo", fifo.string()).exitCode, 0);
    std::string received;
    std::thread reader([&] { received = Slurp(fifo); });  // blocks until the writer opens
    const Result r = RunCli("--simulate --prepare-pause 0 --json " + fifo.string() + " " + image);
    if (r.exitCode != 0) std::ofstream{fifo};  // a program that never opened it leaves the reader waiting
    reader.join();
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_NE(received.find("\"result\": \"verified\""), std::string::npos) << received;
    EXPECT_EQ(received.substr(received.size() - 2), "}\n") << received;
    std::filesystem::remove(image);
}
#endif

TEST(CliEndToEnd, ListPrintsOnlyRecordsAndHelpWorks) {
    const Result r = RunCli("--list " KETRION_EXAMPLE_HEX);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto image = ketrion::ReadHexFile(KETRION_EXAMPLE_HEX);
    std::istringstream lines(r.out);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_EQ(line.rfind("0x", 0), 0u) << line;
    }
    EXPECT_EQ(count, image.Records.size());
    const Result help = RunCli("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
}

}  // namespace
