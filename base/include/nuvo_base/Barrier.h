// CBarrier: a fixed number of threads meet; each waits in Enter until the last has arrived,
// then all go on. Reusable meeting after meeting; exactly `count` threads take part in each.
#pragma once

#include <cstdint>

#include "nuvo_base/Export.h"
#include "nuvo_base/Handle.h"

namespace nuvo_base {

class NUVO_BASE_API CBarrier {
public:
  // A count above 0x7FFFFFFF is taken as 0x7FFFFFFF. Count 0 releases nobody until armed
  // with Enter(count).
    CBarrier(unsigned int count = 0);
    virtual ~CBarrier();

  // Re-arms the barrier with a new count (under its lock), then enters. Called while others
  // wait in a meeting, it changes that meeting.
    virtual void Enter(unsigned int count);
  // Arrives and waits for the others of this meeting.
    virtual void Enter();

    CBarrier(const CBarrier&) = delete;
    CBarrier& operator=(const CBarrier&) = delete;

private:
    std::uint32_t count_;
  // Threads still expected: counts down from +count in one meeting and up from -count in the
  // next, so that successive meetings wait at alternating gates.
    std::int32_t remaining_;
    Handle mutex_;
    Handle gates_[2];  // gate 1: positive meetings, gate 0: negative ones
};

}  // namespace nuvo_base
