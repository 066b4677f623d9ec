// Library-internal: the open and close steps of the dispatch layer for the LORNEX and GALDIR
// families, each in a file of its own beside that family's header.
#pragma once

#include <cstdint>

#include "nuvarolink/DispatchLayer.h"

namespace nuvarolink::dispatch {

// LORNEX on port 888 without a receive callback; binds LORNEX whatever the result.
bool OpenAndBindLornex(int32_t speed, LogCallback log, int32_t variant, uint8_t oneShot, uint8_t passive,
                       int32_t priority) noexcept;
void CloseLornex() noexcept;

// GALDIR's actual adapter with its own address and port; false when none is selected. Binds
// GALDIR whatever the result.
bool OpenAndBindGaldirActual(int32_t speed, LogCallback log) noexcept;
bool OpenAndBindGaldir(int32_t speed, LogCallback log, const uint8_t* address, uint32_t port) noexcept;

}  // namespace nuvarolink::dispatch
