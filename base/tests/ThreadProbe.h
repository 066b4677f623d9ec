// A cooperative thread function and what it saw, shared by the CThread tests.
#pragma once

#include <atomic>

#include "nuvo_base/Thread.h"

namespace nuvo_base::test {

struct Probe {
    std::atomic<int> turns{0};
    std::atomic<unsigned long> idSeen{0};
    std::atomic<nuvo_base::CThread*> currentSeen{nullptr};
};

// A service-thread loop: one turn per ExitEventSignalled, 1 ms sleep per turn.
inline int Cooperative(nuvo_base::CThreadInfo* info) {
    auto* probe = static_cast<Probe*>(info->data);
    probe->idSeen = nuvo_base::CThread::GetCurrentId();
    probe->currentSeen = nuvo_base::CThread::GetCurrent();
    while (!nuvo_base::ExitEventSignalled(info)) {
        ++probe->turns;
        nuvo_base::CThread::Sleep(1);
    }
    return 42;
}

}  // namespace nuvo_base::test
