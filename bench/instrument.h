/* The instrument's side of one prompt, in C: the clock is read right before the write() of the
 * prompt and right after the read() that completes the expected answer, with nothing but those
 * system calls (and poll(), to give up after a time) in between.
 *   instrument_prompt(fd, command, n, limit_ms, &got, &ns)
 *     writes ">" to fd (a pseudo-terminal's master), reads until the bytes received end with
 *     the n bytes of `command`; returns 0 and the nanoseconds from before the write to after that
 *     read, or -1 when the time is up, the line fails or other bytes come first.
 *     got/got_size: a buffer that receives what was read (for the caller's message). */
#ifndef BENCH_INSTRUMENT_H
#define BENCH_INSTRUMENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int instrument_prompt(int fd, const char* command, size_t n, int limit_ms, char* got,
                      size_t got_size, int64_t* ns);

#ifdef __cplusplus
}
#endif

#endif
