#pragma once
// Time as an input. Components take a Clock so that tests can step time instead of waiting.
// Ticks are the serial components' unit: 55 ms, on a clock that advances in whole ticks.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::milliseconds Now() const = 0; // monotonic, arbitrary origin
    // Blocks the calling thread until Now() >= when; a manual clock passes the time at once.
    virtual void WaitUntil(std::chrono::milliseconds when) const = 0;

    int64_t Ticks() const { return Now().count() / kTickMs; }
    static constexpr int64_t kTickMs = 55;
};

class SteadyClock final : public Clock {
public:
    std::chrono::milliseconds Now() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    void WaitUntil(std::chrono::milliseconds when) const override {
        for (auto now = Now(); now < when; now = Now())
            std::this_thread::sleep_for(when - now);
    }
    static const SteadyClock& Instance() {
        static const SteadyClock clock;
        return clock;
    }
};

class ManualClock final : public Clock {
public:
    std::chrono::milliseconds Now() const override { return m_now; }
    void WaitUntil(std::chrono::milliseconds when) const override { m_now = std::max(m_now, when); }
    void Advance(std::chrono::milliseconds by) { m_now += by; }
    void Set(std::chrono::milliseconds to) { m_now = to; }

private:
    mutable std::chrono::milliseconds m_now{1'000'000};
};
