// CThreadInfo: the record a thread function receives; owns its run and finished events and,
// when the caller gave none, its exit event.
#include "nuvo_base/Thread.h"

namespace nuvo_base {

CThreadInfo::CThreadInfo(CThread* owner, ThreadFunction function, void* userData, bool startNow,
                         CEvent* callerExitEvent)
    : thread(owner),
      threadFunction(function),
      data(userData),
      exitCode(-1),
      exitEvent(callerExitEvent ? callerExitEvent : new CEvent(false, true)),
      finishedEvent(new CEvent(false, true)),
      runEvent(new CEvent(startNow, true)),
      ownsExitEvent(callerExitEvent == nullptr) {}

CThreadInfo::~CThreadInfo() {
    if (ownsExitEvent) delete exitEvent;
    delete finishedEvent;
    delete runEvent;
}

}  // namespace nuvo_base
