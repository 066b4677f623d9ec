// Diagnostic lines of NuvoCore: standard output, one line, flushed at once.
#include <pthread.h>

#include <cstdio>

#include "platform/Platform.h"

namespace nuvo_base::platform {

void WriteDiagnosticLine(const std::string& line) {
  // A thread being killed must not be cancelled halfway through the line.
    int previous = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    pthread_setcancelstate(previous, nullptr);
}

}  // namespace nuvo_base::platform
