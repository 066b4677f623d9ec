// How the text given to FENTRA_PrepareAdapterEx names the device: the open modes the driver
// understands and the tools pass. Library-internal.
#pragma once

#include <cstdint>

namespace fentra {

enum OpenMode : int32_t {
    kOpenByIndex = 0,        // the text is the device's index in the list, in decimal
    kOpenBySerial = 1,       // the text is the device's serial number
    kOpenByDescription = 2,  // the text is the device's description
};

}  // namespace fentra
