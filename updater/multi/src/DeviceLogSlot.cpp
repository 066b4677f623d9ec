// A fixed table of trampolines, one per slot.
#include "ketrion/DeviceLogSlot.h"

#include <array>
#include <mutex>
#include <utility>

namespace ketrion {
namespace {

// One entry per trampoline: the lock lets a driver thread's report and the slot's release never
// overlap, so a sink is never cleared while it runs.
struct Slot {
    std::mutex mutex;  // a driver thread may report while the slot is given back
    bool used = false;
    DeviceLogSlot::Sink sink;
};

// A function-local static, so the table exists before the first slot is taken and is shared by
// every DeviceLogSlot.
std::array<Slot, kMaxLogSlots>& Slots() {
    static std::array<Slot, kMaxLogSlots> slots;
    return slots;
}

// Each instantiation serves one fixed slot. A report to a slot that is not in use, or has no sink,
// is dropped, and a null text is passed on as an empty one.
template <std::size_t I>
void Trampoline(int code, const char* text) {
    Slot& slot = Slots()[I];
    std::lock_guard lock(slot.mutex);
    if (slot.used && slot.sink) slot.sink(code, text ? text : "");
}

template <std::size_t... I>
constexpr std::array<AdapterLogFn, sizeof...(I)> MakeTable(std::index_sequence<I...>) {
    return {&Trampoline<I>...};
}

// Built at compile time: entry i is Trampoline<i>.
constexpr auto kFunctions = MakeTable(std::make_index_sequence<kMaxLogSlots>());

}  // namespace

// m_index starts at kMaxLogSlots, which means no slot. When every slot is taken it stays so, and
// Function() then gives nullptr.
DeviceLogSlot::DeviceLogSlot(Sink sink) : m_index(kMaxLogSlots) {
    for (std::size_t i = 0; i < kMaxLogSlots; ++i) {
        Slot& slot = Slots()[i];
        std::lock_guard lock(slot.mutex);
        if (slot.used) continue;
        slot.used = true;
        slot.sink = std::move(sink);
        m_index = i;
        return;
    }
}

DeviceLogSlot::~DeviceLogSlot() {
    if (m_index >= kMaxLogSlots) return;
    Slot& slot = Slots()[m_index];
    std::lock_guard lock(slot.mutex);
    slot.used = false;
    slot.sink = nullptr;
}

AdapterLogFn DeviceLogSlot::Function() const {
    return m_index < kMaxLogSlots ? kFunctions[m_index] : nullptr;
}

}  // namespace ketrion
