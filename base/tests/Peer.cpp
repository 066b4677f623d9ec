// The second process of the two-process tests: opens a named object and acts on it.
//   peer event-set NAME        opens the manual-reset event NAME and sets it
//   peer mutex-abandon NAME    takes the mutex NAME and exits while owning it
//   peer semaphore-take NAME   takes one unit of the semaphore NAME (up to 5 s)
//   peer shm-read NAME TEXT    opens the 64-byte shared block NAME and compares it with TEXT
//   peer shm-write NAME TEXT   opens (or creates) the 64-byte shared block NAME, writes TEXT
//   peer shm-abandon NAME      creates the shared block NAME and exits without closing it
// Exit code: 0 done and the object already existed, 3 done but the object was new, 1 failed.
#include <unistd.h>

#include <cstring>
#include <string>

#include "nuvo_base/NuvoCore.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 1;
    const std::string command = argv[1];
    const std::string name = argv[2];
    const std::string text = argc == 4 ? argv[3] : "";
    constexpr unsigned int kBlockSize = 64;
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
    } else if (command == "shm-read" || command == "shm-write" || command == "shm-abandon") {
        auto* block = new nuvo_base::CSharedMem(name, kBlockSize, command != "shm-read", &existed);
        auto* bytes = static_cast<char*>(block->GetSharedData());
        if (bytes && command == "shm-read") {
            done = std::strncmp(bytes, text.c_str(), kBlockSize) == 0;
        } else if (bytes && command == "shm-write") {
            std::strncpy(bytes, text.c_str(), kBlockSize - 1);
            done = true;
        } else if (bytes) {
            _exit(existed ? 0 : 3);  // dies holding the block, as a crashed holder would
        }
        delete block;
    }
    if (!done) return 1;
    return existed ? 0 : 3;
}
