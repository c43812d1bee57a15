#include "instrument.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int instrument_prompt(int fd, const char* command, size_t n, int limit_ms, char* got,
                      size_t got_size, int64_t* ns) {
    size_t have = 0;
    got[0] = '\0';
    const int64_t sent = now_ns();
    if (write(fd, ">", 1) != 1)
        return -1;
    const int64_t deadline = sent + (int64_t)limit_ms * 1000000;
    for (;;) {
        ssize_t r = read(fd, got + have, got_size - 1 - have);
        const int64_t read_at = now_ns();
        if (r > 0) {
            have += (size_t)r;
            got[have] = '\0';
            if (have >= n && memcmp(got + have - n, command, n) == 0) {
                *ns = read_at - sent;
                return have == n ? 0 : -1;
            }
            if (have >= n || have + 1 >= got_size)
                return -1; /* something else came */
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        const int64_t left_ms = (deadline - read_at) / 1000000;
        if (left_ms < 0)
            return -1;
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, (int)left_ms + 1);
    }
}
