// POSIX: the program runs under /bin/sh -c, as typed in a terminal, started by posix_spawn.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "ProgramProcess.h"

extern char** environ;

namespace nuvo::test_support::platform {

int RunProcess(const std::string& program, const std::string& args, Output output, const std::string& outPath,
               const std::string& errPath) {
    // For ClosedPipe the read end is closed before the spawn, so no process ever reads the
    // program's standard output.
    int pipeEnds[2] = {-1, -1};
    if (output == Output::ClosedPipe) {
        if (::pipe(pipeEnds) != 0) return -1;
        ::fcntl(pipeEnds[1], F_SETFD, FD_CLOEXEC);  // the child gets it as its descriptor 1 only
        ::close(pipeEnds[0]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads end of file at once, so a program that reads it never waits.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output == Output::ClosedPipe)
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // The shell splits the command at blanks and reads any shell syntax in args. A program it
    // cannot find gives the shell's status 127, not -1.
    const std::string command = program + " " + args;
    char shell[] = "sh", dashC[] = "-c";
    char* const argv[] = {shell, dashC, const_cast<char*>(command.c_str()), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed whether or not the spawn worked.
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    if (spawned != 0) return -1;

    int status = 0;
    // A wait interrupted by a signal is repeated; any other failure gives -1.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // Only a normal exit gives its code (0-255); an end by signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace nuvo::test_support::platform
