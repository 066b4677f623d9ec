// The dispatch pointers and the send callback as a program outside the library sees them.
#include <gtest/gtest.h>

#include "core/testing/DispatchReset.h"
#include "nuvarolink/Callbacks.h"
#include "nuvarolink/Dispatch.h"

namespace {

// Each of the 18 pointers is cast to const void* so that one loop can check them all. The result
// is true only when every one is null.
bool AllPointersNull() {
    const void* const ptrs[] = {
        reinterpret_cast<const void*>(NUVARO_SendCANMessage),
        reinterpret_cast<const void*>(NUVARO_SendStandardMessage),
        reinterpret_cast<const void*>(NUVARO_SendExtendedMessage),
        reinterpret_cast<const void*>(NUVARO_SendExtendedMessage29),
        reinterpret_cast<const void*>(NUVARO_SendRegisterMessage),
        reinterpret_cast<const void*>(NUVARO_GetCANMessage),
        reinterpret_cast<const void*>(NUVARO_GetMessage11_18),
        reinterpret_cast<const void*>(NUVARO_GetMessage29),
        reinterpret_cast<const void*>(NUVARO_SetTimeStampMode),
        reinterpret_cast<const void*>(NUVARO_GetRXBufferLength),
        reinterpret_cast<const void*>(NUVARO_GetTXBufferLength),
        reinterpret_cast<const void*>(NUVARO_ClearBuffers),
        reinterpret_cast<const void*>(NUVARO_GetREC),
        reinterpret_cast<const void*>(NUVARO_GetTEC),
        reinterpret_cast<const void*>(NUVARO_GetRST),
        reinterpret_cast<const void*>(NUVARO_EnableReadTEC),
        reinterpret_cast<const void*>(NUVARO_EnableReadREC),
        reinterpret_cast<const void*>(NUVARO_WaitForRxMessage),
    };
    for (const void* p : ptrs) {
        if (p != nullptr) return false;
    }
    return true;
}

// Taken before main, i.e. before any test could have touched the pointers.
const bool kNullAtLoad = AllPointersNull();

bool FakeGet(CANMsg* m) {
    m->Id29 = 42;
    return true;
}

// Programs may assign the exported pointers directly, and a call then goes through the assigned
// function. ResetDispatchToUnprepared must null all 18 again so that later tests start unprepared.
TEST(DispatchExports, PointersAreZeroAtLoadAndWritableByPrograms) {
    EXPECT_TRUE(kNullAtLoad);
    NUVARO_GetCANMessage = &FakeGet;
    CANMsg m{};
    EXPECT_TRUE(NUVARO_GetCANMessage(&m));
    EXPECT_EQ(m.Id29, 42u);
    nuvarolink::test_support::ResetDispatchToUnprepared();
    EXPECT_TRUE(AllPointersNull());
}

// A capture-less lambda converts to the callback's function-pointer type. The test shows only that
// registering a function and then null returns without failing.
TEST(DispatchExports, SendCallbackRegistrationAcceptsNull) {
    NUVARO_RegisterSendCallback([](const CANMsg*) {});
    NUVARO_RegisterSendCallback(nullptr);
    SUCCEED();
}

}  // namespace
