#pragma once
// AnswerWait: whether the instrument's answer to a command is due, and the work put off until it
// has settled. Without Qt and without a device: its owner (the port) tells it what happened and
// when, and keeps one alarm at SettlesAt().
//
// In:  Sent(now) a command went out; Arrived(now) bytes came from the line; Settle(now) the
//      owner's alarm has run; End() the line closed, so no answer will come.
// Out: Due(); SettlesAt(): when the owner is to call Settle, while due; the work put off through
//      an AfterAnswer runs when the wait ends, in the order first put off.
//
// Rules:
//   - due from a Sent until the line has been quiet for kQuiet after the last Sent or Arrived,
//     and never longer than kLongest after the Sent that began the wait (a steady stream would
//     otherwise keep it due for good);
//   - Settle before SettlesAt() changes nothing (an alarm that ran early, or was left over);
//   - AfterAnswer::Run(work) runs `work` at once while nothing is due or no wait is followed;
//     while due it keeps `work` for the end of the wait, the latest in place of an earlier one
//     (the work reads the latest value when it runs) but in its first place in the order;
//   - an AfterAnswer destroyed meanwhile drops its work; a wait destroyed first lets its
//     followers go, so neither side has anything to remember in a destructor.
//
//   state               event               afterwards
//   not due             Sent(t)             due since t, SettlesAt t + kQuiet
//   due since s         Sent(t), Arrived(t) due, SettlesAt min(t + kQuiet, s + kLongest)
//   not due             Arrived(t)          not due
//   due, at SettlesAt a Settle(t), t >= a   not due; the kept work runs
//   due, at SettlesAt a Settle(t), t < a    unchanged
//   due                 End()               not due; the kept work runs

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class AfterAnswer;

class AnswerWait {
public:
    static constexpr std::chrono::milliseconds kQuiet{2};
    static constexpr std::chrono::milliseconds kLongest{100};

    AnswerWait() = default;
    ~AnswerWait();
    AnswerWait(const AnswerWait&) = delete;
    AnswerWait& operator=(const AnswerWait&) = delete;

    void Sent(std::chrono::milliseconds now);
    void Arrived(std::chrono::milliseconds now);
    // True when this call ended the wait.
    bool Settle(std::chrono::milliseconds now);
    void End();

    bool Due() const { return m_due; }
    std::optional<std::chrono::milliseconds> SettlesAt() const;

private:
    friend class AfterAnswer;
    void Join(AfterAnswer* follower);
    void Leave(AfterAnswer* follower);
    void Keep(AfterAnswer* follower);

    bool m_due = false;
    std::chrono::milliseconds m_since{0};
    std::chrono::milliseconds m_last{0};
    std::vector<AfterAnswer*> m_followers;
    std::vector<AfterAnswer*> m_kept;    // in the order first put off
    std::vector<AfterAnswer*> m_running; // taken out by the running End; null once gone
};

// One piece of work that waits for the answer: a label's shown text, the status bar's, the
// window's title, the panel's screen. Held by whoever does the work.
class AfterAnswer {
public:
    AfterAnswer() = default;
    ~AfterAnswer();
    AfterAnswer(const AfterAnswer&) = delete;
    AfterAnswer& operator=(const AfterAnswer&) = delete;

    // Which wait to follow (nullptr: none, work runs at once). Work kept by the old one runs now.
    void Follow(AnswerWait* wait);
    const AnswerWait* Followed() const { return m_wait; }
    void Run(std::function<void()> work);
    bool Waiting() const { return static_cast<bool>(m_work); }

private:
    friend class AnswerWait;
    AnswerWait* m_wait = nullptr;
    std::function<void()> m_work;
};
