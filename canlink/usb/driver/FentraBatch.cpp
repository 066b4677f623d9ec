// Batch sizing of the FENTRA transmit thread.
#include "usb/driver/FentraBatch.h"

#include <algorithm>

namespace fentra {

namespace {
constexpr uint8_t kSyncByte = 0x0F;
constexpr uint8_t kMaxBatchedDataLength = 16;
}  // namespace

size_t batchSize(size_t queued, uint32_t batchLimit) {
    const size_t limit = batchLimit;
    return queued > 2 * limit ? std::min(queued, 2 * limit) : std::min(queued, limit);
}

bool isSendableFrame(const uint8_t* packet) {
    return packet[0] == kSyncByte && packet[2] <= kMaxBatchedDataLength;
}

}  // namespace fentra
