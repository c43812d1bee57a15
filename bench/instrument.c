/*
 * Sends one reply with its prompt and times the peer's answer on the monotonic clock. The sending
 * half returns the clock reading taken just before the write that carries ">", and the reading
 * half subtracts it from a reading taken after each read. The descriptor must be non-blocking,
 * since both halves try the call first and poll only when it yields nothing.
 */
#include "instrument.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define SPLIT_GAP_NS 5000000
#define BYTE_NS 86806 /* 10 bits at 115200 baud */
#define ADAPTER_TICK_NS 1000000
#define MAX_REPLY 16384

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void sleep_until(int64_t at) {
    struct timespec ts = {(time_t)(at / 1000000000), (long)(at % 1000000000)};
    /* The target is absolute, so a sleep cut short by a signal resumes without drifting. */
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
    }
}

/* All of it, the master being non-blocking: a full pseudo-terminal is waited for. */
static int write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t w = write(fd, data, size);
        if (w > 0) {
            data += w;
            size -= (size_t)w;
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 100);
    }
    return 0;
}

/* Writes text + ">" as `delivery` says; returns the clock right before the write that holds
 * the ">", or -1. */
static int64_t deliver(int fd, enum instrument_delivery delivery, const char* reply, size_t size) {
    /* Static, so only one delivery may run at a time; the extra byte is for the prompt. */
    static char line[MAX_REPLY + 1];
    int64_t sent;
    if (size > MAX_REPLY)
        return -1;
    memcpy(line, reply, size);
    line[size++] = '>';
    switch (delivery) {
    case INSTRUMENT_WHOLE:
        sent = now_ns();
        return write_all(fd, line, size) == 0 ? sent : -1;
    case INSTRUMENT_SPLIT:
        if (write_all(fd, line, size - 1) != 0)
            return -1;
        sleep_until(now_ns() + SPLIT_GAP_NS);
        sent = now_ns();
        return write_all(fd, line + size - 1, 1) == 0 ? sent : -1;
    case INSTRUMENT_PACED: {
        const int64_t start = now_ns();
        size_t done = 0;
        /* Counting from the start carries part bytes over: tick 1 gives 11 bytes (1000000 /
           86806), tick 2 gives 23 in total, so 12 more are written. */
        for (int64_t tick = start + ADAPTER_TICK_NS;; tick += ADAPTER_TICK_NS) {
            /* bytes whose last bit has arrived by this tick */
            size_t arrived = (size_t)((tick - start) / BYTE_NS);
            if (arrived > size)
                arrived = size;
            if (arrived == done)
                continue;
            sleep_until(tick);
            /* Overwritten for each chunk; the value returned belongs to the last, which holds the
               prompt. */
            sent = now_ns();
            if (write_all(fd, line + done, arrived - done) != 0)
                return -1;
            done = arrived;
            if (done == size)
                return sent;
        }
    }
    }
    return -1;
}

int instrument_answer(int fd, enum instrument_delivery delivery, const char* reply,
                      size_t reply_size, const char* command, size_t n, int limit_ms, char* got,
                      size_t got_size, int64_t* ns) {
    size_t have = 0;
    /* Leaves a valid string for the caller's message even if the delivery fails. */
    got[0] = '\0';
    const int64_t sent = deliver(fd, delivery, reply, reply_size);
    if (sent < 0)
        return -1;
    /* Here *ns stays unset and nothing is read. */
    if (n == 0)
        return 0;
    const int64_t deadline = sent + (int64_t)limit_ms * 1000000;
    for (;;) {
        ssize_t r = read(fd, got + have, got_size - 1 - have);
        const int64_t read_at = now_ns();
        if (r > 0) {
            have += (size_t)r;
            got[have] = '\0';
            if (have >= n && memcmp(got + have - n, command, n) == 0) {
                *ns = read_at - sent;
                /* Bytes ahead of the command make it a failure, even though the tail matches. */
                return have == n ? 0 : -1;
            }
            if (have >= n || have + 1 >= got_size)
                return -1; /* something else came */
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        /* Division truncates towards zero: with 0.4 ms left this is 0, and the added 1 keeps poll
           from spinning. */
        const int64_t left_ms = (deadline - read_at) / 1000000;
        if (left_ms < 0)
            return -1;
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, (int)left_ms + 1);
    }
}
