/*
 * Holds work back while an answer is due and lets it go in one pass. Sent and Arrived only record
 * times, from which SettlesAt derives the deadline on demand. The wait and its followers point at
 * each other without ownership, so each side's destructor clears the other's pointers.
 */
#include "AnswerWait.h"

#include <algorithm>
#include <utility>

AnswerWait::~AnswerWait() {
    for (AfterAnswer* follower : m_followers) {
        follower->m_wait = nullptr;
        follower->m_work = nullptr;
    }
}

void AnswerWait::Sent(std::chrono::milliseconds now) {
    if (!m_due) {
        m_due = true;
        m_since = now;
    }
    m_last = now;
}

void AnswerWait::Arrived(std::chrono::milliseconds now) {
    if (m_due)
        m_last = std::max(m_last, now);
}

std::optional<std::chrono::milliseconds> AnswerWait::SettlesAt() const {
    if (!m_due)
        return std::nullopt;
    // A send at 0 with bytes at 50 settles at min(52, 100) = 52; bytes at 99 give min(101, 100) =
    // 100.
    return std::min(m_last + kQuiet, m_since + kLongest);
}

bool AnswerWait::Settle(std::chrono::milliseconds now) {
    if (!m_due || now < *SettlesAt())
        return false;
    End();
    return true;
}

void AnswerWait::End() {
    if (!m_due)
        return;
    m_due = false;
    // Work that puts off more (a send inside it) waits for the next end, not this one.
    std::vector<AfterAnswer*> running;
    running.swap(m_kept);
    const size_t base = m_running.size();
    m_running.insert(m_running.end(), running.begin(), running.end());
    // Indexed, with the size read afresh: a nested End may grow m_running, and Leave nulls the
    // entries of followers destroyed by earlier work.
    for (size_t i = base; i < m_running.size(); ++i) {
        AfterAnswer* work = m_running[i];
        if (!work || !work->m_work)
            continue;
        // Emptied before the call, so the callback can put off new work under the same follower
        // without losing it afterwards.
        std::function<void()> run = std::move(work->m_work);
        work->m_work = nullptr;
        run();
    }
    m_running.resize(base);
}

void AnswerWait::Join(AfterAnswer* follower) {
    m_followers.push_back(follower);
}

void AnswerWait::Keep(AfterAnswer* work) {
    if (std::find(m_kept.begin(), m_kept.end(), work) == m_kept.end())
        m_kept.push_back(work);
}

void AnswerWait::Leave(AfterAnswer* work) {
    m_followers.erase(std::remove(m_followers.begin(), m_followers.end(), work), m_followers.end());
    m_kept.erase(std::remove(m_kept.begin(), m_kept.end(), work), m_kept.end());
    // Nulled, not erased, to keep the indexes of a running End right.
    std::replace(m_running.begin(), m_running.end(), work, static_cast<AfterAnswer*>(nullptr));
}

AfterAnswer::~AfterAnswer() {
    if (m_wait)
        m_wait->Leave(this);
}

void AfterAnswer::Follow(AnswerWait* wait) {
    if (wait == m_wait)
        return;
    if (m_wait)
        m_wait->Leave(this);
    m_wait = wait;
    if (m_wait)
        m_wait->Join(this);
    // Goes through Run again, so it is kept once more if the new wait is due.
    if (m_work) {
        std::function<void()> work = std::move(m_work);
        m_work = nullptr;
        Run(std::move(work));
    }
}

void AfterAnswer::Run(std::function<void()> work) {
    if (!m_wait || !m_wait->Due()) {
        m_work = nullptr;
        work();
        return;
    }
    m_work = std::move(work);
    m_wait->Keep(this);
}
