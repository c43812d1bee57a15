#pragma once
// Releases output bytes at a serial line's real rate: 10 bit times a byte (start bit, 8 data bits,
// stop bit) at the given baud rate. Time is an input (microseconds on any monotonic origin).
// The line may lag "now" by a small slack, so that a caller woken a little late may send the bytes
// it missed in one write; over any stretch the rate never exceeds baud/10 bytes a second by more
// than that slack. Baud 0 means no pacing: every byte may go at once.

#include <chrono>
#include <cstddef>

class Pacer {
public:
    using Us = std::chrono::microseconds;
    static constexpr Us kSlack{2000};

    explicit Pacer(int baud);

    // How many bytes may be written at `now`; 0 while the line is still busy.
    std::size_t Allowance(Us now) const;
    void Sent(std::size_t count, Us now);
    // The earliest moment at which Allowance() is at least 1 (`now` if it already is).
    Us NextSlot(Us now) const;
    Us ByteTime() const { return m_byteTime; }

private:
    Us LineFree(Us now) const;

    Us m_byteTime{0};
    Us m_lineFree{0};
    bool m_started = false;
};
