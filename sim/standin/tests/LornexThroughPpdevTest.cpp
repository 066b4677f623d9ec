// The LORNEX driver on the ppdev backend: its open, ioctl and close of /dev/parport0 answered by
// the interposer from the simulated port and adapter, the device chosen from the base-addr files
// of /proc/sys/dev/parport as the interposer presents them from a test folder.
#include "LornexTestRig.h"
#include "parport/portio/PpdevBackend.h"
#include "ppdev/PpdevStandin.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace standin_test {
namespace {

using namespace lornex_test;
namespace fs = std::filesystem;

// The ppdev node that the base-addr file written in PpdevRig's constructor maps to address 0x378;
// the interposer answers calls on this path from whatever Port is attached to it.
constexpr const char* kParport0 = "/dev/parport0";

// The simulated port behind a ppdev device: claiming the device makes the port usable.
class SimPortOnPpdev final : public ppdev_standin::Port {
public:
    explicit SimPortOnPpdev(std::shared_ptr<nuvarosim::SimPortIoBackend> port) : port_(std::move(port)) {}
    // PPCLAIM reaches Claim and PPRELEASE reaches Release, so the simulated port is initialised
    // only while the driver holds the device and shut down again when it lets go.
    void Claim() override { port_->Initialize(kPort); }
    void Release() override { port_->Shutdown(); }
    void WriteData(uint8_t value) override { port_->Write(kPort, value); }
    uint8_t ReadData() override { return port_->Read(kPort); }
    // Status is read at one above the base address, as on a PC parallel port, while data goes to
    // the base itself.
    uint8_t ReadStatus() override { return port_->Read(kPort + 1); }

private:
    std::shared_ptr<nuvarosim::SimPortIoBackend> port_;
};

// /proc/sys/dev/parport as a folder of the test: each port's base-addr file.
class ProcFolder {
public:
    // The process id in the folder name keeps test programs that run at the same time from sharing
    // or deleting each other's files.
    ProcFolder() : path_(fs::temp_directory_path() / ("standin-parport-" + std::to_string(::getpid()))) {
        fs::create_directories(path_);
        ppdev_standin::SetProcFolder(path_.string());
    }
    // The interposer is pointed back at the real /proc before the folder goes, and the error_code
    // form of remove_all keeps the destructor from throwing.
    ~ProcFolder() {
        ppdev_standin::SetProcFolder("");
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    void Port(const std::string& name, const std::string& baseAddr) {
        fs::create_directories(path_ / name);
        std::ofstream(path_ / name / "base-addr") << baseAddr;
    }

private:
    fs::path path_;
};

// The rig of the driver tests with the system's port backend (ppdev) in place of the simulator
// backend; the simulated port sits behind /dev/parport0.
class PpdevRig : public Rig {
protected:
    PpdevRig() {
        nuvaro::portio::InstallBackend(nullptr);
        // proc_ is built before this body runs, so the interposer already reads from the test
        // folder; 888 decimal is 0x378, the address the driver is looking for.
        proc_.Port("parport0", "888\t1912\n");
        ppdev_standin::Attach(kParport0, std::make_shared<SimPortOnPpdev>(port_));
    }
    ~PpdevRig() override {
        // The driver is closed while the port is still attached, so its release and close reach
        // the simulated port.
        LORNEX_Close();
        ppdev_standin::Detach(kParport0);
    }
    ProcFolder proc_;
};

TEST_F(PpdevRig, DeviceChosenByTheBaseAddressFiles) {
    proc_.Port("parport1", "632\t1656\n");
    proc_.Port("parport2", "956\t1980\n");
    EXPECT_EQ(nuvaro::portio::PpdevDeviceFor(0x378), "/dev/parport0");
    EXPECT_EQ(nuvaro::portio::PpdevDeviceFor(0x278), "/dev/parport1");
    EXPECT_EQ(nuvaro::portio::PpdevDeviceFor(0x3BC), "/dev/parport2");
    // 0x2BC is 700 decimal, which no base-addr file lists, so no device is found and the result is
    // empty.
    EXPECT_EQ(nuvaro::portio::PpdevDeviceFor(0x2BC), "");
}

TEST_F(PpdevRig, OneOpenAndCloseInIoctls) {
    ppdev_standin::StartRecording();
    ASSERT_TRUE(Open(CAN_SPEED_250));
    // 250 kbit/s gives 1 / 250000 s, i.e. 4000 ns per bit.
    EXPECT_EQ(chip_->BitTimeNs(), 4000u);
    EXPECT_TRUE(LORNEX_Close());
    const auto calls = ppdev_standin::StopRecording();
    // The four opening calls and the two closing ones make six, so more than six means at least
    // one port access came in between.
    ASSERT_GT(calls.size(), 6u);
    // Claimed exclusively with the data lines driven, released and closed at the end.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"open /dev/parport0", "PPEXCL", "PPCLAIM", "PPDATADIR 0"}));
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"PPRELEASE", "close"}));
    // In between only data writes and status reads, one per line change the chip saw.
    size_t writes = 0;
    // The bound i + 2 < size stops before the final PPRELEASE and close.
    for (size_t i = 4; i + 2 < calls.size(); ++i) {
        const bool write = calls[i].rfind("PPWDATA ", 0) == 0;
        writes += write ? 1 : 0;
        EXPECT_TRUE(write || calls[i] == "PPRSTATUS") << i << ": " << calls[i];
    }
    // Each PPWDATA must match one line write counted by the simulated port, so no write was
    // dropped or added on the way.
    EXPECT_EQ(writes, port_->GetCounters().lineWrites);
    EXPECT_EQ(ppdev_standin::OpenDescriptors(), 0);
}

TEST_F(PpdevRig, OpenFailsWithoutPortWithThePortHeldAndWithoutAdapter) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::pair<int32_t, std::string> report;
    };
    // The first two cases fail while opening the ppdev device and log code 10; the third gets the
    // port but finds no chip behind it and logs code 0.
    const Case cases[] = {
        {"no device node", [] { ppdev_standin::Detach(kParport0); }, {10, "ERROR: WINIO not initialized"}},
        {"held by another driver",
         [] { ppdev_standin::SetHeldByAnotherDriver(kParport0, true); },
         {10, "ERROR: WINIO not initialized"}},
        {"no adapter on the port",
         [this] { port_->Connect(nullptr); },
         {0, "ERROR: Device LORNEX not connect"}},
    };
    for (const Case& c : cases) {
        // Every case starts from a complete set-up, because the previous case's arrange took one
        // piece of it away.
        ppdev_standin::Attach(kParport0, std::make_shared<SimPortOnPpdev>(port_));
        port_->Connect(chip_);
        c.arrange();
        // This throws away earlier log entries, so the check below sees only this open's report.
        LogCapture::Take();
        EXPECT_FALSE(Open(CAN_SPEED_250)) << c.what;
        EXPECT_EQ(LogCapture::Take(), (std::vector<std::pair<int32_t, std::string>>{c.report})) << c.what;
        EXPECT_EQ(ppdev_standin::OpenDescriptors(), 0) << c.what << ": the device is closed again";
        EXPECT_FALSE(port_->InUse()) << c.what;
    }
    ppdev_standin::Attach(kParport0, std::make_shared<SimPortOnPpdev>(port_));
    port_->Connect(chip_);
    EXPECT_TRUE(Open(CAN_SPEED_250)) << "and opens once all is there";
}

TEST_F(PpdevRig, EveryRateCarriesFramesBothWays) {
    struct Rate {
        CAN_SPEED speed;
        uint32_t bitTimeNs;
    };
    // Bit time in ns is 1000000 / rate in kbit/s, using the exact rates: 33.3 gives 30000, 62.5
    // gives 16000 and 83.3 gives 12000.
    const Rate rates[] = {{CAN_SPEED_10, 100000}, {CAN_SPEED_20, 50000}, {CAN_SPEED_33, 30000},
                          {CAN_SPEED_50, 20000},  {CAN_SPEED_62, 16000}, {CAN_SPEED_83, 12000},
                          {CAN_SPEED_100, 10000}, {CAN_SPEED_125, 8000}, {CAN_SPEED_250, 4000},
                          {CAN_SPEED_500, 2000},  {CAN_SPEED_1000, 1000}};
    FentraNode fentra(bus_, 250);
    for (const auto [rate, bitTimeNs] : rates) {
        fentra.SetRate(rate);
        ASSERT_TRUE(Open(rate)) << rate;
        EXPECT_EQ(chip_->BitTimeNs(), bitTimeNs) << rate;
        // The standard frame carries both bytes and the extended frame only the first one,
        // matching the lengths passed on the next two lines.
        const uint8_t data[8] = {static_cast<uint8_t>(rate), 1};
        LORNEX_SendStandardMessage(0x100, 0, 2, data);
        LORNEX_SendExtendedMessage29(0x1ABCDEF, 0, 1, data);
        const auto heard = fentra.Collect(2);
        ASSERT_EQ(heard.size(), 2u) << rate << " kbit/s";
        EXPECT_EQ(heard[0], Standard(0x100, {static_cast<uint8_t>(rate), 1})) << rate;
        EXPECT_EQ(heard[1], Extended(0x1ABCDEF, {static_cast<uint8_t>(rate)})) << rate;
        fentra.Send(Standard(0x200, {static_cast<uint8_t>(rate)}));
        fentra.Send(Extended(0x40123, {}, true));
        std::vector<CANMsg> got;
        // Received frames are taken until the queue is empty, and the wait ends once two have
        // come.
        Eventually([&] {
            CANMsg m{};
            while (LORNEX_GetCANMessage(&m)) got.push_back(m);
            return got.size() >= 2;
        });
        ASSERT_EQ(got.size(), 2u) << rate << " kbit/s";
        EXPECT_EQ(got[0].Id11, 0x200u) << rate;
        EXPECT_EQ(got[0].Data[0], static_cast<uint8_t>(rate)) << rate;
        EXPECT_TRUE(got[1].Extended && got[1].RTR) << rate;
        // Closing after each rate makes the next Open set up the controller again at the new rate.
        EXPECT_TRUE(LORNEX_Close());
    }
}

TEST_F(PpdevRig, BusOffIsReportedAndTheControllerReset) {
    FentraNode fentra(bus_, 250);
    ASSERT_TRUE(Open(CAN_SPEED_250));
    chip_->InjectBusOff();
    ASSERT_TRUE(Eventually([] { return LogCapture::Has(3); }));
    const auto log = LogCapture::Take();
    EXPECT_EQ(log.at(0),
              (std::pair<int32_t, std::string>{3, "WARNING: LORNEX - Bus-Off Error Flag -> RESET"}));
    // The reset counts as done once the controller is back in mode 0 at 4000 ns, which is the 250
    // kbit/s it was opened with.
    ASSERT_TRUE(Eventually([&] { return chip_->OperationMode() == 0 && chip_->BitTimeNs() == 4000; }));
    const uint8_t data[8] = {7};
    LORNEX_SendStandardMessage(0x11, 0, 1, data);
    const auto heard = fentra.Collect(1);
    ASSERT_EQ(heard.size(), 1u) << "back on the bus";
    EXPECT_EQ(heard[0], Standard(0x11, {7}));
}

}  // namespace
}  // namespace standin_test
