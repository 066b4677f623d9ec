// Library-internal (not installed): how the adapter families and the dispatch layer point the
// eighteen NUVARO_ dispatch pointers at a family, reset them, and reach the send callback.
//
// How a family binds itself (e.g. MOSKET_Open after its init function succeeded):
//
//     #include "core/DispatchBinding.h"
//     #include "nuvarolink/Mosket.h"      // declares MOSKET_SendCANMessage ... MOSKET_WaitForRxMessage
//     ...
//     nuvarolink::dispatch::Bind(NUVARO_FAMILY_TABLE(MOSKET));
//
// NUVARO_FAMILY_TABLE(P) names P_SendCANMessage, P_SendStandardMessage, ... P_WaitForRxMessage, so
// a pointer is only ever bound to the family function of the same name after the prefix, and a
// function with the wrong shape (see nuvarolink/Dispatch.h) fails to compile. Operations a family
// cannot do are still exported stubs and get bound like any other function.
//
// Every SendCANMessage-like driver function calls InvokeSendCallback with its own copy of the
// frame just before queueing or sending it.
//
// The dispatch layer's prepare step calls ResetToDefaults(); it sets the unbound defaults and
// removes the send callback. These functions are hidden inside the library: tests in their own
// executables link target NuvaroLinkTestSupport and call
// nuvarolink::test_support::ResetDispatchToUnprepared() from "core/testing/DispatchReset.h".
#pragma once

#include "nuvarolink/CANMsg.h"
#include "nuvarolink/Callbacks.h"
#include "nuvarolink/Dispatch.h"

namespace nuvarolink::dispatch {

// One family's functions, in the order of the dispatch pointers.
struct FamilyTable {
    NuvaroSendCANMessageFn sendCANMessage;
    NuvaroSendStandardMessageFn sendStandardMessage;
    NuvaroSendExtendedMessageFn sendExtendedMessage;
    NuvaroSendExtendedMessage29Fn sendExtendedMessage29;
    NuvaroSendRegisterMessageFn sendRegisterMessage;
    NuvaroGetCANMessageFn getCANMessage;
    NuvaroGetMessage11_18Fn getMessage11_18;  // NOLINT(readability-identifier-naming): NUVARO_GetMessage11_18
    NuvaroGetMessage29Fn getMessage29;
    NuvaroSetFlagFn setTimeStampMode;
    NuvaroGetCountFn getRXBufferLength;
    NuvaroGetCountFn getTXBufferLength;
    NuvaroClearBuffersFn clearBuffers;
    NuvaroGetCounterFn getREC;
    NuvaroGetCounterFn getTEC;
    NuvaroGetCountFn getRST;
    NuvaroSetFlagFn enableReadTEC;
    NuvaroSetFlagFn enableReadREC;
    NuvaroWaitForRxMessageFn waitForRxMessage;
};

// Points all eighteen dispatch pointers at the table's functions.
void Bind(const FamilyTable& family) noexcept;

// The functions the pointers hold while no family is bound.
const FamilyTable& UnboundDefaults() noexcept;

// Unbound defaults in every pointer and no send callback: the state after preparing.
void ResetToDefaults() noexcept;

// Zero in every pointer and no send callback: the state when the library is loaded.
void ResetToUnprepared() noexcept;

// The current process-wide send callback, or null.
SendCallback CurrentSendCallback() noexcept;

// Hands msg to the send callback if one is registered.
void InvokeSendCallback(const CANMsg* msg) noexcept;

}  // namespace nuvarolink::dispatch

#define NUVARO_FAMILY_TABLE(P)                                                                               \
    (::nuvarolink::dispatch::FamilyTable{                                                                    \
        &P##_SendCANMessage, &P##_SendStandardMessage, &P##_SendExtendedMessage, &P##_SendExtendedMessage29, \
        &P##_SendRegisterMessage, &P##_GetCANMessage, &P##_GetMessage11_18, &P##_GetMessage29,               \
        &P##_SetTimeStampMode, &P##_GetRXBufferLength, &P##_GetTXBufferLength, &P##_ClearBuffers,            \
        &P##_GetREC, &P##_GetTEC, &P##_GetRST, &P##_EnableReadTEC, &P##_EnableReadREC,                       \
        &P##_WaitForRxMessage})
