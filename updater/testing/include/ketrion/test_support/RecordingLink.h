// Adapter double for the pump, the CLI and the window: an in-memory adapter that records calls.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ketrion/AdapterLink.h"

namespace ketrion::test_support {

// Adapter double: records Choose/Open/Close, queues frames both ways.
class RecordingLink : public AdapterLink {
public:
    // Returned by every Open; tests set it to false to make an open fail, and the call is still
    // recorded.
    bool openResult = true;

    void Choose(const AdapterChoice& choice) override {
        std::lock_guard lock(mutex);
        calls.push_back(std::string("choose ") + (choice.bySerial ? "serial " : "device ") + choice.text);
    }
    bool Open(AdapterLogFn log) override {
        std::lock_guard lock(mutex);
        calls.push_back("open");
        // A null log is skipped; otherwise it gets one line at level 0.
        if (log) log(0, "driver open text");
        return openResult;
    }
    void Close() override {
        std::lock_guard lock(mutex);
        calls.push_back("close");
    }
    // Pops the oldest queued frame; it returns false and leaves msg unchanged when the queue is
    // empty.
    bool Receive(CANMsg& msg) override {
        std::lock_guard lock(mutex);
        if (incoming.empty()) return false;
        msg = incoming.front();
        incoming.pop_front();
        return true;
    }
    void Send(const CANMsg& msg) override {
        std::lock_guard lock(mutex);
        sent.push_back(msg);
    }
    // Queues a frame for Receive; EchoingLink also pushes its answers into incoming.
    void Inject(const CANMsg& msg) {
        std::lock_guard lock(mutex);
        incoming.push_back(msg);
    }
    std::vector<CANMsg> Sent() {
        std::lock_guard lock(mutex);
        return sent;
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }

    // Public so subclasses such as EchoingLink can lock it around their own use of incoming.
    std::mutex mutex;
    std::deque<CANMsg> incoming;
    std::vector<CANMsg> sent;
    std::vector<std::string> calls;
};

}  // namespace ketrion::test_support
