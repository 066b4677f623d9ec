// A console program for the console tests: prints every key its KeyPressed hook gets.
//   console_probe [--exit-after N] [--abort-after N] [--throw-on C] [--title TEXT] [--clamp]
// N counts Idle turns. Exit code 0 when Run returned.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nuvo_base/Console.h"

namespace {

class Probe : public nuvo_base::CConsole {
public:
    // Options are read by hand, and each one that takes a value skips it with ++i. A missing value
    // reads as "", so atoi gives 0 and --throw-on stores the terminating null, which leaves those
    // features off. Unknown arguments are ignored.
    Probe(int argc, char** argv) : CConsole(argc, argv) {
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            const char* value = i + 1 < argc ? argv[i + 1] : "";
            if (option == "--exit-after")
                exitAfter_ = std::atoi(value), ++i;
            else if (option == "--abort-after")
                abortAfter_ = std::atoi(value), ++i;
            else if (option == "--throw-on")
                throwOn_ = value[0], ++i;
            else if (option == "--title")
                title_ = value, ++i;
            else if (option == "--clamp")
                clamp_ = true;
        }
    }

    void ConsoleStartup() override {
        if (!title_.empty()) SetTitle(title_);
        if (clamp_) {
            // Asks for far more than the limit and prints what CConsole kept; the test expects
            // 1000000. The sleep time is then set back to 1.
            SetConsoleSleepTime(5000000);
            std::printf("clamped=%u\n", GetConsoleSleepTime());
            SetConsoleSleepTime(1);
        }
        std::printf("startup\n");
        // Flushed at once because a test waits for this text on the terminal before it types
        // anything.
        std::fflush(stdout);
    }

    void ConsoleShutdown() override {
        std::printf("shutdown\n");
        std::fflush(stdout);
    }

    // idles_ is 1 on the first turn, so a count of 0 never matches and leaves that action off;
    // --exit-after 20 calls ExitApp on the twentieth turn.
    void Idle() override {
        ++idles_;
        if (idles_ == exitAfter_) ExitApp();
        if (idles_ == abortAfter_) AbortApp();
    }

    void KeyPressed(bool alt, bool ctrl, bool shift, unsigned int key, char character) override {
        std::printf("key alt=%d ctrl=%d shift=%d vk=%u char=%d\n", alt, ctrl, shift, key, character);
        std::fflush(stdout);
        if (throwOn_ && character == throwOn_) throw 1;
    }

private:
    int exitAfter_ = 0;
    int abortAfter_ = 0;
    char throwOn_ = 0;
    std::string title_;
    bool clamp_ = false;
    int idles_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Probe probe(argc, argv);
    return probe.Run();
}
