// Notification of FTDI devices arriving and leaving: one process-wide thread reads a monitor of
// the installed notification source and calls the caller's callback with the parsed path.
#include <atomic>
#include <memory>
#include <string>

#include "nuvarolink/DeviceNotification.h"
#include "nuvarolink/FentraHousekeeping.h"
#include "usb/driver/FentraDevicePath.h"
#include "usb/driver/FentraDriverInternal.h"

namespace hotplug = nuvaro::hotplug;

namespace {

constexpr unsigned kPollMs = 50;            // how soon a stop request is seen
constexpr unsigned kTerminateWaitMs = 1000;
// The interface class of the adapter's notifications.
constexpr DeviceClassGuid kClassGuid = {
    0x219D0508, 0x57A8, 0x4FF5, {0x97, 0xA1, 0xBD, 0x86, 0x58, 0x7C, 0x6C, 0x7E}};

std::atomic<DeviceChangeCallback> gCallback{nullptr};
thread_local nuvo_base::CThreadInfo* tNotificationInfo = nullptr;

nuvo_base::CCriticalSection& StateLock() {
    static auto* lock = new nuvo_base::CCriticalSection;  // never destroyed: threads may outlive statics
    return *lock;
}

// The notification thread, or null (under StateLock).
std::unique_ptr<nuvo_base::CThread>& Thread() {
    static auto* thread = new std::unique_ptr<nuvo_base::CThread>;
    return *thread;
}

int NotificationThreadMain(nuvo_base::CThreadInfo* info) {
    tNotificationInfo = info;
    const auto source = hotplug::CurrentSource();
    const auto monitor = source ? source->Register() : nullptr;
    if (!monitor) {
        // No window to raise the error in: it goes to the actual adapter's log, and the thread ends.
        if (FentraAdapter* a = fentra::Actual()) {
            if (const LogCallback log = a->log) log(0, "Could not register for devicenotifications!");
        }
        return 1;
    }
    while (!nuvo_base::ExitEventSignalled(info)) {
        hotplug::DeviceEvent event{};
        std::string path;
        if (!monitor->Next(kPollMs, &event, &path)) continue;
        DeviceChangeInfo change = fentra::ParseDevicePath(path.c_str());
        change.ClassGuid = kClassGuid;
        if (const DeviceChangeCallback callback = gCallback.load())
            callback(event == hotplug::DeviceEvent::kArrival ? 0 : 1, change);
    }
    return 0;
}

// Ends the notification thread (under StateLock, never on that thread).
void StopThreadLocked() {
    auto& thread = Thread();
    if (!thread) return;
    thread->Terminate(true, kTerminateWaitMs);
    thread->Join(kTerminateWaitMs);
    thread.reset();
}

}  // namespace

void FENTRA_DeviceNotificationStart(DeviceChangeCallback callback) {
    if (tNotificationInfo) {  // from the callback: the running thread just takes the new callback
        gCallback = callback;
        return;
    }
    fentra::Guard hold(StateLock());
    StopThreadLocked();
    gCallback = callback;
    Thread() =
        std::make_unique<nuvo_base::CThread>(&NotificationThreadMain, nullptr, false, nullptr, nullptr);
    Thread()->Start();
}

void FENTRA_DeviceNotificationStop() {
    gCallback = nullptr;
    if (tNotificationInfo) {
        // On the notification thread itself: it cannot wait for its own end, so it only asks for
        // it; the next start or stop from another thread collects the thread.
        nuvo_base::SetExitEvent(tNotificationInfo);
        return;
    }
    fentra::Guard hold(StateLock());
    StopThreadLocked();
}
