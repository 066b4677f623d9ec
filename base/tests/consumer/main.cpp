// Uses an event, a thread, a timer, a stopwatch, a barrier and the time of day of the installed
// NuvoCore; exit code 0 when all work.
#include <nuvo_base/NuvoCore.h>

int main() {
    nuvo_base::CEvent event;
    nuvo_base::CThread thread(
        [](nuvo_base::CThreadInfo* info) {
            return static_cast<nuvo_base::CEvent*>(info->data)->Set() ? 7 : 1;
        },
        &event, false, nullptr, nullptr);
    thread.Start();
    nuvo_base::CTimer timer(5);
    timer.Start(nuvo_base::eOneShot);
    nuvo_base::CStopWatch watch;
    nuvo_base::CBarrier barrier(1);
    barrier.Enter();
    nuvo_base::TIME now{};
    nuvo_base::CurrentTime(now);
    const bool ok = event.Wait(5000) == eWaitSignalled && thread.Join(5000) && thread.GetExitCode() == 7 &&
                    timer.WaitForTimerEvent(5000) == eWaitSignalled && watch.GetDuration_S() < 60.0 &&
                    now.hour < 24;
    return ok ? 0 : 1;
}
