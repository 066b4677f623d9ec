// The Windows update window driven by messages: start-up lines, controls, the status list rule,
// progress, refused files, the pause countdown, Enter and Esc, "Open FENTRA" and the about box.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "ketrion/test_support/EchoingLink.h"
#include "ketrion/test_support/ScriptedEngine.h"
#include "ketrion/test_support/WindowExpectations.h"
#include "KetrionFlashDlg.h"
#include "ketrion/BootloaderUpdateEngine.h"
#include "WindowTestSupport.h"

namespace ketrion::gui {
namespace {

using test_support::EchoingLink;
using test_support::RecordingLink;
using test_support::ScriptedEngine;
using namespace testing_support;
using namespace std::chrono_literals;

namespace expect = test_support::window;
using expect::kImage;

// Collects the real bootloader engine, its pump wrapper and an echoing link for the tests that run
// whole updates. The members are built in the order they are declared, so `engine` must stay above
// `pumpEngine`, which takes it by reference in its initializer.
struct EngineFixture {
    CBootloaderEngine engine;
    BootloaderUpdateEngine pumpEngine{engine};
    EchoingLink link;
    // A zero preparation delay keeps runs from waiting, so each run finishes within the pump
    // timeouts. The pause test sets its own delay of 2500 afterwards.
    EngineFixture() { engine.SetPrepareDelay(0); }
};

// The window with "Load HEX" answered by the given file instead of the open-file dialog.
std::unique_ptr<CKetrionFlashDlg> OpenWindow(UpdateEngine& engine, AdapterLink& link,
                                             const std::string& commandLine,
                                             const std::wstring* chosenFile = nullptr) {
    // Builds the window around the caller's engine and link. `chosenFile` is captured as a
    // pointer, so the caller must keep the string alive as long as the window. Changing that
    // string later, as the refused-file test does, changes what the next "Load HEX" picks.
    auto dlg = std::make_unique<CKetrionFlashDlg>(engine, link, commandLine);
    if (chosenFile)
        dlg->SetFileChooser([chosenFile](HWND) { return std::optional<std::wstring>(*chosenFile); });
    // `EXPECT_TRUE` is used rather than `ASSERT_TRUE` because gtest's fatal assertions only
    // compile in functions that return void. A failed `Create` is reported and the window is still
    // returned.
    EXPECT_TRUE(dlg->Create());
    return dlg;
}

// Each case gets a fresh scripted engine and recording link. Whether the start-up open succeeds,
// the list lines, the link's first call and whether the pump runs are all checked per command
// line.
TEST(KetrionFlashWindow, StartUpLinesForTheCommandLineForms) {
    for (const auto& c : expect::StartUpCases()) {
        ScriptedEngine engine;
        RecordingLink link;
        link.openResult = c.opens;
        auto dlg = OpenWindow(engine, link, c.commandLine);
        EXPECT_EQ(Lines(dlg->Window()), c.lines) << c.commandLine;
        // `front()` is the first call the window made on the link when it was created, before
        // anything was clicked.
        EXPECT_EQ(link.Calls().front(), c.choose);
        EXPECT_EQ(dlg->Pump().IsRunning(), c.opens);
        EXPECT_EQ(WindowTitle(dlg->Window()), expect::kTitle);
    }
}

TEST(KetrionFlashWindow, CommandLineIsEverythingAfterTheProgramName) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"ketrionflash.exe -A1B2 C3", L"-A1B2 C3"},
        {L"\"C:\\Program Files\\KetrionFlash\\ketrionflash.exe\" -S1", L"-S1"},
        {L"\"C:\\Tools\\ketrionflash.exe\"-S1", L"-S1"},
        {L"ketrionflash.exe   -  A  ", L"-  A  "},
        {L"ketrionflash.exe -", L"-"},
        {L"ketrionflash.exe", L""},
        {L"\"unclosed quote -S1", L""},
    };
    // Worked cases: a quoted program path followed directly by "-S1" still gives "-S1". Blanks
    // after the program name are skipped, but inner and trailing ones stay ("-  A  "). A quote
    // that never closes leaves nothing.
    for (auto [full, rest] : cases) EXPECT_EQ(CommandLineAfterProgramName(full), rest) << Narrow(full);
}

// Checks each control's id, window class and starting text. The progress bar starts out showing
// "0%".
TEST(KetrionFlashWindow, ControlsCarryTheirTextsKindsAndIds) {
    ScriptedEngine engine;
    RecordingLink link;
    auto dlg = OpenWindow(engine, link, "");
    HWND w = dlg->Window();
    const struct {
        int id;
        const wchar_t* kind;
        const char* text;
    } controls[] = {
        {IDC_LOAD_HEX, L"Button", expect::kLoadHexButton},
        {IDC_OPEN_FENTRA, L"Button", expect::kOpenFentraButton},
        {IDC_UPDATE_FW, L"Button", expect::kUpdateFwButton},
        {IDC_PATH, L"Edit", ""},
        {IDC_PROGRESS, PROGRESS_CLASSW, "0%"},
        {IDC_STATUS_LIST, L"ListBox", ""},
    };
    for (const auto& c : controls) {
        HWND control = GetDlgItem(w, c.id);
        ASSERT_NE(control, nullptr) << c.id;
        wchar_t kind[64] = L"";
        GetClassNameW(control, kind, 64);
        // Window class names are compared without regard to case, so "BUTTON" and "Button" both
        // pass.
        EXPECT_EQ(lstrcmpiW(kind, c.kind), 0) << c.id << " is a " << Narrow(kind);
        EXPECT_EQ(ControlText(w, c.id), c.text) << c.id;
    }
    // The path box only shows the loaded file; it can't be typed into.
    EXPECT_TRUE(GetWindowLongW(GetDlgItem(w, IDC_PATH), GWL_STYLE) & ES_READONLY);
    // No button is the default one: Enter has nothing to press.
    for (int id : {IDC_LOAD_HEX, IDC_OPEN_FENTRA, IDC_UPDATE_FW})
        EXPECT_FALSE(SendDlgItemMessageW(w, id, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) << id;

    // The about item is found by its command id in the system menu, not by its position.
    HMENU menu = GetSystemMenu(w, FALSE);
    wchar_t item[64] = L"";
    EXPECT_GT(GetMenuStringW(menu, IDM_ABOUTBOX, item, 64, MF_BYCOMMAND), 0);
    EXPECT_EQ(Narrow(item), expect::kAboutMenuItem);
    // The view covers every element of the array, embedded nulls included. Worked count: 19 for
    // "Config files *.hex" and its null, 6 for "*.HEX", 14 for "All files *.*", 4 for "*.*", 1 for
    // the closing null, 44 in all.
    const std::wstring_view filter(kHexFileFilter, std::size(kHexFileFilter));
    EXPECT_EQ(filter, std::wstring_view(L"Config files *.hex\0*.HEX\0All files *.*\0*.*\0\0", 44));
}

// Traces the emptying rule. Three start lines plus five "No image" lines make 8. A driver text
// added to those 8 is simply appended, giving 9. The next driver text, with 9 lines present,
// empties the list first and leaves only itself. Twelve more of the window's own lines then give
// 13, because they never empty it.
TEST(KetrionFlashWindow, DriverTextsEmptyAFullListButOwnLinesNever) {
    ScriptedEngine engine;
    RecordingLink link;
    auto dlg = OpenWindow(engine, link, "");  // three lines so far
    HWND w = dlg->Window();
    for (int i = 0; i < 5; ++i) Click(w, IDC_UPDATE_FW);  // "No image to write": the window's own line
    ASSERT_EQ(Lines(w).size(), 8u);
    // Called on the window's own thread, the text shows at once, without pumping.
    LogToListBox(1, "ninth");  // eight lines: no emptying yet
    EXPECT_EQ(Lines(w).size(), 9u);

    // From a driver thread: queued to the window's thread, then the rule applies.
    std::thread driver([] { LogToListBox(2, "from the receive thread"); });
    driver.join();
    // Right after `join`, the list is unchanged. The text only appears once the window's thread
    // takes the queued message in `PumpUntil`.
    EXPECT_EQ(Lines(w).size(), 9u);  // controls are touched on the window's thread only
    EXPECT_TRUE(PumpUntil(w, [&] { return Lines(w).size() == 1; }));
    EXPECT_EQ(Lines(w), std::vector<std::string>{"from the receive thread"});

    for (int i = 0; i < 12; ++i) Click(w, IDC_UPDATE_FW);
    EXPECT_EQ(Lines(w).size(), 13u);
}

TEST(KetrionFlashWindow, ProgressAndRebootOkOncePerCompletedRun) {
    EngineFixture f;
    TempHexFile image("ketrion_window", kImage);
    const std::wstring path = image.Path();
    auto dlg = OpenWindow(f.pumpEngine, f.link, "", &path);
    HWND w = dlg->Window();

    // Sets a position by hand, then pumps for 450 ms. The position stays at 42, which shows the
    // window's timer leaves the bar alone while no image is loaded.
    SendDlgItemMessageW(w, IDC_PROGRESS, PBM_SETPOS, 42, 0);  // no records: the timer leaves the bar alone
    PumpFor(w, 450ms);
    EXPECT_EQ(ProgressPosition(w), 42);

    Click(w, IDC_LOAD_HEX);
    EXPECT_EQ(ControlText(w, IDC_PATH), image.Utf8());
    for (long run = 1; run <= 2; ++run) {
        Click(w, IDC_UPDATE_FW);
        // The range is already set when "Update FW" returns, before any message is pumped.
        EXPECT_EQ(ProgressMaximum(w), 3);
        ASSERT_TRUE(PumpUntil(w, [&] { return CountOf(Lines(w), "Reboot OK") == run; })) << Joined(Lines(w));
        EXPECT_EQ(ProgressPosition(w), 3);
        EXPECT_EQ(ControlText(w, IDC_PROGRESS), "100%");
        // "Reboot OK" comes before the verified line. The test waits for the verified line to end
        // the list before pumping on.
        EXPECT_TRUE(PumpUntil(w, [&] { return Lines(w).back().rfind("Verified 4 words in ", 0) == 0; }));
        PumpFor(w, 450ms);
        // Another 450 ms of timer ticks after the run adds no second "Reboot OK" for the same run.
        EXPECT_EQ(CountOf(Lines(w), "Reboot OK"), run);  // once per run
    }
    // After two runs of the same image, the link still holds 4 words, as many as the "Verified 4
    // words" line reports.
    EXPECT_EQ(f.link.memory.size(), 4u);
}

// Every press says what happens: a refused file, "Update FW" without an image or without an
// adapter, "Load HEX" in the middle of a run.
TEST(KetrionFlashWindow, SaysWhyNothingHappensOrWhatWasLost) {
    EngineFixture f;
    // The start-up open fails, so later there is an image but no adapter.
    f.link.openResult = false;
    TempHexFile bad("ketrion_window_bad", expect::kBadImage);
    TempHexFile good("ketrion_window_good", kImage);
    // Captured by pointer in `OpenWindow`: assigning `good.Path()` further down switches the file
    // the next "Load HEX" opens.
    std::wstring chosen = bad.Path();
    auto dlg = OpenWindow(f.pumpEngine, f.link, "", &chosen);
    HWND w = dlg->Window();

    Click(w, IDC_UPDATE_FW);
    EXPECT_EQ(Lines(w).back(), expect::kNoImage);

    Click(w, IDC_LOAD_HEX);
    std::vector<std::string> lines = Lines(w);
    ASSERT_GE(lines.size(), 2u);
    // A refused file gives two lines, the complaint about its content and then the verdict that
    // names the file.
    EXPECT_EQ(lines[lines.size() - 2], expect::kBadImageLine) << Joined(lines);
    EXPECT_EQ(lines.back(), expect::BadImageRefusedLine(bad.Utf8()));
    Click(w, IDC_UPDATE_FW);
    // A refused file leaves no image behind, so "Update FW" still has nothing to write.
    EXPECT_EQ(Lines(w).back().rfind("No image to write", 0), 0u);

    chosen = good.Path();
    Click(w, IDC_LOAD_HEX);
    lines = Lines(w);
    EXPECT_TRUE(Contains(lines, expect::LoadedLine(good.Utf8()))) << Joined(lines);
    // The image is loaded, and the "Warning: " line after it concerns its data at address 0.
    EXPECT_EQ(lines.back().rfind("Warning: ", 0), 0u) << lines.back();  // data at 0
    Click(w, IDC_UPDATE_FW);
    EXPECT_EQ(Lines(w).back(), expect::kNoAdapter);
    Click(w, IDC_LOAD_HEX);
    // With no adapter, pressing "Update FW" and then "Load HEX" still produces the line saying the
    // run was stopped by the load.
    EXPECT_TRUE(Contains(Lines(w), expect::kRunStoppedByLoad));

    // A cancelled file dialog changes nothing.
    dlg->SetFileChooser([](HWND) { return std::optional<std::wstring>(); });
    lines = Lines(w);
    Click(w, IDC_LOAD_HEX);
    EXPECT_EQ(Lines(w), lines);
    EXPECT_EQ(ControlText(w, IDC_PATH), good.Utf8());
}

// The HEX reader opens files by narrow name; a name the system's code page cannot spell still loads.
TEST(KetrionFlashWindow, LoadsAFileWhoseNameTheCodePageCannotSpell) {
    EngineFixture f;
    // Greek and CJK letters in the name. The path box and the "Loaded" line must show the name as
    // UTF-8.
    TempHexFile image(L"ketrion_\u03a9\u03bc\u03ad\u03b3\u03b1_\u6a94\u6848", kImage);
    const std::wstring path = image.Path();
    auto dlg = OpenWindow(f.pumpEngine, f.link, "", &path);
    HWND w = dlg->Window();
    Click(w, IDC_LOAD_HEX);
    EXPECT_EQ(ControlText(w, IDC_PATH), image.Utf8());
    EXPECT_TRUE(Contains(Lines(w), expect::LoadedLine(image.Utf8()))) << Joined(Lines(w));
}

// The estimate counts the pause the engine was actually given and the measured time per word.
TEST(KetrionFlashWindow, EstimateUsesThePauseSetAndTheMeasuredTimePerWord) {
    TempHexFile image("ketrion_window_1000", expect::ThousandWordImage());
    const std::wstring path = image.Path();
    // A fresh window per case. The pause is set after `Create` and before "Load HEX", because the
    // estimate is written on the "Loaded" line when the file is read.
    for (const auto& c : expect::EstimateCases()) {
        ScriptedEngine engine;
        RecordingLink link;
        auto dlg = OpenWindow(engine, link, "", &path);
        dlg->SetPreparePause(std::chrono::milliseconds(c.pauseMs));
        Click(dlg->Window(), IDC_LOAD_HEX);
        const std::vector<std::string> lines = Lines(dlg->Window());
        EXPECT_TRUE(std::ranges::any_of(lines,
                                        [&](const std::string& line) {
                                            return line.starts_with("Loaded ") && line.ends_with(c.lineEnd);
                                        }))
            << c.pauseMs << "\n"
            << Joined(lines);
    }
}

// A device that never answers, or answers with other words, is named after the time-out while the
// window keeps asking; a run that completes never is.
TEST(KetrionFlashWindow, SilentDeviceIsToldAfterTheTimeOut) {
    TempHexFile image("ketrion_window_silent", kImage);
    const std::wstring path = image.Path();
    // Each case sets how the echoing link answers: not at all, with other words, or normally.
    for (const auto& c : expect::SilenceCases()) {
        EngineFixture f;
        f.link.silent = c.silent;
        f.link.wrongWords = c.wrongWords;
        auto dlg = OpenWindow(f.pumpEngine, f.link, "", &path);
        HWND w = dlg->Window();
        // Shortens the no-progress time-out so a stall is reported within the test's pumping time.
        dlg->SetNoProgressTimeout(std::chrono::seconds(expect::kTestTimeoutSeconds));
        Click(w, IDC_LOAD_HEX);
        Click(w, IDC_UPDATE_FW);
        auto told = [&] {
            return std::ranges::count_if(
                Lines(w), [](const std::string& line) { return line.starts_with(expect::kNoProgressStart); });
        };
        // An empty expected text marks a case whose run completes. Pumping past the time-out by
        // 500 ms must then add no stall line.
        if (*c.says == '\0') {
            ASSERT_TRUE(PumpUntil(w, [&] { return CountOf(Lines(w), "Reboot OK") == 1; }))
                << Joined(Lines(w));
            PumpFor(w, std::chrono::seconds(expect::kTestTimeoutSeconds) + 500ms);
            EXPECT_EQ(told(), 0) << Joined(Lines(w));
            continue;
        }
        ASSERT_TRUE(PumpUntil(w, [&] { return told() == 1; })) << Joined(Lines(w));
        EXPECT_NE(Lines(w).back().find(c.says), std::string::npos) << Lines(w).back();
        // Records how many frames were sent when the stall is reported, to show sending goes on
        // afterwards.
        const auto sent = f.link.Sent().size();
        PumpFor(w, std::chrono::seconds(expect::kTestTimeoutSeconds) + 500ms);
        // A second time-out's worth of pumping must not repeat the stall line while it lasts.
        EXPECT_EQ(told(), 1);                   // once per stall
        EXPECT_GT(f.link.Sent().size(), sent);  // and still asking
    }
}

// The verdict on a refused file ends the list, in view, after the lines it names.
TEST(KetrionFlashWindow, RefusedFileVerdictStaysInView) {
    ScriptedEngine engine;
    RecordingLink link;
    TempHexFile bad("ketrion_window_many_bad", expect::kManyBadLines);
    const std::wstring path = bad.Path();
    auto dlg = OpenWindow(engine, link, "", &path);
    HWND w = dlg->Window();
    Click(w, IDC_LOAD_HEX);
    HWND list = GetDlgItem(w, IDC_STATUS_LIST);
    const auto last = SendMessageW(list, LB_GETCOUNT, 0, 0) - 1;
    // The file gives at least seven lines (last index 6 or more), so the verdict would be out of
    // view unless the list scrolls.
    ASSERT_GE(last, 6);
    EXPECT_NE(Lines(w).back().find(expect::kManyBadLinesVerdict), std::string::npos) << Joined(Lines(w));
    RECT client, item;
    GetClientRect(list, &client);
    SendMessageW(list, LB_GETITEMRECT, last, reinterpret_cast<LPARAM>(&item));
    // The last item's rectangle lies inside the list's client area, so it is fully shown.
    EXPECT_GE(item.top, 0);
    EXPECT_LE(item.bottom, client.bottom);
}

// The path box, the bar and the list take the room of a larger window; the buttons keep theirs.
TEST(KetrionFlashWindow, ControlsGrowWithTheWindow) {
    ScriptedEngine engine;
    RecordingLink link;
    auto dlg = OpenWindow(engine, link, "");
    HWND w = dlg->Window();
    auto rect = [&](int id) {
        RECT r;
        GetWindowRect(GetDlgItem(w, id), &r);
        MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    auto width = [](const RECT& r) { return r.right - r.left; };
    auto height = [](const RECT& r) { return r.bottom - r.top; };
    const int ids[] = {IDC_PATH, IDC_LOAD_HEX, IDC_OPEN_FENTRA, IDC_UPDATE_FW, IDC_PROGRESS, IDC_STATUS_LIST};
    std::map<int, RECT> before;
    for (int id : ids) before[id] = rect(id);
    RECT outer;
    GetWindowRect(w, &outer);
    // Grows the window by 300 by 200 pixels without moving it. The size messages are handled in
    // `PumpMessages`.
    SetWindowPos(w, nullptr, 0, 0, width(outer) + 300, height(outer) + 200, SWP_NOMOVE | SWP_NOZORDER);
    PumpMessages(w);
    for (int id : {IDC_PATH, IDC_PROGRESS, IDC_STATUS_LIST})
        EXPECT_EQ(width(rect(id)), width(before[id]) + 300) << id;
    EXPECT_EQ(height(rect(IDC_STATUS_LIST)), height(before[IDC_STATUS_LIST]) + 200);
    // The buttons keep their left edge and width, so they neither move nor stretch sideways.
    for (int id : {IDC_LOAD_HEX, IDC_OPEN_FENTRA, IDC_UPDATE_FW}) {
        EXPECT_EQ(rect(id).left, before[id].left) << id;
        EXPECT_EQ(width(rect(id)), width(before[id])) << id;
    }
    // Never smaller than drawn: the controls would overlap.
    SetWindowPos(w, nullptr, 0, 0, 100, 50, SWP_NOMOVE | SWP_NOZORDER);
    PumpMessages(w);
    RECT shrunk;
    GetWindowRect(w, &shrunk);
    EXPECT_EQ(width(shrunk), width(outer));
    EXPECT_EQ(height(shrunk), height(outer));
}

TEST(KetrionFlashWindow, PreparationPauseIsCountedDown) {
    EngineFixture f;
    // A 2500 ms pause is long enough for the countdown to show on the bar before the run goes on.
    f.engine.SetPrepareDelay(2500);
    TempHexFile image("ketrion_window_pause", kImage);
    const std::wstring path = image.Path();
    auto dlg = OpenWindow(f.pumpEngine, f.link, "", &path);
    HWND w = dlg->Window();
    Click(w, IDC_LOAD_HEX);
    Click(w, IDC_UPDATE_FW);
    EXPECT_TRUE(
        PumpUntil(w, [&] { return ControlText(w, IDC_PROGRESS).starts_with(expect::kPreparingStart); }));
    const std::string text = ControlText(w, IDC_PROGRESS);
    EXPECT_TRUE(text.ends_with(expect::kPreparingEnd)) << text;
    EXPECT_TRUE(std::ranges::any_of(Lines(w), expect::IsPreparationLine)) << Joined(Lines(w));
    EXPECT_TRUE(PumpUntil(w, [&] { return CountOf(Lines(w), "Reboot OK") == 1; }));
    EXPECT_EQ(ControlText(w, IDC_PROGRESS), "100%");
}

TEST(KetrionFlashWindow, LongLinesWrapInsteadOfRunningOutOfSight) {
    ScriptedEngine engine;
    RecordingLink link;
    auto dlg = OpenWindow(engine, link, "");
    HWND w = dlg->Window();
    // Three start lines plus five give 8. The long text is then appended as the ninth, at index 8.
    for (int i = 0; i < 5; ++i) Click(w, IDC_UPDATE_FW);  // eight lines: more than the list shows
    std::string longText = "Warning: " + std::string(20, 'x');
    for (int i = 0; i < 40; ++i) longText += " word";
    LogToListBox(0, longText.c_str());
    HWND list = GetDlgItem(w, IDC_STATUS_LIST);
    const auto last = SendMessageW(list, LB_GETCOUNT, 0, 0) - 1;
    ASSERT_EQ(last, 8);
    EXPECT_EQ(Lines(w).back(), longText);
    const auto shortHeight = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
    // Item heights vary: the wrapped line is more than twice as tall as the one-line first item.
    EXPECT_GT(SendMessageW(list, LB_GETITEMHEIGHT, last, 0), 2 * shortHeight);
    // Scrolled so that the new line shows whole.
    RECT client, item;
    GetClientRect(list, &client);
    SendMessageW(list, LB_GETITEMRECT, last, reinterpret_cast<LPARAM>(&item));
    // A top index above 0 shows the list scrolled to bring the new line into view.
    EXPECT_GT(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 0);
    EXPECT_GE(item.top, 0);
    EXPECT_LE(item.bottom, client.bottom);
}

TEST(KetrionFlashWindow, EnterDoesNothing) {
    ScriptedEngine engine;
    RecordingLink link;
    auto dlg = OpenWindow(engine, link, "");
    HWND w = dlg->Window();
    const std::vector<std::string> before = Lines(w);
    // "Update FW" would say "No image to write"; Enter on it, on the list and on the path box.
    for (int id : {IDC_UPDATE_FW, IDC_OPEN_FENTRA, IDC_LOAD_HEX, IDC_STATUS_LIST, IDC_PATH}) {
        HWND control = Focus(w, id);
        ASSERT_EQ(GetFocus(), control) << id;
        PressKey(w, control, VK_RETURN);
        EXPECT_TRUE(IsWindow(w)) << id;
        EXPECT_EQ(Lines(w), before) << id;
    }
    // Space on a focused button still presses it, as everywhere.
    PressKey(w, Focus(w, IDC_UPDATE_FW), VK_SPACE);
    // Space on the focused button adds the one "No image to write" line. The 2000 ms bound is
    // there because the posted key press has to be pumped.
    EXPECT_TRUE(PumpUntil(
        w, [&] { return Lines(w).size() == before.size() + 1; }, 2000ms))
        << Joined(Lines(w));
}

TEST(KetrionFlashWindow, OpenFentraRestartsThePumpWithoutTwoAtOnce) {
    ScriptedEngine engine;
    engine.script = {{test_support::Frame(0x80), 8000}};  // the old pump sits in the long pause
    RecordingLink link;
    auto dlg = OpenWindow(engine, link, "-S1");
    HWND w = dlg->Window();
    // Waits until the first pump sits in its pause, so reopening has a running pump to stop.
    ASSERT_TRUE(PumpUntil(w, [&] { return dlg->Pump().InPause(); }));
    Click(w, IDC_OPEN_FENTRA);
    EXPECT_TRUE(dlg->Pump().IsRunning());
    // Exactly one live pump thread: the old one has ended before the new one starts.
    EXPECT_EQ(PumpThread::LiveCount(), 1);
    EXPECT_EQ(link.Calls(), expect::ReopenCalls());
    EXPECT_EQ(Lines(w).back(), "FENTRA OK");

    link.openResult = false;
    Click(w, IDC_OPEN_FENTRA);
    EXPECT_EQ(Lines(w).back(), "FENTRA Error");
    // A failed reopen leaves no pump running at all.
    EXPECT_EQ(PumpThread::LiveCount(), 0);
    link.openResult = true;
    Click(w, IDC_OPEN_FENTRA);  // after a failed open it works like the first
    EXPECT_EQ(Lines(w).back(), "FENTRA OK");
    EXPECT_EQ(PumpThread::LiveCount(), 1);
}

TEST(KetrionFlashWindow, ClosingDuringARunStopsThePumpAndClosesTheAdapter) {
    enum class Way { kCloseBox, kEscape, kEndSession };
    for (Way way : {Way::kCloseBox, Way::kEscape, Way::kEndSession}) {
        EngineFixture f;
        // The silent link keeps the run waiting, so the close really happens mid-run.
        f.link.silent = true;  // the run hangs waiting for echoes
        TempHexFile image("ketrion_window_close", kImage);
        const std::wstring path = image.Path();
        auto dlg = OpenWindow(f.pumpEngine, f.link, "", &path);
        HWND w = dlg->Window();
        Click(w, IDC_LOAD_HEX);
        Click(w, IDC_UPDATE_FW);
        // At least three frames sent shows the run has started before the window is closed.
        ASSERT_TRUE(PumpUntil(w, [&] { return f.link.Sent().size() >= 3; }));
        if (way == Way::kCloseBox) {
            SendMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
        } else if (way == Way::kEscape) {
            PressKey(w, Focus(w, IDC_STATUS_LIST), VK_ESCAPE);
        } else {
            SendMessageW(w, WM_ENDSESSION, TRUE, 0);
        }
        // `WM_ENDSESSION` stops the pump and closes the adapter but leaves the window in place.
        // Closing from the system menu or with Esc destroys it.
        EXPECT_EQ(IsWindow(w), way == Way::kEndSession ? TRUE : FALSE) << static_cast<int>(way);
        EXPECT_FALSE(dlg->Pump().IsRunning());
        EXPECT_EQ(PumpThread::LiveCount(), 0);
        EXPECT_EQ(f.link.Calls().back(), "close");
        dlg.reset();
        // The window object is already gone. This driver text must be dropped without touching any
        // control.
        LogToListBox(0, "late driver text");  // no window any more: ignored
    }
}

TEST(KetrionFlashWindow, AboutBoxFromTheSystemMenu) {
    ScriptedEngine engine;
    RecordingLink link;
    auto dlg = OpenWindow(engine, link, "");
    HWND w = dlg->Window();
    // `seen` is atomic because the main thread reads it while the helper writes it. The strings
    // and `okIsDefault` are read only after `join`, which orders them.
    std::atomic<bool> seen{false};
    std::string title, version;
    bool okIsDefault = false;
    // The box is modal: look at it from a second thread, then press its OK.
    std::thread user([&] {
        // Polls up to 500 times with a 10 ms sleep, about five seconds, for the modal box to
        // appear.
        for (int i = 0; i < 500 && !seen; ++i) {
            if (HWND box = FindWindowW(nullptr, L"About KETRION V3 bootloader")) {
                title = WindowTitle(box);
                version = ControlText(box, IDC_ABOUT_VERSION);
                okIsDefault = (SendDlgItemMessageW(box, IDOK, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) != 0;
                seen = true;
                // Posting `IDOK` closes the box from outside, as pressing OK would, so the blocked
                // `SendMessageW` returns.
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
            Sleep(10);
        }
    });
    SendMessageW(w, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);  // returns when the box is closed
    user.join();
    ASSERT_TRUE(seen);
    EXPECT_EQ(title, expect::kAboutTitle);
    EXPECT_EQ(version, expect::kAboutVersion);
    EXPECT_TRUE(okIsDefault);
    // After OK no about box is left, and the main window is still open.
    EXPECT_EQ(FindWindowW(nullptr, L"About KETRION V3 bootloader"), nullptr);
    EXPECT_TRUE(IsWindow(w));
}

}  // namespace
}  // namespace ketrion::gui
