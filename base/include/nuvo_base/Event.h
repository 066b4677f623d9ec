// CEvent: an auto- or manual-reset event, optionally shared between processes by name
// (kernel name "CEvent" + the caller's name).
#pragma once

#include <string>

#include "nuvo_base/Export.h"
#include "nuvo_base/Handle.h"
#include "nuvo_base/WaitResult.h"

namespace nuvo_base {

class NUVO_BASE_API CEvent {
public:
  // Note the order: initial state first, reset mode second.
    CEvent(bool initialState = false, bool manualReset = false, const std::string* name = nullptr,
           bool* alreadyExists = nullptr);
  // Owns a duplicate of the given event handle.
    explicit CEvent(Handle handle);
    virtual ~CEvent();

    virtual bool Set();
    virtual bool Reset();
    virtual EWaitResult Wait(unsigned int milliseconds);
  // Wait(0) through the virtual table: consumes the signal of an auto-reset event.
    virtual bool IsSet();

    Handle GetHandle();

    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

private:
    Handle handle_;
};

}  // namespace nuvo_base
