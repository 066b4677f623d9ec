// Peer processes and named objects on POSIX: posix_spawn, and the segments in /dev/shm.
#include "ProcessSupport.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the peer gets this process's environment.
extern char** environ;

namespace nuvo_base::test {

// Blocks until the program ends and returns its exit code; -1 when it cannot be spawned or did not
// exit normally, such as when killed by a signal.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so program must be a path.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Named objects are looked for as files "/dev/shm/nuvo.<fullName>".
bool NamedObjectExists(const std::string& fullName) {
    return access(("/dev/shm/nuvo." + fullName).c_str(), F_OK) == 0;
}

long long SharedBlockSize(const std::string& fullName) {
    struct stat info{};
    // Size in bytes of that file, or -1 when stat fails.
    if (stat(("/dev/shm/nuvo." + fullName).c_str(), &info) != 0) return -1;
    return info.st_size;
}

}  // namespace nuvo_base::test
