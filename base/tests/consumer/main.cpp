// Uses an event, a thread and a timer of the installed NuvoCore; exit code 0 when all work.
#include <nuvo_base/NuvoCore.h>

int main() {
  nuvo_base::CEvent event;
  nuvo_base::CThread thread(
      [](nuvo_base::CThreadInfo* info) { return static_cast<nuvo_base::CEvent*>(info->data)->Set() ? 7 : 1; },
      &event, false, nullptr, nullptr);
  thread.Start();
  nuvo_base::CTimer timer(5);
  timer.Start(nuvo_base::eOneShot);
  const bool ok = event.Wait(5000) == eWaitSignalled && thread.Join(5000) && thread.GetExitCode() == 7 &&
                  timer.WaitForTimerEvent(5000) == eWaitSignalled;
  return ok ? 0 : 1;
}
