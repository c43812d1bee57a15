#pragma once
// LineWatch: calls `ready` on the user-interface thread, while enabled, whenever a serial line
// may be read (or written) again; the caller then reads (writes) until the line would block.
// It starts enabled. POSIX: a notifier on the line's descriptor, level-triggered. Windows: a
// 10 ms poll, since what a comm handle signals differs from driver to driver.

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
