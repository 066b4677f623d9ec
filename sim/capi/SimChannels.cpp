// The simulated channels behind SimChannels.h: a registry of named virtual buses, their partner
// nodes and the simulated adapters plugged into them.
#include "SimChannels.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "nuvarosim/SimD2xxBackend.h"
#include "nuvarosim/SimFentraAdapter.h"
#include "nuvarosim/SimGaldirAdapter.h"
#include "nuvarosim/SimMcp251x.h"
#include "nuvarosim/SimPortIoBackend.h"
#include "nuvarosim/VirtualCanBus.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kLornexPort = 0x378;  // the first PC parallel port, where LORNEX looks

// Acknowledges every frame (a lone sender on a CAN bus gets none), sends for the caller and,
// when asked, records what it hears.
class Partner : public nuvarosim::CanBusNode {
public:
    // Takes only the partner's own mutex, never the registry's; while recording is off every frame
    // is dropped here.
    void OnFrame(const CANMsg& frame, nuvarosim::SimTime) override {
        std::lock_guard lock(mutex);
        if (!recording) return;
        heard.push_back(frame);
        arrived.notify_all();
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<CANMsg> heard;
    // Guarded by mutex and set only by NuvaroSimPartnerRecord.
    bool recording = false;
};

// One named bus and its partner, shared by every adapter plugged under that name; the shared_ptrs
// in Adapter and in the registry's map keep it alive.
struct World {
    explicit World(int32_t rate) : kbit(rate) {
        // The partner joins at construction, at the bit time derived from kbit, so the bus has an
        // acknowledging node from its first moment.
        partnerId = bus.Attach(partner, nuvarosim::BitTimeNs(static_cast<uint32_t>(kbit)));
    }
    // Members are destroyed after this body, partner before bus, so the partner leaves the bus
    // while both still exist.
    ~World() { bus.Detach(partnerId); }
    const int32_t kbit;
    nuvarosim::VirtualCanBus bus;
    Partner partner;
    nuvarosim::VirtualCanBus::NodeId partnerId = 0;
};

// Only the pointer matching kind is set; serial is filled for FENTRA only, port for LORNEX and
// GALDIR.
struct Adapter {
    std::string busName;
    std::shared_ptr<World> world;
    int32_t kind = 0;
    std::shared_ptr<nuvarosim::SimFentraAdapter> fentra;
    std::shared_ptr<nuvarosim::SimMcp251x> lornex;
    std::unique_ptr<nuvarosim::SimGaldirAdapter> galdir;
    std::string serial;
    uint32_t port = 0;
};

// Everything lives here, under one lock; the process-wide simulator backends exist while an
// adapter needs them.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<World>> worlds;
    std::map<int32_t, std::unique_ptr<Adapter>> adapters;
    int32_t nextHandle = 1;
    uint32_t nextSerial = 1;
    std::shared_ptr<nuvarosim::SimD2xxBackend> d2xx;
    // Holding this scoped object keeps the simulated FTDI backend installed; DropUnusedD2xxLocked
    // releases it.
    std::unique_ptr<nuvarosim::ScopedD2xxBackend> d2xxInstalled;
    // Set by NuvaroSimHideUsb; keeps the simulated backend installed even with no FENTRA adapter
    // plugged.
    bool usbHidden = false;
    std::shared_ptr<nuvarosim::SimPortIoBackend> portIo;
    std::unique_ptr<nuvarosim::ScopedPortIoBackend> portIoInstalled;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // never destroyed: drivers may outlive static teardown
    return *registry;
}

void PutText(char* out, uint32_t size, const std::string& text) {
    if (out == nullptr || size == 0) return;
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// A null name gives null, as an unknown name does; the returned shared_ptr keeps the world alive
// after the lock is released.
std::shared_ptr<World> FindWorld(Registry& r, const char* name) {
    if (name == nullptr) return nullptr;
    const auto it = r.worlds.find(name);
    return it == r.worlds.end() ? nullptr : it->second;
}

bool HasKind(const Registry& r, int32_t kind) {
    return std::any_of(r.adapters.begin(), r.adapters.end(),
                       [kind](const auto& a) { return a.second->kind == kind; });
}

// A second FENTRA adapter or a hide request reuses the backend already installed, so all simulated
// devices sit in one device list.
void InstallD2xxLocked(Registry& r) {
    if (r.d2xx) return;
    r.d2xx = std::make_shared<nuvarosim::SimD2xxBackend>();
    r.d2xxInstalled = std::make_unique<nuvarosim::ScopedD2xxBackend>(r.d2xx);
}

// Real FTDI devices come back once nothing simulated needs the simulator backend.
void DropUnusedD2xxLocked(Registry& r) {
    // NuvaroSimUnplug erases the adapter before calling this, so HasKind sees only the adapters
    // that remain.
    if (r.d2xx && !r.usbHidden && !HasKind(r, kNuvaroSimFentra)) {
        r.d2xxInstalled.reset();
        r.d2xx.reset();
    }
}

std::string PlugLocked(Registry& r, Adapter& a) {
    switch (a.kind) {
        case kNuvaroSimFentra: {
            nuvarosim::SimFentraConfig config;
            // Serial from the counter with at least two digits: 1 gives NUVSIM01, 12 gives
            // NUVSIM12, 123 gives NUVSIM123. The counter only grows, so no serial repeats within
            // the process.
            config.serial = "NUVSIM" + std::to_string(r.nextSerial / 10) + std::to_string(r.nextSerial % 10);
            ++r.nextSerial;
            a.serial = config.serial;
            a.fentra = std::make_shared<nuvarosim::SimFentraAdapter>(config);
            a.fentra->AttachTo(a.world->bus);
            // Installed before Plug so r.d2xx exists; plugging makes the device enumerable and
            // sends an arrival event to registered monitors.
            InstallD2xxLocked(r);
            r.d2xx->Plug(a.fentra);
            return {};
        }
        case kNuvaroSimLornex:
            // Runs before this adapter enters r.adapters, so only earlier LORNEX adapters count;
            // this keeps the single portIo slot from being overwritten.
            if (HasKind(r, kNuvaroSimLornex))
                return "the LORNEX driver drives one adapter per process, and a simulated one is already "
                       "plugged";
            a.lornex = std::make_shared<nuvarosim::SimMcp251x>();
            a.lornex->AttachTo(a.world->bus);
            r.portIo = std::make_shared<nuvarosim::SimPortIoBackend>();
            r.portIo->Connect(a.lornex);
            r.portIoInstalled = std::make_unique<nuvarosim::ScopedPortIoBackend>(r.portIo);
            a.port = kLornexPort;
            return {};
        case kNuvaroSimGaldir:
            // GALDIR needs no process-wide backend; it serves its own port, read back into a.port.
            a.galdir = std::make_unique<nuvarosim::SimGaldirAdapter>(a.world->bus);
            a.port = a.galdir->Port();
            return {};
        // An unknown kind fails before anything is attached; NuvaroSimPlug then drops the adapter
        // and any world it just made.
        default: return "unknown kind of simulated adapter";
    }
}

void UnplugLocked(Registry& r, Adapter& a) {
    if (a.fentra) {
        // Unplug bumps the slot generation first, so a driver handle still open gets FT_IO_ERROR
        // instead of reaching a device off the bus.
        r.d2xx->Unplug(*a.fentra);
        a.fentra->DetachFromBus();
    }
    if (a.lornex) {
        a.lornex->DetachFromBus();
        r.portIoInstalled.reset();
        r.portIo.reset();
    }
    a.galdir.reset();
}

}  // namespace

int32_t NuvaroSimPlug(const char* bus, int32_t kind, int32_t kbit, char* error, uint32_t errorSize) {
    // kind is not checked here; PlugLocked rejects unknown kinds.
    if (bus == nullptr || kbit <= 0) {
        PutText(error, errorSize, "a simulated bus needs a name and a bit rate");
        return 0;
    }
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto world = FindWorld(r, bus);
    // A bus keeps its first rate: bus "a" made at 500 and then a plug at 250 fails, naming 500 in
    // the message.
    if (world && world->kbit != kbit) {
        PutText(error, errorSize,
                "the simulated bus runs at " + std::to_string(world->kbit) + " kbit/s; open it at that rate");
        return 0;
    }
    auto adapter = std::make_unique<Adapter>();
    adapter->busName = bus;
    // A new world goes into worlds only after PlugLocked succeeds, so a failed plug leaves no
    // empty bus behind.
    adapter->world = world ? world : std::make_shared<World>(kbit);
    adapter->kind = kind;
    const std::string problem = PlugLocked(r, *adapter);
    if (!problem.empty()) {
        PutText(error, errorSize, problem);
        return 0;
    }
    r.worlds[bus] = adapter->world;
    // Handles start at 1 and only grow, so 0 stays free to mean failure and an unplugged handle is
    // never handed out again.
    const int32_t handle = r.nextHandle++;
    r.adapters[handle] = std::move(adapter);
    return handle;
}

bool NuvaroSimAdapterInfo(int32_t adapter, char* serial, uint32_t serialSize, uint32_t* port) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const auto it = r.adapters.find(adapter);
    if (it == r.adapters.end()) return false;
    PutText(serial, serialSize, it->second->serial);
    if (port != nullptr) *port = it->second->port;
    return true;
}

bool NuvaroSimWaitReady(int32_t adapter, uint32_t timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The registry lock is held only for each check and released before sleeping, so other calls
    // are not held up for the whole timeout.
    for (;;) {
        {
            Registry& r = TheRegistry();
            std::lock_guard lock(r.mutex);
            const auto it = r.adapters.find(adapter);
            if (it == r.adapters.end()) return false;
            const Adapter& a = *it->second;
            if (a.fentra && a.fentra->LinkMode() == 2 && a.fentra->BitTimeNs() != 0) return true;
            if (a.lornex && a.lornex->BitTimeNs() != 0) return true;
            if (a.galdir) {  // connected, took the bit rate and joined the bus
                const auto s = a.galdir->GetStats();
                if (s.bitRateIndex >= 0 && s.setupSteps >= 2) return true;
            }
        }
        // Tested after one check, so timeoutMs 0 still reports an adapter that is already ready.
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
}

uint64_t NuvaroSimRejected(int32_t adapter) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const auto it = r.adapters.find(adapter);
    // An unknown handle or a FENTRA or GALDIR adapter also gives 0, which cannot be told apart
    // from no rejections.
    if (it == r.adapters.end() || !it->second->lornex) return 0;
    return it->second->lornex->GetStats().framesRejected;
}

bool NuvaroSimCut(int32_t adapter, bool cut) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const auto it = r.adapters.find(adapter);
    if (it == r.adapters.end() || !it->second->galdir) return false;
    it->second->galdir->SetRefusing(cut);
    // Refusing is set before the reset, so a reconnect right after the drop is already turned
    // away.
    if (cut) it->second->galdir->ResetConnection();
    return true;
}

void NuvaroSimUnplug(int32_t adapter) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const auto it = r.adapters.find(adapter);
    if (it == r.adapters.end()) return;
    // Moved out and erased before unplugging, so DropUnusedD2xxLocked no longer counts it, while
    // the Adapter itself lives to the end of this function.
    std::unique_ptr<Adapter> a = std::move(it->second);
    r.adapters.erase(it);
    UnplugLocked(r, *a);
    DropUnusedD2xxLocked(r);
    // Compares World pointers, not names, to find other adapters on the same bus.
    const bool busInUse = std::any_of(r.adapters.begin(), r.adapters.end(),
                                      [&a](const auto& other) { return other.second->world == a->world; });
    // Erasing the name lets a later plug create the bus afresh, at any rate.
    if (!busInUse) r.worlds.erase(a->busName);
}

void NuvaroSimHideUsb(bool hide) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.usbHidden = hide;
    // Hiding installs the backend even with no FENTRA plugged, leaving an empty device list;
    // unhiding drops it only if no FENTRA adapter still needs it.
    if (hide)
        InstallD2xxLocked(r);
    else
        DropUnusedD2xxLocked(r);
}

bool NuvaroSimPartnerSend(const char* bus, const CANMsg* frame) {
    // A null frame becomes count 0, which sends nothing but still returns true for an existing
    // bus.
    return NuvaroSimPartnerPlay(bus, frame, frame != nullptr ? 1 : 0, 0);
}

bool NuvaroSimPartnerPlay(const char* bus, const CANMsg* frames, uint32_t count, uint32_t periodUs) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const auto world = FindWorld(r, bus);
    if (!world || (frames == nullptr && count > 0)) return false;
    if (periodUs == 0) {
        // With periodUs 0 every frame is transmitted at once, in order, while the registry lock is
        // held.
        for (uint32_t i = 0; i < count; ++i) world->bus.Transmit(world->partnerId, frames[i]);
        return true;
    }
    const nuvarosim::SimTime start = world->bus.Now();
    World* w = world.get();  // the partner's timers go when it detaches, before the world does
    for (uint32_t i = 0; i < count; ++i) {
        const CANMsg frame = frames[i];
        // uint64_t keeps periodUs * i from overflowing 32 bits (1000000 times 5000 is 5e9). Each
        // frame is copied into its lambda, so the caller's array may go away after return.
        w->bus.ScheduleAt(w->partnerId, start + std::chrono::microseconds(uint64_t{periodUs} * i),
                          [w, frame] { w->bus.Transmit(w->partnerId, frame); });
    }
    return true;
}

bool NuvaroSimPartnerRecord(const char* bus, bool on) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const auto world = FindWorld(r, bus);
    if (!world) return false;
    std::lock_guard hold(world->partner.mutex);
    world->partner.recording = on;
    // Turning recording off discards unread frames, so the next recording starts empty.
    if (!on) world->partner.heard.clear();
    return true;
}

uint32_t NuvaroSimPartnerTake(const char* bus, CANMsg* frames, uint32_t max, uint32_t timeoutMs) {
    // The world is copied out and the registry lock released before waiting, so a long wait blocks
    // no other call, and the world outlives the wait even if the bus is unplugged.
    std::shared_ptr<World> world;
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        world = FindWorld(r, bus);
    }
    if (!world || frames == nullptr) return 0;
    Partner& p = world->partner;
    std::unique_lock lock(p.mutex);
    // Returns as soon as one frame is there; timeoutMs 0 takes only what is already recorded, and
    // max 0 returns 0 and leaves frames queued.
    p.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&p] { return !p.heard.empty(); });
    uint32_t n = 0;
    while (n < max && !p.heard.empty()) {
        frames[n++] = p.heard.front();
        p.heard.pop_front();
    }
    return n;
}
