// The second process of the two-process tests: opens a named object and acts on it.
//   peer event-set NAME        opens the manual-reset event NAME and sets it
//   peer mutex-abandon NAME    takes the mutex NAME and exits while owning it
//   peer semaphore-take NAME   takes one unit of the semaphore NAME (up to 5 s)
// Exit code: 0 done and the object already existed, 3 done but the object was new, 1 failed.
#include <unistd.h>

#include <cstring>
#include <string>

#include "nuvo_base/NuvoCore.h"

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  const std::string command = argv[1];
  const std::string name = argv[2];
  bool existed = false;
  bool done = false;
  if (command == "event-set") {
    nuvo_base::CEvent event(false, true, &name, &existed);
    done = event.Set();
  } else if (command == "mutex-abandon") {
    auto* mutex = new nuvo_base::CMutex(&name, &existed);
    done = mutex->Wait(5000) == eWaitSignalled;
    // Die without Release and without closing, as a crashed owner would.
    _exit(done ? (existed ? 0 : 3) : 1);
  } else if (command == "semaphore-take") {
    nuvo_base::CSemaphore semaphore(0, &name, &existed);
    done = semaphore.Wait(5000) == eWaitSignalled;
  }
  if (!done) return 1;
  return existed ? 0 : 3;
}
