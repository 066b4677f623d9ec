// base_demo: a worker thread counts the ticks of a 10 ms periodic timer and reports through an
// event when it has seen enough; the main thread then stops it with the cooperative protocol.
#include <cstdio>

#include "nuvo_base/NuvoCore.h"

namespace {

constexpr unsigned int kTickMs = 10;
constexpr int kTicksWanted = 20;

struct Job {
    nuvo_base::CTimer timer{kTickMs};
    nuvo_base::CEvent done;  // auto-reset, set by the worker
    int ticks = 0;
};

int Worker(nuvo_base::CThreadInfo* info) {
    auto* job = static_cast<Job*>(info->data);
    while (!nuvo_base::ExitEventSignalled(info)) {
        if (job->timer.WaitForTimerEvent(100) != eWaitSignalled) continue;
        if (++job->ticks == kTicksWanted) job->done.Set();
    }
    return job->ticks;
}

}  // namespace

int main() {
    Job job;
    const std::string name = "demo-worker";
    std::printf("starting a worker thread and a %u ms periodic timer\n", kTickMs);
    nuvo_base::CThread worker(&Worker, &job, false, nullptr, &name);
    worker.Start();
    const unsigned long start = job.timer.GetTime();
    job.timer.Start(nuvo_base::ePeriodic);

    if (job.done.Wait(5000) != eWaitSignalled) {
        std::printf("the worker did not report in time\n");
        return 1;
    }
    const unsigned long elapsed = job.timer.GetTime() - start;
    std::printf("worker saw %d ticks after %lu ms (expected about %u ms)\n", kTicksWanted, elapsed,
                kTicksWanted * kTickMs);

    job.timer.Stop();
    worker.Terminate(true, 5000);
    std::printf("worker stopped, exit code %d (ticks counted)\n", worker.GetExitCode());
    return worker.GetExitCode() >= kTicksWanted ? 0 : 1;
}
