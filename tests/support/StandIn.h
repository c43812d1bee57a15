#pragma once
// A process that stands for another serial tool (minicom, screen...): the lock checks look for a
// live process of that name. POSIX only.

#include <csignal>

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a child named `name` that stays alive until reaped; returns once the name is set.
inline pid_t StandIn(const char* name) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_NAME, name, 0, 0, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte;
    (void)!::read(ready[0], &byte, 1); // the child's end closes once it has named itself
    ::close(ready[0]);
    return child;
}

inline void Reap(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
