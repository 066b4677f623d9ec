// Reading a device path text ("USB#VID_0403&PID_6001#A1B2C3#...") into a DeviceChangeInfo.
#pragma once

#include "nuvarolink/FentraHousekeeping.h"

namespace fentra {

// PID and VID: up to four hexadecimal digits after "PID_" / "VID_", 0 if absent. Serial: the text
// between the first '#' after "PID_" and the next '#' (or the end), at most 31 characters; empty
// without "PID_". The class GUID is left zero.
DeviceChangeInfo ParseDevicePath(const char* path);

}  // namespace fentra
