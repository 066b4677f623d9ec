// Raw USB access of the FENTRA driver: packets written at once and bytes read directly,
// bypassing the service threads and their queues.
#include "nuvarolink/D2xx.h"
#include "nuvarolink/FentraDriver.h"
#include "usb/driver/FentraDriverInternal.h"

namespace usblink = nuvaro::usblink;
namespace d2xx = nuvaro::d2xx;
using fentra::Actual;
using fentra::Guard;

namespace fentra {

// Tells the transmit credit about the bytes before FT_Write and releases the credit lock for the
// write itself. A failed status or a short write both tell the credit the link is lost. The caller
// holds usbLock, as WriteNow does.
d2xx::FT_STATUS WriteNoted(FentraAdapter& a, const uint8_t* bytes, uint32_t length, uint32_t* written) {
    {
        Guard credit(*a.creditLock);
        a.credit.Written(std::span(bytes, length));
    }
    const d2xx::FT_STATUS status = d2xx::FT_Write(a.handle, bytes, length, written);
    if (status != d2xx::FT_OK || *written < length) {
        Guard credit(*a.creditLock);
        a.credit.LinkLost();
    }
    return status;
}

// Called once the USB buffers have been purged, as Resynchronise does, so the credit no longer
// counts bytes the purge discarded.
void LinkPurged(FentraAdapter& a) {
    Guard credit(*a.creditLock);
    a.credit.LinkLost();
}

// usbLock keeps this write from interleaving with the receive thread's status polls and reads.
// Only a complete write returns true. Otherwise the status and the writeFailed flag stay on the
// adapter for later inspection.
bool WriteNow(FentraAdapter& a, const uint8_t* bytes, uint32_t length) {
    Guard hold(*a.usbLock);
    uint32_t written = 0;
    const d2xx::FT_STATUS status = WriteNoted(a, bytes, length, &written);
    if (status == d2xx::FT_OK && written == length) return true;
    a.lastStatus = status;
    a.writeFailed = 1;
    return false;
}

}  // namespace fentra

namespace {

// Goes to the adapter currently selected. It returns false without touching anything when none is
// selected or it is not open.
bool WriteToActual(const uint8_t* bytes, uint32_t length) {
    FentraAdapter* a = Actual();
    if (a == nullptr || !a->opened) return false;
    return fentra::WriteNow(*a, bytes, length);
}

}  // namespace

bool FENTRA_SendUSB(const uint8_t* packet, uint32_t n) {
    if (packet == nullptr) return false;
    // n is the data length, so the caller's packet must hold kHeaderSize + n bytes; the header is
    // not counted in n.
    return WriteToActual(packet, static_cast<uint32_t>(usblink::kHeaderSize) + n);
}

bool FENTRA_SendUSBLoopback() {
    // Three bytes in all: sync, type and a data length of zero.
    const uint8_t packet[] = {usblink::kSync, usblink::kLoopback, 0};
    return WriteToActual(packet, sizeof packet);
}

bool FENTRA_SendUSBReadReg(int32_t reg) {
    // Data length 1; only the low byte of reg goes on the wire.
    const uint8_t packet[] = {usblink::kSync, usblink::kReadReg, 1, static_cast<uint8_t>(reg)};
    return WriteToActual(packet, sizeof packet);
}

bool FENTRA_SendUSBWriteReg(int32_t reg, int32_t value) {
    const uint8_t packet[] = {usblink::kSync, usblink::kWriteReg, 2, static_cast<uint8_t>(reg),
                              static_cast<uint8_t>(value)};
    return WriteToActual(packet, sizeof packet);
}

bool FENTRA_ReadByte(uint8_t* byte) {
    FentraAdapter* a = Actual();
    if (a == nullptr || !a->opened || byte == nullptr) return false;
    Guard hold(*a->usbLock);
    uint32_t waiting = 0;
    // Reads only when the driver already holds a byte. Bytes taken here never reach the receive
    // thread's parser.
    if (d2xx::FT_GetQueueStatus(a->handle, &waiting) != d2xx::FT_OK || waiting < 1) return false;
    uint32_t got = 0;
    return d2xx::FT_Read(a->handle, byte, 1, &got) == d2xx::FT_OK && got == 1;
}

uint8_t FENTRA_ReadBytes(uint8_t* buffer, uint8_t count) {
    FentraAdapter* a = Actual();
    if (a == nullptr || !a->opened || buffer == nullptr || count == 0) return 0;
    Guard hold(*a->usbLock);
    uint32_t waiting = 0;
    // All-or-nothing: with count 8 and 5 bytes waiting, nothing is read and 0 is returned. The
    // result is clipped to count.
    if (d2xx::FT_GetQueueStatus(a->handle, &waiting) != d2xx::FT_OK || waiting < count) return 0;
    uint32_t got = 0;
    if (d2xx::FT_Read(a->handle, buffer, count, &got) != d2xx::FT_OK) return 0;
    return static_cast<uint8_t>(got > count ? count : got);
}
