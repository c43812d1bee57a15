#pragma once
// LineWatch: calls `ready` on the user-interface thread, while enabled, whenever a serial line
// may be read (or written) again; the caller then reads (writes) until the line would block.
// It starts enabled. The handle is the line's ReadEvent() for reading, its NativeHandle() for
// writing. POSIX: a notifier on the descriptor, level-triggered. Windows: reading waits on the
// event of the line's pending read (signalled until the next read); writing, needed only while
// the driver's queue is full, is a 10 ms poll.

#include <cstdint>
#include <functional>
#include <memory>

class LineWatch {
public:
    enum class Direction { Read, Write };

    LineWatch(std::intptr_t handle, Direction direction, std::function<void()> ready);
    ~LineWatch();
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;

    void SetEnabled(bool enabled);
    bool IsEnabled() const;

private:
    struct Source;
    std::unique_ptr<Source> m_source;
};
