#pragma once
// Wake-ups at a time: the seam through which timers are armed, so that tests step a clock
// instead of waiting. The program runs on Qt's timers (QtScheduler); tests use ManualScheduler.
//
// In:  NewAlarm(callback); Start(after) arms it once (arming again replaces the due time),
//      Stop() disarms it.
// Out: the callback, once per arming, when the scheduler's clock reaches the due time.
//
// ManualScheduler::Advance(by) moves its clock forward in steps, to each due time in turn, and
// fires the alarms due there, in the order they fall due (those armed earlier first on a tie);
// an alarm armed by a callback within the span fires within it too. A callback may start or
// stop any alarm, destroy its own alarm, or call Advance again (a nested event loop does).

#include "Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Scheduler {
public:
    class Alarm {
    public:
        virtual ~Alarm() = default;
        virtual void Start(std::chrono::milliseconds after) = 0;
        virtual void Stop() = 0;
        virtual bool Active() const = 0;
        // Time left before it fires; zero when it is not armed.
        virtual std::chrono::milliseconds Remaining() const = 0;
    };

    virtual ~Scheduler() = default;
    virtual const Clock& GetClock() const = 0;
    virtual std::unique_ptr<Alarm> NewAlarm(std::function<void()> fire) = 0;
};

class ManualScheduler final : public Scheduler {
public:
    ManualScheduler();
    ~ManualScheduler() override;

    const Clock& GetClock() const override { return m_clock; }
    ManualClock& GetManualClock() { return m_clock; }
    std::unique_ptr<Alarm> NewAlarm(std::function<void()> fire) override;

    void Advance(std::chrono::milliseconds by);
    // When the next alarm falls due, if one is armed.
    std::optional<std::chrono::milliseconds> NextDue() const;

private:
    class ManualAlarm;
    struct Entry {
        ManualAlarm* alarm;
        std::chrono::milliseconds due;
        uint64_t order;
    };

    void Arm(ManualAlarm* alarm, std::chrono::milliseconds due);
    void Disarm(ManualAlarm* alarm);
    const Entry* Find(const ManualAlarm* alarm) const;

    ManualClock m_clock;
    std::vector<Entry> m_armed;
    uint64_t m_nextOrder = 0;
};
