// The process-wide table of functions a program registers for the MOSKET adapter. Each slot is
// atomic so that reading it while another thread replaces it is defined; which function then
// runs is still the program's business.
#pragma once

#include <atomic>

#include "nuvarolink/Mosket.h"

namespace nuvarolink::mosket {

struct Slots {
    std::atomic<MosketErrorFnc> error{nullptr};  // kept for the program; never called
    std::atomic<MosketInitFnc> init{nullptr};
    std::atomic<MosketCloseFnc> close{nullptr};
    std::atomic<MosketSendFnc> send{nullptr};
    std::atomic<MosketReceiveFnc> receive{nullptr};
    std::atomic<MosketLengthFnc> rxLength{nullptr};
    std::atomic<MosketLengthFnc> txLength{nullptr};
    std::atomic<MosketWaitFnc> wait{nullptr};
    std::atomic<MosketCounterFnc> rec{nullptr};
    std::atomic<MosketCounterFnc> tec{nullptr};
};

// Null in every slot when the library is loaded.
Slots& RegisteredFunctions() noexcept;

}  // namespace nuvarolink::mosket
