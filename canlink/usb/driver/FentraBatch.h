// How many frame packets the transmit thread puts into one USB write, and which queued packets
// may go on the wire at all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fentra {

// Frames per batch for L queued frames: up to the batch limit, up to twice that once the
// backlog exceeds two batches.
size_t BatchSize(size_t queued, uint32_t batchLimit);

// A queued frame packet is sent only when it starts with the sync byte and carries at most
// 16 data bytes; anything else is dropped uncounted.
bool IsSendableFrame(const uint8_t* packet);

}  // namespace fentra
