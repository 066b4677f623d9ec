// ketrionflash-cli on HEX files that once misled it: repeated data, an odd address, a byte-order
// mark, a line too short for a word. Each run goes through the simulated device.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "nuvo_test_support/ProgramRun.h"

namespace {

using Result = nuvo::test_support::ProgramResult;

Result RunCli(const std::string& args) { return nuvo::test_support::RunProgram(KETRIONFLASH_CLI, args); }

// One data line with its checksum.
std::string DataLine(unsigned offset, const std::string& dataHex) {
    char head[16];
    const unsigned count = static_cast<unsigned>(dataHex.size() / 2);
    std::snprintf(head, sizeof head, ":%02X%04X00", count, offset);
    unsigned sum = count + (offset >> 8) + (offset & 0xFF);
    for (std::size_t i = 0; i < dataHex.size(); i += 2) sum += std::stoul(dataHex.substr(i, 2), nullptr, 16);
    char tail[8];
    std::snprintf(tail, sizeof tail, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return head + dataHex + tail;
}

class HexFile {
public:
    HexFile(const std::string& name, const std::string& text)
        : path_(std::filesystem::temp_directory_path() /
                (name + "_" + std::to_string(nuvo::test_support::ProcessId()) + ".hex")) {
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~HexFile() { std::filesystem::remove(path_); }
    HexFile(const HexFile&) = delete;
    HexFile& operator=(const HexFile&) = delete;
    std::string Path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Three lines given three times with different data: three records written once each, holding
// the last copy's words.
TEST(CliHexFiles, RepeatedDataIsWrittenOnce) {
    std::string text;
    for (const char* fill : {"00", "5A", "A5"}) {
        std::string data;
        for (int b = 0; b < 16; ++b) data += fill;
        for (unsigned line = 0; line < 3; ++line) text += DataLine(0x400 + 16 * line, data);
    }
    const HexFile file("ketrion_cli_repeated", text + ":00000001FF\n");

    const Result list = RunCli("--list " + file.Path());
    EXPECT_EQ(list.exitCode, 0) << list.err;
    const std::string words = " 0xA5A5A5A5 0xA5A5A5A5 0xA5A5A5A5 0xA5A5A5A5\n";
    EXPECT_EQ(list.out, "0x00000400 4" + words + "0x00000410 4" + words + "0x00000420 4" + words);

    const Result run = RunCli("--simulate --prepare-pause 0 " + file.Path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const char* line :
         {": 3 records, 12 words; writing takes about", "Verified 12 words in 3 records in ",
          "Simulated device memory equals the image\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " missing in\n" << run.out;
    EXPECT_NE(run.err.find("96 bytes are given more than once"), std::string::npos) << run.err;
}

TEST(CliHexFiles, VerdictsOnAwkwardFiles) {
    struct Case {
        const char* Name;
        std::string Text;
        int ExitCode;
        const char* Expected;  // in standard output for a good run, in standard error otherwise
    };
    const Case cases[] = {
        // The device would store it one byte lower: nothing is sent.
        {"OddAddress", DataLine(0x400, "00112233") + DataLine(0x401, "44556677"), 8,
         "line 2: data at the odd address 0x00401"},
        {"ByteOrderMark", "\xEF\xBB\xBF" + DataLine(0x400, "00112233") + DataLine(0x404, "44556677"), 0,
         "Verified 2 words in 2 records"},
        {"TwoByteLine", DataLine(0x400, "1122"), 4, "has no whole 32-bit word to write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const HexFile file("ketrion_cli_awkward", c.Text);
        const Result r = RunCli("--simulate --prepare-pause 0 " + file.Path());
        EXPECT_EQ(r.exitCode, c.ExitCode) << r.out << r.err;
        const std::string& where = c.ExitCode == 0 ? r.out : r.err;
        EXPECT_NE(where.find(c.Expected), std::string::npos) << where;
        if (c.ExitCode == 0) {
            EXPECT_NE(r.out.find("Simulated device memory equals the image"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("FENTRA OK"), std::string::npos) << r.out;  // nothing was sent
        }
    }
}

}  // namespace
