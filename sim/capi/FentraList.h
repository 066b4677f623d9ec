/* The FENTRA adapters the FTDI layer finds, for programs outside C++ (the Python package's
 * can.detect_available_configs). NuvaroLink's C API names an adapter only by opening it; the
 * FTDI layer below it can list devices. Lives in the package's own library, which shares the
 * one NuvaroLink of the process: while a simulated FENTRA adapter is plugged (or the real
 * devices are hidden), the simulated devices are what it finds. */
#ifndef NUVAROSIM_FENTRA_LIST_H
#define NUVAROSIM_FENTRA_LIST_H

#include <stdint.h>

#include "SimChannels.h"

/* One adapter: zero-terminated serial number and USB description. */
typedef struct NuvaroFoundFentra {
    char serial[16];
    char description[64];
} NuvaroFoundFentra;

/* Lists the FTDI devices described "USB <-> Serial" or "FENTRA" that have a serial number,
 * writing up to max of them into found, and returns how many there are (more than max when
 * found was too short), or -1 with the reason in error when the device list cannot be read.
 * Each device is opened for a moment to read its texts: a device open elsewhere is left out, and
 * a driver of this process reopening its adapter at that moment would fail, so call it only
 * while no FENTRA adapter of this process is open. */
NUVSIM_EXTERN int32_t NuvaroFindFentraAdapters(NuvaroFoundFentra* found, uint32_t max, char* error,
                                               uint32_t errorSize);

#endif
