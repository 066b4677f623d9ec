// The KETRION device model: application mode until the request word arrives, then the bootloader
// commands 0x80 erase, 0x81 write, 0x82 read back (echo, with injected faults) and 0x84 reboot.
#include "nuvarosim/KetrionDevice.h"

#include <cstring>

namespace nuvarosim {
namespace {

using namespace ketrion;

// Assembles three bytes low byte first, so 00 02 00 gives 0x000200; the cast on b[2] keeps that
// shift unsigned, and Le32 adds the fourth byte the same way.
uint32_t Le24(const uint8_t* b) { return b[0] | (b[1] << 8) | (static_cast<uint32_t>(b[2]) << 16); }
uint32_t Le32(const uint8_t* b) { return Le24(b) | (static_cast<uint32_t>(b[3]) << 24); }

// Lays out the read-back reply as the command byte, the 24-bit address low byte first, then the
// 32-bit word low byte first; address 0x200 with word 0x11223344 gives 82 00 02 00 44 33 22 11.
// The memset clears every field not set here.
CANMsg EchoFrame(uint32_t address, uint32_t word) {
    CANMsg f;
    std::memset(&f, 0, sizeof f);
    f.Id29 = kBootloaderCanId;
    CANMsgUpdateFrom29(&f);
    f.DLC = kCommandDlc;
    f.Data[0] = kCmdReadBack;
    for (int i = 0; i < 3; ++i) f.Data[1 + i] = static_cast<uint8_t>(address >> (8 * i));
    for (int i = 0; i < 4; ++i) f.Data[4 + i] = static_cast<uint8_t>(word >> (8 * i));
    return f;
}

}  // namespace

KetrionDevice::KetrionDevice(const KetrionDeviceConfig& config)
    : config_(config),
      flash_(config.FlashUnits, kErasedUnit),
      written_(config.FlashUnits, false),
      random_(config.Seed) {}

// Addresses past the flash read as kErasedUnit instead of failing, so queries outside the flash
// still get an answer.
uint16_t KetrionDevice::ReadUnit(uint32_t address) const {
    return address < flash_.size() ? flash_[address] : kErasedUnit;
}

// A word spans two 16-bit units with the lower half at address: 0x3344 at 0x200 and 0x1122 at
// 0x201 give 0x11223344.
uint32_t KetrionDevice::ReadWord(uint32_t address) const {
    return ReadUnit(address) | (static_cast<uint32_t>(ReadUnit(address + 1)) << 16);
}

// written_ records which units were written since the last erase, apart from their value, since a
// write may store the erased value itself.
bool KetrionDevice::WasWritten(uint32_t address) const {
    return address < written_.size() && written_[address];
}

void KetrionDevice::Erase() {
    std::fill(flash_.begin(), flash_.end(), kErasedUnit);
    std::fill(written_.begin(), written_.end(), false);
    writtenCount_ = 0;
}

void KetrionDevice::Write(uint32_t address, uint32_t word) {
    // The second unit must fit too, so with N units address N-1 is refused; the first test also
    // catches address 0xFFFFFFFF, where address + 1 wraps to 0.
    if (address >= flash_.size() || address + 1 >= flash_.size()) {
        ++stats_.RejectedWrites;
        return;
    }
    ++stats_.Writes;
    flash_[address] = static_cast<uint16_t>(word);
    flash_[address + 1] = static_cast<uint16_t>(word >> 16);
    // Each unit is counted once, so writing the same word twice leaves writtenCount_ unchanged;
    // CompareWithImage compares this count with the units the image covers.
    for (uint32_t a : {address, address + 1}) {
        if (!written_[a]) {
            written_[a] = true;
            ++writtenCount_;
        }
    }
}

void KetrionDevice::Echo(uint32_t address, std::vector<TimedFrame>& replies) {
    ++stats_.Queries;
    const KetrionFaults& f = config_.Faults;
    // A silent device counts the query as a lost echo, so Echoes plus LostEchoes always equals
    // Queries.
    if (f.Silent) {
        ++stats_.LostEchoes;
        return;
    }
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // One uniform draw picks at most one fault: hit subtracts each fraction in turn, so the faults
    // take consecutive slices of [0,1). With LostEcho 0.10 and WrongWord 0.05, a draw of 0.12
    // misses the first, leaves 0.02 and hits WrongWord.
    double draw = uniform(random_);
    auto hit = [&draw](double fraction) {
        if (draw < fraction) return true;
        draw -= fraction;
        return false;
    };
    uint32_t echoAddress = address;
    uint32_t word = ReadWord(address);
    std::chrono::microseconds delay = config_.EchoDelay;
    if (hit(f.LostEcho)) {
        ++stats_.LostEchoes;
        return;
    } else if (hit(f.WrongWord)) {
        ++stats_.WrongWords;
        // XOR with a single set bit always changes the word, so this echo never matches the stored
        // word.
        word ^= 1u << (random_() % 32);
    } else if (hit(f.HigherAddress)) {
        ++stats_.HigherAddresses;
        echoAddress = (address + 2) & kDeviceAddressMask;
        word = ReadWord(echoAddress);
    } else if (hit(f.LowerAddress) && address >= 2) {
        ++stats_.LowerAddresses;
        echoAddress = address - 2;
        word = ReadWord(echoAddress);
    } else if (hit(f.LateEcho)) {
        ++stats_.LateEchoes;
        // Only the delay changes; the address and word in this echo stay correct.
        delay = f.LateEchoDelay;
    }
    ++stats_.Echoes;
    replies.push_back({delay, EchoFrame(echoAddress, word)});
}

void KetrionDevice::Receive(const CANMsg& frame, std::vector<TimedFrame>& replies) {
    // A DLC above 8 is clamped so the length checks below never allow reads past the eight data
    // bytes.
    const uint8_t dlc = frame.DLC > 8 ? 8 : frame.DLC;
    // Frames failing this test are ignored in both modes: extended or remote frames, other
    // identifiers, and frames without data.
    if (frame.Extended || frame.RTR || frame.Id29 != kBootloaderCanId || dlc == 0) {
        ++stats_.Ignored;
        return;
    }
    const uint8_t* d = frame.Data;
    if (mode_ == KetrionMode::kApplication) {
        // The application firmware only listens for the request word.
        if (dlc >= kRequestDlc && Le32(d) == config_.RequestWord) {
            ++stats_.Requests;
            mode_ = KetrionMode::kBootloader;
        } else {
            ++stats_.Ignored;
        }
        return;
    }
    switch (d[0]) {
        case kCmdPrepare:
            ++stats_.Prepares;
            Erase();
            return;
        case kCmdWrite:
            // A write or read-back that is too short to hold its address and word falls through to
            // Ignored.
            if (dlc < 8) break;
            Write(Le24(d + 1), Le32(d + 4));
            return;
        case kCmdReadBack:
            if (dlc < 4) break;
            Echo(Le24(d + 1), replies);
            return;
        case kCmdReboot:
            ++stats_.Reboots;
            // Reboot only changes the mode; the flash and its written marks stay until the next
            // prepare.
            mode_ = KetrionMode::kApplication;
            return;
        default: break;
    }
    ++stats_.Ignored;
}

}  // namespace nuvarosim
