// Device notification on Windows through the public start/stop: the message-only window is found
// as other programs find it, and device changes sent to it as the system sends them reach the
// callback parsed; other events and device types do nothing; stop ends the window and its thread.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <dbt.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "nuvarolink/FentraHousekeeping.h"
#include "nuvo_test_support/Eventually.h"

namespace {

using nuvo::test_support::Eventually;

struct Change {
    int callback = 0;  // which of the two callbacks was called
    int32_t change = -1;
    DeviceChangeInfo info{};
};

std::mutex gLock;
std::condition_variable gChanged;
std::deque<Change> gChanges;

void Record(int callback, int32_t change, const DeviceChangeInfo& info) {
    {
        std::lock_guard lock(gLock);
        gChanges.push_back({callback, change, info});
    }
    gChanged.notify_all();
}

void FirstCallback(int32_t change, DeviceChangeInfo info) { Record(1, change, info); }
void SecondCallback(int32_t change, DeviceChangeInfo info) { Record(2, change, info); }

bool NextChange(Change* out, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(gLock);
    if (!gChanged.wait_for(lock, limit, [] { return !gChanges.empty(); })) return false;
    *out = gChanges.front();
    gChanges.pop_front();
    return true;
}

// This process's notification windows. Other programs (other test processes too) may have
// windows of the same class and title: message-only windows are found across processes.
std::vector<HWND> OwnNotificationWindows() {
    std::vector<HWND> own;
    for (HWND window = nullptr; (window = ::FindWindowExA(HWND_MESSAGE, window, "WndProc", "DevNotifWnd"));) {
        DWORD processId = 0;
        ::GetWindowThreadProcessId(window, &processId);
        if (processId == ::GetCurrentProcessId()) own.push_back(window);
    }
    return own;
}

HWND WaitForNotificationWindow() {
    std::vector<HWND> own;
    Eventually([&] { return !(own = OwnNotificationWindows()).empty(); }, std::chrono::seconds(10));
    return own.empty() ? nullptr : own.front();
}

// Sends a device change as the system does: a broadcast record of `deviceType` whose name holds
// `path`. A null path sends no record at all (events such as DBT_DEVNODES_CHANGED carry none).
void SendDeviceChange(HWND window, WPARAM event, DWORD deviceType, const char* path) {
    if (!path) {
        ::SendMessageA(window, WM_DEVICECHANGE, event, 0);
        return;
    }
    constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    std::vector<unsigned char> buffer(kNameOffset + std::strlen(path) + 1);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(buffer.data());
    record->dbcc_size = static_cast<DWORD>(buffer.size());
    record->dbcc_devicetype = deviceType;
    record->dbcc_classguid = {0x219D0508, 0x57A8, 0x4FF5, {0x97, 0xA1, 0xBD, 0x86, 0x58, 0x7C, 0x6C, 0x7E}};
    std::memcpy(record->dbcc_name, path, std::strlen(path) + 1);
    ::SendMessageA(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(buffer.data()));
}

constexpr const char* kAdapterPath =
    R"(\\?\USB#VID_0403&PID_6001#A1B2C3#{219d0508-57a8-4ff5-97a1-bd86587c6c7e})";
constexpr const char* kSentinelPath = R"(\\?\USB#VID_0403&PID_6010#END#{x})";

class DeviceNotificationWindow : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard lock(gLock);
        gChanges.clear();
    }
    void TearDown() override { FENTRA_DeviceNotificationStop(); }
};

TEST_F(DeviceNotificationWindow, ArrivalAndRemovalReachTheCallbackParsed) {
    FENTRA_DeviceNotificationStart(&FirstCallback);
    HWND window = WaitForNotificationWindow();
    ASSERT_NE(window, nullptr) << "no message-only window of class WndProc titled DevNotifWnd";

    struct Case {
        WPARAM event;
        const char* path;
        int32_t change;
        uint16_t pid, vid;
        const char* serial;
    };
    const Case cases[] = {
        {DBT_DEVICEARRIVAL, kAdapterPath, 0, 0x6001, 0x0403, "A1B2C3"},
        {DBT_DEVICEREMOVECOMPLETE, kAdapterPath, 1, 0x6001, 0x0403, "A1B2C3"},
        {DBT_DEVICEARRIVAL, R"(\\?\USB#VID_0403#NOPID#{x})", 0, 0, 0x0403, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SendDeviceChange(window, c.event, DBT_DEVTYP_DEVICEINTERFACE, c.path);
        Change got;
        ASSERT_TRUE(NextChange(&got));
        EXPECT_EQ(got.change, c.change);
        EXPECT_EQ(got.info.PID, c.pid);
        EXPECT_EQ(got.info.VID, c.vid);
        EXPECT_STREQ(got.info.Serial, c.serial);
        EXPECT_EQ(got.info.ClassGuid.Data1, 0x219D0508u);
        EXPECT_EQ(got.info.ClassGuid.Data4[7], 0x7E);
    }
}

TEST_F(DeviceNotificationWindow, OtherEventsAndDeviceTypesDoNothing) {
    FENTRA_DeviceNotificationStart(&FirstCallback);
    HWND window = WaitForNotificationWindow();
    ASSERT_NE(window, nullptr);

    SendDeviceChange(window, DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_DEVICEINTERFACE, kAdapterPath);
    SendDeviceChange(window, DBT_DEVICEREMOVEPENDING, DBT_DEVTYP_DEVICEINTERFACE, kAdapterPath);
    SendDeviceChange(window, DBT_DEVNODES_CHANGED, 0, nullptr);
    SendDeviceChange(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, kAdapterPath);
    SendDeviceChange(window, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT, kAdapterPath);
    SendDeviceChange(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, nullptr);  // no record
    // Events are delivered in order: the first to arrive must be this one.
    SendDeviceChange(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, kSentinelPath);
    Change got;
    ASSERT_TRUE(NextChange(&got));
    EXPECT_EQ(got.info.PID, 0x6010);
    EXPECT_STREQ(got.info.Serial, "END");
    EXPECT_FALSE(NextChange(&got, std::chrono::milliseconds(200)));
}

TEST_F(DeviceNotificationWindow, RestartKeepsOneWindowWithTheNewCallbackAndStopEndsIt) {
    FENTRA_DeviceNotificationStart(&FirstCallback);
    HWND first = WaitForNotificationWindow();
    ASSERT_NE(first, nullptr);
    FENTRA_DeviceNotificationStart(&SecondCallback);
    EXPECT_FALSE(::IsWindow(first));  // the first start's window went with its thread
    HWND window = WaitForNotificationWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(OwnNotificationWindows().size(), 1u) << "a second notification window";

    SendDeviceChange(window, DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, kAdapterPath);
    Change got;
    ASSERT_TRUE(NextChange(&got));
    EXPECT_EQ(got.callback, 2);

    const DWORD threadId = ::GetWindowThreadProcessId(window, nullptr);
    HANDLE thread = ::OpenThread(SYNCHRONIZE, FALSE, threadId);
    ASSERT_NE(thread, nullptr);
    FENTRA_DeviceNotificationStop();
    // Stop returns once the window's thread has ended: nothing is left to answer the window.
    EXPECT_EQ(::WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    ::CloseHandle(thread);
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_TRUE(OwnNotificationWindows().empty());
    FENTRA_DeviceNotificationStop();  // a second stop finds nothing to do
}

}  // namespace
