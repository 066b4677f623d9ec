/* Simulated CAN channels for programs outside C++ (the Python package nuvaro_can): named
 * virtual buses, each with a partner node that acknowledges, sends and records frames, onto
 * which simulated FENTRA, LORNEX and GALDIR adapters are plugged where the NuvaroLink drivers
 * find them. Plain C so that it loads through any foreign-function interface.
 *
 * Plugging a FENTRA adapter installs the simulated FTDI devices for the whole process (real
 * FENTRA adapters are out of reach until the last simulated one is unplugged); plugging the
 * LORNEX adapter does the same for the parallel port. This library is for the Python package: it
 * is installed inside it, never beside the libraries a program links. It also lists FENTRA
 * adapters (FentraList.h).
 */
#ifndef NUVAROSIM_SIM_CHANNELS_H
#define NUVAROSIM_SIM_CHANNELS_H

#include <stdint.h>

#include "nuvarolink/CANMsg.h"

#if defined(_WIN32)
#define NUVSIM_API __declspec(dllexport)
#else
#define NUVSIM_API __attribute__((visibility("default")))
#endif
#ifdef __cplusplus
#define NUVSIM_EXTERN extern "C" NUVSIM_API
#else
#include <stdbool.h>
#define NUVSIM_EXTERN extern NUVSIM_API
#endif

/* Adapter kinds for NuvaroSimPlug. */
enum { kNuvaroSimFentra = 1, kNuvaroSimLornex = 2, kNuvaroSimGaldir = 3 };

/* Plugs one more simulated adapter of the kind into the bus `bus` (created on first use at kbit
 * kbit/s; later adapters must use the same rate). Returns a handle above 0, or 0 with the reason
 * in error (a zero-terminated text cut to errorSize bytes). */
NUVSIM_EXTERN int32_t NuvaroSimPlug(const char* bus, int32_t kind, int32_t kbit, char* error,
                                    uint32_t errorSize);
/* Where the driver finds the adapter: FENTRA's USB serial number (into serial, zero-terminated,
 * at most serialSize bytes), GALDIR's TCP port on 127.0.0.1, LORNEX's port address. */
NUVSIM_EXTERN bool NuvaroSimAdapterInfo(int32_t adapter, char* serial, uint32_t serialSize, uint32_t* port);
/* After the driver's open: true once the adapter takes part in the bus at its bit rate. */
NUVSIM_EXTERN bool NuvaroSimWaitReady(int32_t adapter, uint32_t timeoutMs);
/* Frames the adapter's controller turned away by its acceptance filters (LORNEX; 0 for others). */
NUVSIM_EXTERN uint64_t NuvaroSimRejected(int32_t adapter);
/* GALDIR: cut (true) drops the connection and refuses new ones, as a gateway gone from the
 * network; false lets the driver connect again. False for other kinds. */
NUVSIM_EXTERN bool NuvaroSimCut(int32_t adapter, bool cut);
/* Takes the adapter off the bus (close the driver first). The bus goes with its last adapter. */
NUVSIM_EXTERN void NuvaroSimUnplug(int32_t adapter);
/* While hidden, the process sees the simulated FTDI devices only (none while no simulated FENTRA
 * adapter is plugged), so a test does not depend on the adapters at hand. */
NUVSIM_EXTERN void NuvaroSimHideUsb(bool hide);

/* The partner node of a bus; false or 0 when no bus of that name exists. */
NUVSIM_EXTERN bool NuvaroSimPartnerSend(const char* bus, const CANMsg* frame);
/* Sends count frames, the i-th at i * periodUs from now, in order. */
NUVSIM_EXTERN bool NuvaroSimPartnerPlay(const char* bus, const CANMsg* frames, uint32_t count,
                                        uint32_t periodUs);
/* While on, the partner keeps every frame it hears (off: it only acknowledges). */
NUVSIM_EXTERN bool NuvaroSimPartnerRecord(const char* bus, bool on);
/* Waits up to timeoutMs for a recorded frame, then takes up to max of them, oldest first. */
NUVSIM_EXTERN uint32_t NuvaroSimPartnerTake(const char* bus, CANMsg* frames, uint32_t max,
                                            uint32_t timeoutMs);

#endif
