// What the update window shows, whichever toolkit draws it: the texts and rules that the window
// tests of every toolkit check, kept here once so that the windows cannot drift apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ketrion/test_support/HexImageText.h"

namespace ketrion::test_support::window {

inline constexpr const char* kTitle = "KETRION V3 bootloader";
inline constexpr const char* kAboutTitle = "About KETRION V3 bootloader";
inline constexpr const char* kAboutVersion = "KetrionFlash, Version 1.0";
inline constexpr const char* kAboutMenuItem = "&About KetrionFlash...";

inline constexpr const char* kLoadHexButton = "Load HEX";
inline constexpr const char* kOpenFentraButton = "Open FENTRA";
inline constexpr const char* kUpdateFwButton = "Update FW";

// The first lines for each form of the command line: "-" and "-<serial>" pick by serial number,
// anything else the first device; `choose` is the adapter call that picks it.
struct StartUpCase {
    const char* commandLine;
    bool opens;
    std::vector<std::string> lines;
    const char* choose;
};
inline const std::vector<StartUpCase>& StartUpCases() {
    static const std::vector<StartUpCase> cases = {
        {"-", true, {"FENTRA serial number: ", "", "driver open text", "FENTRA OK"}, "choose serial "},
        {"-A1B2 C3",
         true,
         {"FENTRA serial number: ", "A1B2 C3", "driver open text", "FENTRA OK"},
         "choose serial A1B2 C3"},
        {"", true, {"FENTRA device number 0", "driver open text", "FENTRA OK"}, "choose device 0"},
        {"A1B2", false, {"FENTRA device number 0", "driver open text", "FENTRA Error"}, "choose device 0"},
    };
    return cases;
}

// "Open FENTRA" while a pump runs with serial S1: the old pump's adapter is closed before the
// new one opens, never two at once.
inline const std::vector<std::string>& ReopenCalls() {
    static const std::vector<std::string> calls = {"choose serial S1", "open",  "close",
                                                   "choose serial S1", "close", "open"};
    return calls;
}

// Three records, four words; the first line lies outside the device window.
inline constexpr const char* kImage =
    ":080000000000000000000000F8\n"
    ":08040000443322118877665590\n"
    ":04040800AABBCCDDE2\n"
    ":020000040001F9\n"
    ":04001000EFBEADDEB4\n"
    ":00000001FF\n";
inline std::string LoadedLine(const std::string& path) {
    return "Loaded " + path + ": 3 records, 4 words; writing takes about 8.0 s";
}

// A file with one bad checksum, refused whole, with the line that is wrong.
inline constexpr const char* kBadImage = ":04040000443322114E\n:0404040044332211FF\n";
inline constexpr const char* kBadImageRefusedEnd =
    " is not a valid Intel HEX image (1 invalid line); nothing will be written";
inline std::string BadImageRefusedLine(const std::string& path) {
    return "HEX file " + path + kBadImageRefusedEnd;
}
inline constexpr const char* kBadImageLine = "line 2: checksum is 0xFF, the line's bytes need 0x4A";

// 1000 words in 250 lines of 16 bytes from byte address 0x400, for the time estimate.
inline std::string ThousandWordImage() {
    return SixteenByteLinesImage(250, [](int, int b) { return b; });
}
// The estimate for it with the preparation pause set: pause plus 4.5 ms per word.
struct EstimateCase {
    int pauseMs;
    const char* lineEnd;
};
inline const std::vector<EstimateCase>& EstimateCases() {
    static const std::vector<EstimateCase> cases = {{8000, "1000 words; writing takes about 12.5 s"},
                                                    {300, "1000 words; writing takes about 4.8 s"},
                                                    {0, "1000 words; writing takes about 4.5 s"}};
    return cases;
}

// A file with five invalid lines: the verdict must stay in view below their line numbers.
inline constexpr const char* kManyBadLines = ":0404000044332211FF\nx\ny\nz\n:04\n";
inline constexpr const char* kManyBadLinesVerdict = "is not a valid Intel HEX image (5 invalid lines)";

// A device that never answers, or answers with other words, is named after the time-out; a device
// that answers is not. The tests' time-out is long enough that a loaded machine does not stall a
// good run for as long.
struct SilenceCase {
    bool silent;
    bool wrongWords;
    const char* says;  // empty: nothing to say
};
inline const std::vector<SilenceCase>& SilenceCases() {
    static const std::vector<SilenceCase> cases = {{true, false, "the device does not answer"},
                                                   {false, true, "the device answers ("},
                                                   {false, false, ""}};
    return cases;
}
inline constexpr int kTestTimeoutSeconds = 2;
inline constexpr const char* kNoProgressStart = "No progress for 2 s after ";

// What a press that cannot do its work says instead.
inline constexpr const char* kNoImage = "No image to write: load a valid HEX file with \"Load HEX\" first";
inline constexpr const char* kNoAdapter =
    "No FENTRA adapter open: press \"Open FENTRA\"; the update starts as soon as it is open";
inline constexpr const char* kRunStoppedByLoad =
    "Run stopped by \"Load HEX\": the device holds a partial image until the next \"Update FW\"";

// The preparation pause (2.5 s) in the progress bar and the list; the list rounds the seconds.
inline constexpr const char* kPreparingStart = "Device prepares its flash: ";
inline constexpr const char* kPreparingEnd = " s left";
inline bool IsPreparationLine(const std::string& line) {
    return line == "Device prepares its flash: waiting 3 s before the first word" ||
           line == "Device prepares its flash: waiting 2 s before the first word";
}

}  // namespace ketrion::test_support::window
