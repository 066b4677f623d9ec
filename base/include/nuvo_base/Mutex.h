// CMutex: a recursive mutex, optionally shared between processes by name (kernel name
// "base::CMutex::" + the caller's name). An owner that ends without releasing abandons it.
#pragma once

#include <string>

#include "nuvo_base/Export.h"
#include "nuvo_base/Handle.h"
#include "nuvo_base/WaitResult.h"

namespace nuvo_base {

class NUVO_BASE_API CMutex {
public:
    CMutex(const std::string* name = nullptr, bool* alreadyExists = nullptr);
    virtual ~CMutex();

  // eWaitFailed also for an abandoned mutex; the caller then owns it and must release it.
    EWaitResult Wait(unsigned int milliseconds);
    void Release();
    Handle GetHandle();

    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

private:
    Handle handle_;
};

}  // namespace nuvo_base
