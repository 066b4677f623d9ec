// Exit codes of ketrionflash-cli; scripts tell the failures apart by them (see the man page).
#pragma once

namespace ketrion::cli {

enum ExitCode : int {
    kExitOk = 0,               // every word verified and the reboot command sent
    kExitInternal = 1,         // unexpected failure of the tool itself
    kExitUsage = 2,            // bad command line
    kExitFileUnreadable = 3,   // the HEX file could not be opened or read
    kExitNoData = 4,           // the file holds no data inside the device's address window
    kExitAdapter = 5,          // adapter not found or open failed
    kExitTimeout = 6,          // no progress for --timeout seconds
    kExitVerifyFailed = 7,     // simulation only: device memory differs from the image
    kExitInvalidHex = 8,       // the file is not a valid Intel HEX image; nothing was sent
    kExitOutput = 9,           // standard output (--list, --json -) or the --json file not written
    kExitUnplugged = 10,       // the adapter was unplugged during the run
    kExitConnectionLost = 11,  // no progress, and the GALDIR gateway's connection lost meanwhile
    kExitInterrupted = 130,    // stopped by a signal (Ctrl+C); adapter closed cleanly
};

}  // namespace ketrion::cli
