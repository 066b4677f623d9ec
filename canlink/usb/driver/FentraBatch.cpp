// Batch sizing of the FENTRA transmit thread.
#include "usb/driver/FentraBatch.h"

#include <algorithm>

#include "usb/UsbLinkPacket.h"

namespace fentra {

size_t BatchSize(size_t queued, uint32_t batchLimit) {
    const size_t limit = batchLimit;
    // With limit 8: 20 queued gives min(20, 16) = 16, 16 queued gives 8 because it is not above
    // 16, and 5 queued gives 5; a limit of 0 gives 0.
    return queued > 2 * limit ? std::min(queued, 2 * limit) : std::min(queued, limit);
}

bool IsSendableFrame(const uint8_t* packet) {
    // Reads bytes 0 and 2, so the packet must hold at least three bytes.
    return packet[0] == nuvaro::usblink::kSync && packet[2] <= nuvaro::usblink::kMaxBatchedFrameData;
}

}  // namespace fentra
