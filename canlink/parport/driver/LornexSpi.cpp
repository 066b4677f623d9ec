// SPI over the parallel port: each byte is one block of 17 port values (or 8 set-set-get steps
// when read), each transaction framed by chip select, and the lock that keeps transactions whole.
#include <algorithm>
#include <cstring>

#include "nuvarolink/PortIo.h"
#include "parport/driver/LornexDriver.h"

namespace nuvarolink::lornex {
namespace {

namespace pio = nuvaro::portio;

// The reset line is held low for about 20 ms (50 at most), then given 20 ms to settle.
constexpr unsigned kResetHoldMs = 20;
constexpr unsigned kResetHoldAtMostMs = 50;
constexpr unsigned kResetSettleMs = 20;

// The port value between clock pulses: the shadow with the clock line low.
uint8_t Idle() { return static_cast<uint8_t>(D().shadow & ~kLineSck); }

// Shifts the byte out most significant bit first. Each bit is one value with the data line set and
// the clock low, then the same value with the clock high; the 17th value brings the clock low
// again. For 0xA0, the first pair carries the data line high and the second pair low. The whole
// byte goes out in one block call.
void SendByte(uint8_t byte) {
    const uint8_t idle = Idle();
    uint32_t values[17];
    for (int i = 0; i < 8; ++i) {
        const bool bit = (byte >> (7 - i)) & 1;
        const uint8_t low = bit ? (idle | kLineSi) : (idle & ~kLineSi);
        values[2 * i] = low;
        values[2 * i + 1] = low | kLineSck;
    }
    values[16] = idle;
    pio::SetPortBlockVal(D().port, values, 1, 17);
    D().shadow = idle;
}

// Clocks eight bits in, most significant first: each step sets the clock low, then high, then
// reads the port, and the data-out line of that read gives the bit. The shadow is not updated.
uint8_t ReceiveByte() {
    const uint8_t idle = Idle();
    pio::SetSetGet steps[8];
    for (auto& s : steps) s = {idle, static_cast<uint32_t>(idle | kLineSck), 0};
    pio::Special_8xSetSetGetPortVal(D().port, &steps, 1);
    uint8_t byte = 0;
    for (const auto& s : steps) byte = static_cast<uint8_t>((byte << 1) | ((s.read & kLineSo) ? 1 : 0));
    return byte;
}

// Chip select is active low; deselecting also lowers the clock.
void Select() { WritePort(static_cast<uint8_t>(D().shadow & ~kLineCs)); }
void Deselect() { WritePort(static_cast<uint8_t>((D().shadow | kLineCs) & ~kLineSck)); }

}  // namespace

Driver& D() {
    // Never destroyed: threads of a program that exits without closing may still use it.
    static Driver* driver = new Driver;
    return *driver;
}

// Variants 0 and 1 start transmissions by pins, only 1 uses the buffer instructions, and only 3
// has the single-wire line; 2 uses none of these.
bool PinsRequestTransmission() { return D().variant == 0 || D().variant == 1; }
bool BufferInstructions() { return D().variant == 1; }
bool SingleWire() { return D().variant == 3; }

// Without a log callback the message is dropped.
void Log(int32_t code, const char* text) {
    if (LogCallback log = D().log.load()) log(code, text);
}

void ModeWait(unsigned delayMs, unsigned atMostMs) {
    auto& timer = D().modeTimer;
    // A wait that timed out earlier may have left the event set; it must not end this one.
    timer.Stop();
    timer.GetTimerEvent()->Reset();
    timer.SetDelay(delayMs, nuvo_base::eOneShot, true);
    // Returns after the delay or after atMostMs, whichever comes first; the result of the wait is
    // not used.
    timer.WaitForTimerEvent(atMostMs);
}

// The shadow is set before the port, since every later port value is built from it.
void WritePort(uint8_t value) {
    D().shadow = value;
    pio::SetPortVal(D().port, value, 1);
}

void HardwareReset() {
    WritePort(static_cast<uint8_t>(D().shadow & ~kLineReset));
    ModeWait(kResetHoldMs, kResetHoldAtMostMs);
    // Reset is raised together with chip select, so the controller leaves reset deselected.
    WritePort(static_cast<uint8_t>(D().shadow | kLineReset | kLineCs));
    ModeWait(kResetSettleMs, kResetSettleMs);
}

// One transaction returns count consecutive registers, starting at address.
void ReadRegisters(uint8_t address, uint8_t* out, std::size_t count) {
    Select();
    SendByte(kInstrRead);
    SendByte(address);
    for (std::size_t i = 0; i < count; ++i) out[i] = ReceiveByte();
    Deselect();
}

uint8_t ReadRegister(uint8_t address) {
    uint8_t value = 0;
    ReadRegisters(address, &value, 1);
    return value;
}

void WriteRegisterBlock(uint8_t address, const uint8_t* bytes, std::size_t count) {
    Select();
    SendByte(kInstrWrite);
    SendByte(address);
    for (std::size_t i = 0; i < count; ++i) SendByte(bytes[i]);
    Deselect();
}

void WriteRegister(uint8_t address, uint8_t value) { WriteRegisterBlock(address, &value, 1); }

// The bit-modify instruction with data 0 clears exactly the masked bits and leaves the register's
// other bits as they are.
void ClearBits(uint8_t address, uint8_t mask) {
    Select();
    SendByte(kInstrBitModify);
    SendByte(address);
    SendByte(mask);
    SendByte(0x00);
    Deselect();
}

uint8_t ReadStatus() {
    Select();
    SendByte(kInstrReadStatus);
    const uint8_t status = ReceiveByte();
    Deselect();
    // Buffer 1 empty: whatever fills it from now on is newer than buffer 0's frame.
    if ((status & kStatusRx1If) == 0) D().lastFreed = kNoBufferFreed;
    return status;
}

// Any buffer other than 0 reads buffer 1. The image is always filled to kLornexImageBytes: a
// length code of 3 reads three data bytes and zeroes the rest, and a code above kMaxData reads
// only kMaxData bytes.
void ReadReceiveBuffer(int buffer, uint8_t* image) {
    const int n = buffer == 0 ? 0 : 1;
    Select();
    if (BufferInstructions()) {
        SendByte(static_cast<uint8_t>(kInstrReadRxBuffer + 4 * n));
    } else {
        SendByte(kInstrRead);
        SendByte(kRxbSidh[n]);
    }
    for (std::size_t i = 0; i < kImageHeader; ++i) image[i] = ReceiveByte();
    const std::size_t length = std::min<std::size_t>(image[4] & 0x0F, kMaxData);
    for (std::size_t i = 0; i < length; ++i) image[kImageHeader + i] = ReceiveByte();
    std::fill(image + kImageHeader + length, image + kLornexImageBytes, uint8_t{0});
    // The buffer instruction clears the flag itself when chip select rises.
    if (BufferInstructions()) D().freedAt = std::chrono::steady_clock::now();
    Deselect();
    if (!BufferInstructions()) {
        // In both cases freedAt is taken before the flag clears, so the stall the service thread
        // measures is never shorter than the real one.
        D().freedAt = std::chrono::steady_clock::now();
        ClearBits(kRegCanIntF, kIntRxIf[n]);
    }
    // Recorded after the freeing, so OldestBuffer can tell which full buffer holds the older
    // frame.
    D().lastFreed = n;
}

// An invalid buffer is ignored, and the count is capped at the image size.
void LoadTransmitBuffer(int buffer, const uint8_t* image, std::size_t count) {
    if (buffer < 0 || buffer > 2) return;
    count = std::min<std::size_t>(count, kLornexImageBytes);
    Select();
    if (BufferInstructions()) {
        SendByte(static_cast<uint8_t>(kInstrLoadTxBuffer + 2 * buffer));
    } else {
        SendByte(kInstrWrite);
        SendByte(kTxbSidh[buffer]);
    }
    for (std::size_t i = 0; i < count; ++i) SendByte(image[i]);
    Deselect();
}

void RequestToSend(int buffer) {
    if (buffer < 0 || buffer > 2) return;
    if (PinsRequestTransmission() && buffer < 2) {
        // A pulse on the buffer's request pin, outside chip select; the falling edge starts
        // the transmission and the shadow keeps the pin low.
        const uint8_t pin = buffer == 0 ? kLineTx0Rts : kLineTx1Rts;
        const uint32_t pulse[2] = {static_cast<uint32_t>(D().shadow | pin),
                                   static_cast<uint32_t>(D().shadow & ~pin)};
        pio::SetPortBlockVal(D().port, pulse, 1, 2);
        return;
    }
    Select();
    // Bit n of the request instruction selects buffer n. Buffer 2 always goes this way, and so
    // does every buffer on variants without request pins.
    SendByte(static_cast<uint8_t>(kInstrRts | (1u << buffer)));
    Deselect();
}

}  // namespace nuvarolink::lornex

using namespace nuvarolink::lornex;

// Let a caller keep the recursive SPI lock over several calls, which holds off service passes;
// each enter needs its leave on the same thread.
void LORNEX_EnterCriticalSectionSPI() { D().spi.lock(); }
void LORNEX_LeaveCriticalSectionSPI() { D().spi.unlock(); }

void LORNEX_Send(uint8_t buffer, const uint8_t* image) {
    if (buffer > 2 || image == nullptr) return;
    std::lock_guard lock(D().spi);
    // The length comes from the low nibble of image byte 4 and is capped in LoadTransmitBuffer.
    LoadTransmitBuffer(buffer, image, kImageHeader + (image[4] & 0x0F));
    RequestToSend(buffer);
}

// Only buffers 0 and 1 are read; image must hold kLornexImageBytes, since ReadReceiveBuffer fills
// all of them.
void LORNEX_Get(uint8_t buffer, uint8_t* image) {
    if (buffer > 1 || image == nullptr) return;
    std::lock_guard lock(D().spi);
    ReadReceiveBuffer(buffer, image);
}
