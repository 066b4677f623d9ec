// CConsole: a small frame for console programs. A program derives from it, overrides the hooks
// and calls Run, which polls the keyboard, sleeps, and calls Idle until the program exits.
// Alt+X ends the loop, the space bar prints a rule line, and Ctrl+C, Ctrl+Break (Ctrl+\),
// hang-up and terminate are announced; on the last two the process then ends. The terminal is
// in single-key mode only while Run or AbortApp waits for keys, and is restored on every way out.
#pragma once

#include <cstdint>
#include <string>

#include "nuvo_base/Export.h"
#include "nuvo_base/Handle.h"

namespace nuvo_base {

// Control-key state bits of a key event (the values of the Windows console).
inline constexpr unsigned long kRightAltPressed = 0x0001;
inline constexpr unsigned long kLeftAltPressed = 0x0002;
inline constexpr unsigned long kRightCtrlPressed = 0x0004;
inline constexpr unsigned long kLeftCtrlPressed = 0x0008;
inline constexpr unsigned long kShiftPressed = 0x0010;

// One key event of the console, with the fields of a Windows key event record.
struct ConsoleKeyEvent {
    bool keyDown;
    unsigned short repeatCount;
    unsigned short virtualKeyCode;  // uppercase ASCII for letters and digits, 0x20 for space
    unsigned short virtualScanCode;
    char character;
    unsigned long controlKeyState;
};

class NUVO_BASE_API CConsole {
public:
    static constexpr unsigned int kMaximumSleepMs = 1000000;

  // The arguments are not used.
    CConsole(int argc, char** argv);
    virtual ~CConsole();

  // The main loop; returns 0.
    int Run();
    void ExitApp();
  // "Press any key to exit ..." on standard error, waits for a key (left unread), then exits.
    void AbortApp();
  // Limited to kMaximumSleepMs.
    void SetConsoleSleepTime(unsigned int milliseconds);
    unsigned int GetConsoleSleepTime();
  // Control characters are left out, so no title can carry terminal commands.
    void SetTitle(const std::string& title);

    virtual void ConsoleStartup();
    virtual void ConsoleShutdown();
    virtual void Idle();
    virtual void KeyPressed(bool alt, bool ctrl, bool shift, unsigned int virtualKeyCode, char character);

    CConsole(const CConsole&) = delete;
    CConsole& operator=(const CConsole&) = delete;

protected:
  // Handles one key-down event: Alt+X exits, space prints the rule, then KeyPressed.
    void ProcessKeyEvent(ConsoleKeyEvent* event);
  // The control handler: announces Ctrl+C (0), Ctrl+Break (1), close (2), log-off (5) and
  // shut-down (6); always returns 1 (handled). It runs on the library's signal thread.
    static int CtrlHandlerRoutine(unsigned long controlType);

private:
    Handle inputHandle_;
    Handle outputHandle_;
    std::uint32_t sleepTime_;
    bool exitFlag_;  // accessed atomically: ExitApp may come from any thread
};

}  // namespace nuvo_base
