// Test support for programs outside the library (driver tests): puts the dispatch state back to
// "just loaded" through the exported names only, so each test starts without a bound family or
// a registered send callback. Code inside the library uses nuvarolink::dispatch::ResetToDefaults.
#pragma once

#include "nuvarolink/Callbacks.h"
#include "nuvarolink/Dispatch.h"

namespace nuvarolink::test_support {

inline void ResetDispatchToUnprepared() {
    NUVARO_SendCANMessage = nullptr;
    NUVARO_SendStandardMessage = nullptr;
    NUVARO_SendExtendedMessage = nullptr;
    NUVARO_SendExtendedMessage29 = nullptr;
    NUVARO_SendRegisterMessage = nullptr;
    NUVARO_GetCANMessage = nullptr;
    NUVARO_GetMessage11_18 = nullptr;
    NUVARO_GetMessage29 = nullptr;
    NUVARO_SetTimeStampMode = nullptr;
    NUVARO_GetRXBufferLength = nullptr;
    NUVARO_GetTXBufferLength = nullptr;
    NUVARO_ClearBuffers = nullptr;
    NUVARO_GetREC = nullptr;
    NUVARO_GetTEC = nullptr;
    NUVARO_GetRST = nullptr;
    NUVARO_EnableReadTEC = nullptr;
    NUVARO_EnableReadREC = nullptr;
    NUVARO_WaitForRxMessage = nullptr;
    NUVARO_RegisterSendCallback(nullptr);
}

}  // namespace nuvarolink::test_support
