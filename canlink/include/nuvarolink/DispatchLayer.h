// The dispatch layer: opens one adapter family, records which kind of adapter is open and binds
// the eighteen NUVARO_ pointers (nuvarolink/Dispatch.h) to that family's functions, so that a
// program drives any adapter through one set of names.
//
// Calling order: NUVARO_Prepare once; one open; calls through the pointers; NUVARO_Close; then
// another open if wanted. The state (pointers, interface type, open result, send callback) is
// plain process-wide data without a lock: prepare, open and close from one thread, and do not
// call through the pointers from other threads meanwhile.
//
// Rules a caller can see and may rely on:
// - An open binds the family's functions whether or not it succeeded. After a failed open the
//   pointers lead to the family's functions (which then report false, 0 or nothing), and
//   NUVARO_IsInitialized is false.
// - An open does not close an adapter that is already open; close it first.
// - NUVARO_Close closes only the BRIVEL, LORNEX and FENTRA adapters. MOSKET (16) and GALDIR (17)
//   stay open and the program closes them with MOSKET_Close or GALDIR_Close; NUVARO_Close then
//   only unbinds the pointers.
// - The IXXAT codes (8, 9) and the codes 10 to 15 open nothing; they are only recorded, tested
//   and named.
#pragma once

#include <stdint.h>

#include "nuvarolink/BitRate.h"
#include "nuvarolink/Callbacks.h"
#include "nuvarolink/Dispatch.h"
#include "nuvarolink/Export.h"

// The kind of adapter last chosen through the dispatch layer.
typedef int32_t InterfaceType;

#ifdef __cplusplus
enum NuvaroInterfaceCode : int32_t {
#else
enum NuvaroInterfaceCode {  // int-sized in C as well
#endif
    NO_CAN_BUS_INTERFACE = 0,
    BRIVEL_INTERFACE = 1,
    LORNEX_HIGH_SPEED_REV_0 = 2,  // parallel-port variant 0; 3 to 5 are variants 1 to 3
    LORNEX_HIGH_SPEED_REV_1 = 3,
    LORNEX_LOW_SPEED_REV_0 = 4,
    LORNEX_SINGLE_WIRE_REV_0 = 5,
    FENTRA_HIGH_SPEED_REV_0 = 6,
    FENTRA_LOW_SPEED_REV_0 = 7,
    IXXAT_INTERFACE_IPCI_165_PCI_P1 = 8,
    IXXAT_INTERFACE_IPCI_165_PCI_P2 = 9,
    MOSKET_INTERFACE = 16,
    GALDIR_INTERFACE = 17,
};

// Unbound defaults in every pointer, no family open, no send callback. Returns the result of the
// system's 1 ms timer-resolution request (0 on success), which is never withdrawn.
NUVARO_EXTERN_C uint32_t NUVARO_Prepare();

// Records type, opens the family and binds it:
//   1 BRIVEL_Open; 2-5 LORNEX_Open(888, speed, log, no receive callback, type - 2, one-shot off,
//   passive off, priority 1); 6, 7 FENTRA_Open(speed, threads on, log, type - 6) on FENTRA's
//   actual adapter; 16 MOSKET_Open_Ext(speed); 17 GALDIR_Open on GALDIR's actual adapter with its
//   address and port (false when none is selected).
// Any other code opens and binds nothing and returns the previous open result.
// FENTRA and GALDIR: prepare and select the actual adapter first (FENTRA_PrepareAdapterEx +
// FENTRA_SelectActualAdapter, GALDIR_PrepareAdapter + GALDIR_SelectActualAdapter).
NUVARO_EXTERN_C bool NUVARO_Open(InterfaceType type, int32_t speed, LogCallback log);

// Opens the loop-back adapter; always true.
NUVARO_EXTERN_C bool NUVARO_Open_BRIVEL();
// The first argument is not used (the port is always 888). variant 0-3 records type 2 + variant;
// another variant is handed to the driver as it is and leaves the interface type unchanged.
NUVARO_EXTERN_C bool NUVARO_Open_LORNEX(int32_t unused, int32_t speed, LogCallback log, int32_t variant,
                                        uint8_t oneShot, uint8_t passive, int32_t priority);
// Opens FENTRA's actual adapter (prepare and select it first); records 7 when lowSpeed is set,
// else 6. Both open the adapter in the same way.
NUVARO_EXTERN_C bool NUVARO_Open_FENTRA(int32_t speed, LogCallback log, uint8_t lowSpeed);
// Runs the registered MOSKET init function with value; true when it succeeds.
NUVARO_EXTERN_C bool NUVARO_Open_MOSKET(uint32_t value);
// Opens GALDIR's actual adapter (prepare and select it first) at address (4 bytes) and port.
NUVARO_EXTERN_C bool NUVARO_Open_GALDIR(int32_t speed, LogCallback log, const uint8_t* address,
                                        uint32_t port);

// Closes BRIVEL, LORNEX or FENTRA (see above), unbinds the pointers; always true. Does nothing
// when the last open failed (its binding stays). The send callback stays registered.
NUVARO_EXTERN_C bool NUVARO_Close();

// The result of the last open through the dispatch layer.
NUVARO_EXTERN_C bool NUVARO_IsInitialized();
// Open and of that kind: BRIVEL 1, LORNEX 2-5, FENTRA 6-7, MOSKET 16, GALDIR 17.
NUVARO_EXTERN_C bool NUVARO_IsBRIVEL();
NUVARO_EXTERN_C bool NUVARO_IsLORNEX();
NUVARO_EXTERN_C bool NUVARO_IsFENTRA();
NUVARO_EXTERN_C bool NUVARO_IsMOSKET();
NUVARO_EXTERN_C bool NUVARO_IsGALDIR();

// Exported under C++ names: C programs cannot call these.
#ifdef __cplusplus
// Opens nothing and changes nothing; returns NUVARO_IsInitialized().
NUVARO_API bool NUVARO_Open_IXXAT(int32_t speed, LogCallback log, uint8_t a, uint8_t b, uint8_t c);
// Open and an IXXAT code (8, 9).
NUVARO_API bool NUVARO_IsIXXAT();
#endif  // __cplusplus

// The code last recorded, whether or not its open succeeded.
NUVARO_EXTERN_C InterfaceType NUVARO_GetInterfaceType();
// The name of the recorded code ("NO CAN BUS INTERFACE", "FENTRA_HIGH_SPEED_REV_0", ...; 10-15
// carry the names of 2-7; every other code, MOSKET's and GALDIR's included, "BRIVEL_INTERFACE").
// The text lives in a 32-byte buffer of the calling thread, overwritten by its next call.
NUVARO_EXTERN_C char* NUVARO_GetInterfaceName();
