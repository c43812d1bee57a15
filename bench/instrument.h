/* The instrument's side of one prompt, in C: the clock is read right before the write() that
 * completes the prompt and right after the read() that completes the expected answer, with
 * nothing but those system calls (and poll(), to give up after a time) in between.
 *   instrument_answer(fd, delivery, reply, reply_size, command, n, limit_ms, got, got_size, &ns)
 *     sends the reply text and the prompt ">" to fd (a pseudo-terminal's master) in the given
 *     delivery, then, when n > 0, reads until the bytes received end with the n bytes of
 *     `command`; returns 0 and the nanoseconds from before the write of the ">" to after that
 *     read, or -1 when the time is up, the line fails or other bytes come first. With n == 0 it
 *     returns once the prompt is written.
 *     got/got_size: a buffer that receives what was read (for the caller's message).
 * Deliveries, as a host sees an instrument's reply:
 *   INSTRUMENT_WHOLE  reply and ">" in one write (a USB adapter handing over a short reply and
 *                     its prompt in one transfer)
 *   INSTRUMENT_SPLIT  the reply, then ">" alone 5 ms later
 *   INSTRUMENT_PACED  at 115200 baud (10 bits a byte, 86.8 us each), handed over the way a USB
 *                     adapter with a 1 ms latency timer does: every millisecond, the bytes that
 *                     have come in since the last; the prompt in the last such chunk */
#ifndef BENCH_INSTRUMENT_H
#define BENCH_INSTRUMENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum instrument_delivery { INSTRUMENT_WHOLE, INSTRUMENT_SPLIT, INSTRUMENT_PACED };

int instrument_answer(int fd, enum instrument_delivery delivery, const char* reply,
                      size_t reply_size, const char* command, size_t n, int limit_ms, char* got,
                      size_t got_size, int64_t* ns);

#ifdef __cplusplus
}
#endif

#endif
