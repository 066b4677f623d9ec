// Argument parsing of ketrionflash-cli and its progress formats.
#include <gtest/gtest.h>

#include <sstream>

#include "CliConsole.h"
#include "CliOptions.h"

namespace ketrion::cli {
namespace {

// A value holding a space is taken whole, and AdapterChoice{true, ...} marks a serial number where
// {false, ...} marks a device number; with no adapter option the choice falls back to device "0"
// and the timeout to 30 seconds.
TEST(ParseCommandLine, AcceptedForms) {
    auto r = ParseCommandLine({"--serial", "FT A1", "--timeout", "5", "img.hex"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->adapter, (AdapterChoice{true, "FT A1"}));
    EXPECT_EQ(r.options->timeoutSeconds, 5u);
    EXPECT_EQ(r.options->hexPath, "img.hex");
    EXPECT_EQ(r.options->mode, CliMode::kFlash);

    r = ParseCommandLine({"img.hex"});
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->adapter, (AdapterChoice{false, "0"}));
    EXPECT_EQ(r.options->timeoutSeconds, 30u);
    EXPECT_FALSE(r.options->simulate);

    // "--" ends the options, so "-odd.hex" becomes the path despite its leading dash;
    // --prepare-pause is accepted here only because --simulate is also given, as the error cases
    // below require.
    r = ParseCommandLine({"--device", "2", "--simulate", "--prepare-pause", "0", "--", "-odd.hex"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->adapter, (AdapterChoice{false, "2"}));
    EXPECT_TRUE(r.options->simulate);
    EXPECT_EQ(r.options->preparePauseMs, 0u);
    EXPECT_EQ(r.options->hexPath, "-odd.hex");

    r = ParseCommandLine({"--list", "img.hex"});
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->mode, CliMode::kList);

    // "--name=value" forms, the value may itself hold '='.
    r = ParseCommandLine({"--serial=A=B", "--timeout=7", "img.hex"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->adapter, (AdapterChoice{true, "A=B"}));
    EXPECT_EQ(r.options->timeoutSeconds, 7u);
    // Only the first '=' splits name from value, so "--simulate-faults=lost=0.5" keeps "lost=0.5"
    // whole.
    r = ParseCommandLine({"--simulate", "--prepare-pause=0", "--simulate-faults=lost=0.5", "img.hex"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->preparePauseMs, 0u);
    EXPECT_EQ(r.options->simulateFaults, "lost=0.5");

    // --version needs no HEX file, and VersionText is compared byte for byte, newline included.
    r = ParseCommandLine({"--version"});
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->mode, CliMode::kVersion);
    EXPECT_EQ(VersionText(), "ketrionflash-cli 1.0\n");

    r = ParseCommandLine({"--bogus", "--help"});
    EXPECT_FALSE(r.options);  // options are read in order; the first mistake wins
    // With --help first, the later unknown option is not reported and the parse ends in help mode.
    r = ParseCommandLine({"--help", "--bogus"});
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->mode, CliMode::kHelp);
}

// Every case must be refused with an error containing the mention as a substring; a serial must be
// 1 to 127 characters, so both empty and 128 fail, and the timeout must be a positive number of
// seconds that fits, so 0, -3 and 99999999999 are all refused.
TEST(ParseCommandLine, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* mention;
    };
    // --list only reads the file, so the options of an update run are refused with it in either
    // order, as the --timeout case placed before --list shows.
    const Case cases[] = {
        {{}, "no HEX file"},
        {{"a.hex", "b.hex"}, "more than one"},
        {{"--serial"}, "--serial"},
        {{"--serial", "", "a.hex"}, "1 to 127"},
        {{"--serial", std::string(128, 'S'), "a.hex"}, "1 to 127"},
        {{"--serial", "S", "--device", "1", "a.hex"}, "exclude"},
        {{"--device", "x1", "a.hex"}, "device number"},
        {{"--timeout", "0", "a.hex"}, "seconds"},
        {{"--timeout", "-3", "a.hex"}, "seconds"},
        {{"--timeout", "99999999999", "a.hex"}, "seconds"},
        {{"--prepare-pause", "10", "a.hex"}, "needs --simulate"},
        {{"--simulate-faults", "silent", "a.hex"}, "needs --simulate"},
        {{"--frobnicate", "a.hex"}, "unknown option"},
        {{"--frobnicate=1", "a.hex"}, "unknown option '--frobnicate=1'"},
        {{"--simulate=yes", "a.hex"}, "--simulate takes no value"},
        {{"--list=1", "a.hex"}, "--list takes no value"},
        {{"--timeout=", "a.hex"}, "--timeout: '' is not"},
        {{"--list", "--serial", "S", "a.hex"},
         "--list only reads the file; --serial belongs to an update run"},
        {{"--list", "--simulate", "a.hex"}, "--simulate belongs"},
        {{"--timeout", "5", "--list", "a.hex"}, "--timeout belongs"},
    };
    for (const auto& c : cases) {
        const auto r = ParseCommandLine(c.args);
        EXPECT_FALSE(r.options);
        EXPECT_NE(r.error.find(c.mention), std::string::npos) << r.error;
    }
}

// Two serials, one given in the "=" form, plus a --json record path put the run on the
// several-device path.
TEST(ParseCommandLine, SeveralDevices) {
    auto r = ParseCommandLine({"--serial", "A", "--serial=B", "--json", "run.json", "img.hex"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->serials, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(r.options->jsonPath, "run.json");
    EXPECT_TRUE(r.options->Parallel());

    // A count after --simulate is taken when it is all digits; a file needs a path then.
    r = ParseCommandLine({"--simulate", "4", "--simulate-faults", "2:lost=0.1", "--simulate-faults",
                          "4:unplug=10", "--all", "img.hex"});
    // Because "4" after --simulate is all digits it is the device count, not the file; the
    // numbered fault texts are kept as given and in their order.
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->simulateDevices, 4u);
    EXPECT_TRUE(r.options->allAdapters);
    EXPECT_EQ(r.options->simulateFaultTexts, (std::vector<std::string>{"2:lost=0.1", "4:unplug=10"}));
    // A record puts even one simulated device on the several-device path, where it can be unplugged.
    r = ParseCommandLine({"--simulate", "--json", "r.json", "--simulate-faults", "1:unplug=10", "img.hex"});
    ASSERT_TRUE(r.options) << r.error;
    // With the count given as "--simulate=2", the next argument "./4" is not all digits and so
    // becomes the HEX path.
    r = ParseCommandLine({"--simulate=2", "./4"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->simulateDevices, 2u);
    EXPECT_EQ(r.options->hexPath, "./4");

    // One adapter without a record stays on the single-device path.
    for (const std::vector<std::string>& single : {std::vector<std::string>{"--serial", "A", "img.hex"},
                                                   {"--simulate", "img.hex"},
                                                   {"--device", "3", "img.hex"}}) {
        // Each of these names a single adapter and has no --json, so Parallel() stays false.
        r = ParseCommandLine(single);
        ASSERT_TRUE(r.options) << r.error;
        EXPECT_FALSE(r.options->Parallel()) << single.front();
    }
    // Adding --json "-" to a single --device turns Parallel() on, and deviceGiven records that
    // --device was given explicitly.
    r = ParseCommandLine({"--device", "3", "--json", "-", "img.hex"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_TRUE(r.options->Parallel());
    EXPECT_TRUE(r.options->deviceGiven);

    struct Case {
        std::vector<std::string> args;
        const char* mention;
    };
    // The device count must be 1 to 64, a numbered or unplug fault needs an explicit count, and
    // "--json a.hex" takes a.hex as the record file, which leaves no HEX file.
    const Case errors[] = {
        {{"--serial", "A", "--serial", "A", "a.hex"}, "--serial A given twice"},
        {{"--all", "--serial", "A", "a.hex"}, "--all excludes"},
        {{"--device", "1", "--all", "a.hex"}, "--all excludes"},
        {{"--simulate", "0", "a.hex"}, "1-64"},
        {{"--simulate=65", "a.hex"}, "1-64"},
        {{"--simulate", "--simulate-faults", "lost=0.1", "--simulate-faults", "silent", "a.hex"},
         "needs --simulate N"},
        // Faults of the several-device simulation say what they need instead of "unknown fault".
        {{"--simulate", "--simulate-faults", "unplug=100", "a.hex"},
         "--simulate-faults unplug=100: unplug needs --simulate N"},
        {{"--simulate", "--simulate-faults", "lost=0.1,unplug=5", "a.hex"}, "unplug needs --simulate N"},
        {{"--simulate", "--simulate-faults", "2:lost=0.1", "a.hex"},
         "a device number (2:) needs --simulate N"},
        {{"--json", "a.hex"}, "no HEX file"},
        {{"--json=", "a.hex"}, "--json needs a file name"},
        {{"--list", "--json", "r.json", "a.hex"}, "--json belongs to an update run"},
        {{"--all=1", "a.hex"}, "--all takes no value"},
    };
    for (const auto& c : errors) {
        const auto e = ParseCommandLine(c.args);
        EXPECT_FALSE(e.options) << c.args.front();
        EXPECT_NE(e.error.find(c.mention), std::string::npos) << e.error;
    }
}

// FormatProgressBar(done, total, width): 5 of 10 in 10 cells gives five '#' and five '-', the
// percent is padded to three characters, 0 of 0 gives 0% rather than a division by zero, and a
// total of 1 uses the singular "record".
TEST(CliConsole, ProgressFormats) {
    EXPECT_EQ(FormatProgressBar(5, 10, 10), "[#####-----]  50%  5/10 records");
    EXPECT_EQ(FormatProgressBar(10, 10, 4), "[####] 100%  10/10 records");
    EXPECT_EQ(FormatProgressBar(0, 0, 2), "[--]   0%  0/0 records");
    EXPECT_EQ(FormatProgressBar(1, 1, 2), "[##] 100%  1/1 record");
    EXPECT_EQ(FormatProgressLine(1, 3), "progress: 1/3 records (33%)");
    EXPECT_EQ(CountOf(1, "word", "words"), "1 word");
    EXPECT_EQ(CountOf(0, "word", "words"), "0 words");
}

// The bar never reaches the last column (the terminal would wrap it onto a new line each time).
TEST(CliConsole, BarFitsTheTerminal) {
    // With no known width (0) or a wide one (200) the bar has 40 cells: 1 for '[', 40 cells, 2 for
    // "] " and 22 for " 26%  262/1000 records", 65 in all; at 50 and 10 columns the line is one
    // shorter than the terminal, and at 30 only the 22-character text is left.
    const struct {
        std::size_t columns;
        std::size_t length;
    } cases[] = {{0, 1 + 40 + 2 + 22}, {200, 1 + 40 + 2 + 22}, {50, 49}, {30, 22}, {10, 9}};
    for (const auto& c : cases) {
        const std::string bar = FitProgressBar(262, 1000, c.columns);
        EXPECT_EQ(bar.size(), c.length) << c.columns << ": " << bar;
    }
    EXPECT_EQ(FitProgressBar(262, 1000, 30), " 26%  262/1000 records");
}

// A terminal console (true, 80 columns) erases the bar with "\r\033[K" before other output; once
// standard output goes bad, two failed lines give only one error message on standard error and
// OutputFailed() turns true.
TEST(CliConsole, BarIsClearedBeforeOtherOutputAndAClosedStdoutIsReportedOnce) {
    std::ostringstream out, err;
    CliConsole console(out, err, true, 80);
    console.Progress(1, 2);
    console.ClearProgress();
    EXPECT_EQ(err.str().substr(err.str().size() - 4), "\r\033[K");
    out.setstate(std::ios::badbit);  // as after a write into a closed pipe
    console.Line("one");
    console.Line("two");
    const std::string text = err.str();
    const auto first = text.find("cannot write to standard output");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("cannot write to standard output", first + 1), std::string::npos) << text;
    EXPECT_TRUE(console.OutputFailed());
}

// Without a terminal, 101 progress calls from 0 to 100 of 100 give 11 lines on standard error, one
// per tenth, with no carriage returns, while status lines still go to standard output.
TEST(CliConsole, PlainProgressWritesOneLinePerTenthAndKeepsStatusOnStdout) {
    std::ostringstream out, err;
    CliConsole console(out, err, false);
    for (std::size_t i = 0; i <= 100; ++i) console.Progress(i, 100);
    console.Line("FENTRA OK");
    std::size_t lines = 0;
    for (char c : err.str()) lines += c == '\n';
    EXPECT_EQ(lines, 11u);
    EXPECT_EQ(err.str().find('\r'), std::string::npos);
    EXPECT_EQ(out.str(), "FENTRA OK\n");
}

}  // namespace
}  // namespace ketrion::cli
