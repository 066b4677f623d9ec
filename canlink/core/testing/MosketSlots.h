// Empties every callback slot of the callback-driven adapter, so that a test starts without the
// functions an earlier one registered.
#pragma once

#include "nuvarolink/Mosket.h"

namespace nuvarolink::test_support {

inline void ClearMosketSlots() {
    MOSKET_SetErrorFnc(nullptr);
    MOSKET_SetInitFnc(nullptr);
    MOSKET_SetCloseFnc(nullptr);
    MOSKET_SetSendFnc(nullptr);
    MOSKET_SetReceiveFnc(nullptr);
    MOSKET_SetRxLengthFnc(nullptr);
    MOSKET_SetTxLengthFnc(nullptr);
    MOSKET_SetWaitForMessageFnc(nullptr);
    MOSKET_SetRECFnc(nullptr);
    MOSKET_SetTECFnc(nullptr);
}

}  // namespace nuvarolink::test_support
