// The dispatch layer: prepare, the opens, close, the kind tests and the interface name.
#include "nuvarolink/DispatchLayer.h"

#include <array>
#include <atomic>
#include <cstdio>

#include "core/DispatchBinding.h"
#include "core/DispatchFamilyOpens.h"
#include "core/TimerResolution.h"
#include "nuvarolink/Brivel.h"
#include "nuvarolink/FentraDriver.h"
#include "nuvarolink/Mosket.h"

namespace {

// Atomic only so that a kind test on another thread is defined; the layer is still meant to be
// prepared, opened and closed from one thread.
std::atomic<InterfaceType> gInterfaceType{NO_CAN_BUS_INTERFACE};
// True only after the last open reported success. Close and every kind test check it before
// trusting gInterfaceType, because a failed open still leaves the requested code recorded there.
std::atomic<bool> gInitialized{false};

constexpr std::size_t kNameBufferSize = 32;

// Returns string literals with static storage, so the caller can copy from the result at any time.
// Any code that no case matches falls through to the default.
const char* NameOf(InterfaceType type) {
    // 10 to 15 carry the names of 2 to 7.
    if (type >= 10 && type <= 15) type -= 8;
    switch (type) {
        case NO_CAN_BUS_INTERFACE: return "NO CAN BUS INTERFACE";
        case LORNEX_HIGH_SPEED_REV_0: return "LORNEX_HIGH_SPEED_REV_0";
        case LORNEX_HIGH_SPEED_REV_1: return "LORNEX_HIGH_SPEED_REV_1";
        case LORNEX_LOW_SPEED_REV_0: return "LORNEX_LOW_SPEED_REV_0";
        case LORNEX_SINGLE_WIRE_REV_0: return "LORNEX_SINGLE_WIRE_REV_0";
        case FENTRA_HIGH_SPEED_REV_0: return "FENTRA_HIGH_SPEED_REV_0";
        case FENTRA_LOW_SPEED_REV_0: return "FENTRA_LOW_SPEED_REV_0";
        case IXXAT_INTERFACE_IPCI_165_PCI_P1: return "IXXAT_INTERFACE_IPCI_165_PCI_P1";
        case IXXAT_INTERFACE_IPCI_165_PCI_P2: return "IXXAT_INTERFACE_IPCI_165_PCI_P2";
        default: return "BRIVEL_INTERFACE";  // BRIVEL, MOSKET, GALDIR and every unknown code
    }
}

// Relies on the LORNEX codes forming one contiguous run. NUVARO_Open passes the offset from
// LORNEX_HIGH_SPEED_REV_0 as the variant, so LORNEX_HIGH_SPEED_REV_0 itself opens as variant 0.
bool IsLornexType(InterfaceType t) { return t >= LORNEX_HIGH_SPEED_REV_0 && t <= LORNEX_SINGLE_WIRE_REV_0; }
bool IsFentraType(InterfaceType t) { return t == FENTRA_HIGH_SPEED_REV_0 || t == FENTRA_LOW_SPEED_REV_0; }

// A kind test is true only while an open has succeeded. After a failed open, gInterfaceType holds
// the requested code, yet every kind test reports false.
bool OpenKind(bool (*isKind)(InterfaceType)) { return gInitialized.load() && isKind(gInterfaceType.load()); }

// The BRIVEL table is bound whether or not BRIVEL_Open succeeds, so only the returned flag tells
// the caller that the open worked.
bool OpenAndBindBrivel() {
    const bool opened = BRIVEL_Open();
    nuvarolink::dispatch::Bind(NUVARO_FAMILY_TABLE(BRIVEL));
    return opened;
}

// The last argument is the offset from FENTRA_HIGH_SPEED_REV_0 when called from NUVARO_Open, and
// the lowSpeed flag when called from NUVARO_Open_FENTRA. Both reach FENTRA_Open as its fourth
// argument.
bool OpenAndBindFentra(int32_t speed, LogCallback log, int32_t unused) {
    const bool opened = FENTRA_Open(speed, true, log, unused);
    nuvarolink::dispatch::Bind(NUVARO_FAMILY_TABLE(FENTRA));
    return opened;
}

bool OpenAndBindMosket(uint32_t value) {
    // MOSKET_Open_Ext binds on success itself; a failed open is bound here all the same.
    const bool opened = MOSKET_Open_Ext(value);
    nuvarolink::dispatch::Bind(NUVARO_FAMILY_TABLE(MOSKET));
    return opened;
}

}  // namespace

// Must run before any call through the exported pointers, which are null at load. It binds the
// unbound defaults, drops any registered send callback and marks nothing open, then returns
// whatever the timer-resolution request reports.
uint32_t NUVARO_Prepare() {
    nuvarolink::dispatch::ResetToDefaults();
    gInitialized.store(false);
    gInterfaceType.store(NO_CAN_BUS_INTERFACE);
    return nuvarolink::platform::RequestTimerResolution();
}

bool NUVARO_Open(InterfaceType type, int32_t speed, LogCallback log) {
    namespace d = nuvarolink::dispatch;
    // The type is recorded before the open, so a failed open of a known family leaves this code in
    // place with gInitialized false.
    gInterfaceType.store(type);
    if (type == BRIVEL_INTERFACE) {
        gInitialized.store(OpenAndBindBrivel());
    } else if (IsLornexType(type)) {
        // This generic path opens LORNEX with oneShot and passive both 0 and priority 1.
        gInitialized.store(d::OpenAndBindLornex(speed, log, type - LORNEX_HIGH_SPEED_REV_0, 0, 0, 1));
    } else if (IsFentraType(type)) {
        gInitialized.store(OpenAndBindFentra(speed, log, type - FENTRA_HIGH_SPEED_REV_0));
    } else if (type == MOSKET_INTERFACE) {
        gInitialized.store(OpenAndBindMosket(static_cast<uint32_t>(speed)));
    } else if (type == GALDIR_INTERFACE) {
        gInitialized.store(d::OpenAndBindGaldirActual(speed, log));
    }
    // Any other code opens and binds nothing: the previous result stands.
    return gInitialized.load();
}

bool NUVARO_Open_BRIVEL() {
    OpenAndBindBrivel();
    gInitialized.store(true);
    gInterfaceType.store(BRIVEL_INTERFACE);
    return true;
}

bool NUVARO_Open_LORNEX(int32_t, int32_t speed, LogCallback log, int32_t variant, uint8_t oneShot,
                        uint8_t passive, int32_t priority) {
    // Only variants 0 to 3 are recorded as a code: variant 0 records LORNEX_HIGH_SPEED_REV_0 and
    // variant 3 records LORNEX_HIGH_SPEED_REV_0 + 3. Any other variant is still handed to the
    // open.
    if (variant >= 0 && variant <= 3) gInterfaceType.store(LORNEX_HIGH_SPEED_REV_0 + variant);
    gInitialized.store(
        nuvarolink::dispatch::OpenAndBindLornex(speed, log, variant, oneShot, passive, priority));
    return gInitialized.load();
}

bool NUVARO_Open_FENTRA(int32_t speed, LogCallback log, uint8_t lowSpeed) {
    gInitialized.store(OpenAndBindFentra(speed, log, lowSpeed));
    // Any nonzero lowSpeed, for example 1 or 255, records the low-speed code.
    gInterfaceType.store(lowSpeed != 0 ? FENTRA_LOW_SPEED_REV_0 : FENTRA_HIGH_SPEED_REV_0);
    return gInitialized.load();
}

bool NUVARO_Open_MOSKET(uint32_t value) {
    gInitialized.store(OpenAndBindMosket(value));
    gInterfaceType.store(MOSKET_INTERFACE);
    return gInitialized.load();
}

bool NUVARO_Open_GALDIR(int32_t speed, LogCallback log, const uint8_t* address, uint32_t port) {
    gInitialized.store(nuvarolink::dispatch::OpenAndBindGaldir(speed, log, address, port));
    gInterfaceType.store(GALDIR_INTERFACE);
    return gInitialized.load();
}

bool NUVARO_Open_IXXAT(int32_t, LogCallback, uint8_t, uint8_t, uint8_t) { return NUVARO_IsInitialized(); }

bool NUVARO_Close() {
    // When nothing is open, Close changes neither the bindings nor the recorded type.
    if (!gInitialized.load()) return true;
    // The exchange reads the open kind and clears it in one step.
    const InterfaceType type = gInterfaceType.exchange(NO_CAN_BUS_INTERFACE);
    if (type == BRIVEL_INTERFACE) {
        BRIVEL_Close();
    } else if (IsLornexType(type)) {
        nuvarolink::dispatch::CloseLornex();
    } else if (IsFentraType(type)) {
        FENTRA_Close();
    }
    // MOSKET, GALDIR and the recorded-only codes stay as they are: the program closes those.
    nuvarolink::dispatch::Bind(nuvarolink::dispatch::UnboundDefaults());
    gInitialized.store(false);
    gInterfaceType.store(NO_CAN_BUS_INTERFACE);
    return true;
}

bool NUVARO_IsInitialized() { return gInitialized.load(); }
bool NUVARO_IsBRIVEL() {
    return OpenKind([](InterfaceType t) { return t == BRIVEL_INTERFACE; });
}
bool NUVARO_IsLORNEX() { return OpenKind(IsLornexType); }
bool NUVARO_IsFENTRA() { return OpenKind(IsFentraType); }
bool NUVARO_IsIXXAT() {
    return OpenKind([](InterfaceType t) {
        return t == IXXAT_INTERFACE_IPCI_165_PCI_P1 || t == IXXAT_INTERFACE_IPCI_165_PCI_P2;
    });
}
bool NUVARO_IsMOSKET() {
    return OpenKind([](InterfaceType t) { return t == MOSKET_INTERFACE; });
}
bool NUVARO_IsGALDIR() {
    return OpenKind([](InterfaceType t) { return t == GALDIR_INTERFACE; });
}

// This can return a code even though the open failed. Pair it with NUVARO_IsInitialized to know
// whether that interface is actually open.
InterfaceType NUVARO_GetInterfaceType() { return gInterfaceType.load(); }

char* NUVARO_GetInterfaceName() {
    // One buffer per thread: concurrent callers each get whole names. The longest name has 31
    // characters, so every name fits with its terminator.
    thread_local std::array<char, kNameBufferSize> buffer{};
    // snprintf truncates at the buffer size and always writes a terminator.
    std::snprintf(buffer.data(), buffer.size(), "%s", NameOf(gInterfaceType.load()));
    return buffer.data();
}
