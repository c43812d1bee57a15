/*
 * Keeps every character fed while the port is open in one growing text and describes all state as
 * offsets into it, so nothing shifts when a packet is consumed. The model is either searching,
 * when each usable watcher looks for its start string from its own offset, or collecting for a
 * single watcher, which shuts out the others. Feed switches between the two until the text yields
 * nothing more. Time comes only from the caller's `now`, in the same unit as TimeOut.
 */
#pragma once
// The packet watchers' rules written out directly, for checking PacketEngine against them:
// each watcher searches the whole text anew from where it last started afresh. Slow (the text
// is kept whole), and obviously what the rules say. Shared by the engine's tests and its fuzzer.
//
//   Opened / Closed / SetEnabled(i, on)   as the engine's PortOpened / PortClosed / SetEnabled
//   Feed(chunk, now) / Poll(now)          as the engine's Feed / Poll
//   events                                every delivery and time-out, in order
//   Needed()                              how much text the engine may keep (BufferedBytes)
// A packet longer than its watcher's MaxPacketSize is dropped at that size, as a false start.

#include "PacketEngine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace packet_model {

struct Event {
    enum Kind { Packet, Timeout } kind;
    size_t watcher;
    std::string text;
    bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
    if (e.kind == Event::Timeout)
        return os << "timeout(" << e.watcher << ")";
    os << "packet(" << e.watcher << ", \"";
    // Long packets are cut to 80 characters, and the full size is added so that two with the same
    // beginning can still be told apart.
    if (e.text.size() > 80)
        return os << e.text.substr(0, 80) << "...\" " << e.text.size() << " bytes)";
    return os << e.text << "\")";
}

inline Event P(size_t watcher, std::string text) {
    return {Event::Packet, watcher, std::move(text)};
}
inline Event T(size_t watcher) {
    return {Event::Timeout, watcher, {}};
}

class Model {
public:
    // Every watcher starts enabled, and its position in `configs` is the number that events and
    // SetEnabled use.
    explicit Model(std::vector<PacketWatcherConfig> configs) {
        for (PacketWatcherConfig& c : configs)
            m_watchers.push_back({std::move(c), true, 0});
    }

    void Opened() {
        m_open = true;
        m_collecting.reset();
        // Text from before the opening stays stored but can no longer match, because every search
        // now begins at its end.
        RestartAll(m_text.size());
    }
    void Closed() {
        m_open = false;
        m_collecting.reset();
    }
    void SetEnabled(size_t i, bool on) {
        W& w = m_watchers[i];
        if (w.enabled == on)
            return;
        w.enabled = on;
        // What arrived while the watcher was off is not searched; its start string must lie wholly
        // after this point.
        if (on)
            w.afresh = m_text.size();
        else if (m_collecting == i) {
            // The partial packet is dropped, and the other watchers do not get to search its text
            // either.
            m_collecting.reset();
            RestartAll(m_text.size());
        }
    }
    void Feed(const std::string& chunk, int64_t now) {
        if (!m_open)
            return;
        // The time-out is judged before the new text counts, so an end string that comes too late
        // cannot complete the packet. The late chunk is then searched for start strings.
        Poll(now);
        m_text += chunk;
        for (;;) {
            if (m_collecting) {
                const size_t i = *m_collecting;
                W& w = m_watchers[i];
                // The search begins behind the start string, so when both strings are "$" the
                // opening one is not taken for the end.
                const auto at = Find(w.config.EndString, w.config.IgnoreCase, m_body);
                const size_t max = w.config.MaxPacketSize;
                // The limit counts both strings, even if they are not delivered. With m_start 5
                // and MaxPacketSize 10 the end string must finish by offset 15; the 16th character
                // of text drops the packet, and searching resumes at 15.
                if (max > 0 && (!at || *at + w.config.EndString.size() > m_start + max)) {
                    if (m_text.size() <= m_start + max)
                        return;
                    // Too long without its end: a false start, dropped; everyone afresh after it.
                    m_collecting.reset();
                    RestartAll(m_start + max);
                    continue;
                }
                if (!at)
                    return;
                const size_t packetEnd = *at + w.config.EndString.size();
                events.push_back(P(i, w.config.IncludeStrings
                                          ? m_text.substr(m_start, packetEnd - m_start)
                                          : m_text.substr(m_body, *at - m_body)));
                // Without AutoEnable a watcher delivers one packet and then stays off until
                // SetEnabled turns it on.
                w.enabled = w.config.AutoEnable;
                m_collecting.reset();
                RestartAll(packetEnd);
                continue;
            }
            // The lowest-numbered watcher with a match wins, not the earliest match: with start
            // strings "B" and "A", the chunk "AB" goes to watcher 0 at offset 1.
            for (size_t i = 0; i < m_watchers.size() && !m_collecting; ++i) {
                W& w = m_watchers[i];
                if (!Usable(w))
                    continue;
                if (const auto at = Find(w.config.StartString, w.config.IgnoreCase, w.afresh)) {
                    m_collecting = i;
                    m_start = *at;
                    m_body = *at + w.config.StartString.size();
                    m_startTick = now;
                }
            }
            if (!m_collecting)
                return;
        }
    }
    void Poll(int64_t now) {
        if (!m_open || !m_collecting)
            return;
        W& w = m_watchers[*m_collecting];
        // The deadline itself is still in time: started at 100 with TimeOut 50, 150 passes and 151
        // times out. Zero or less means no limit.
        if (w.config.TimeOut <= 0 || now <= m_startTick + w.config.TimeOut)
            return;
        // A time-out turns the watcher off whatever AutoEnable says.
        w.enabled = false;
        events.push_back(T(*m_collecting));
        m_collecting.reset();
        RestartAll(m_text.size());
    }

    size_t Needed() const {
        if (!m_open)
            return 0;
        size_t keep = m_text.size();
        if (m_collecting) {
            keep = m_start;
        } else {
            for (const W& w : m_watchers) {
                if (!Usable(w))
                    continue;
                const std::string& s = w.config.StartString;
                // Looks for the longest tail of the text that could be the beginning of a start
                // string. For "$GP" and a text ending in "x$G", "x$G" fails and "$G" fits, so 2
                // characters are needed.
                for (size_t p =
                         std::max(w.afresh, m_text.size() - std::min(m_text.size(), s.size()));
                     p < m_text.size(); ++p) {
                    if (Equal(m_text.substr(p), s.substr(0, m_text.size() - p),
                              w.config.IgnoreCase)) {
                        keep = std::min(keep, p);
                        break;
                    }
                }
            }
        }
        return m_text.size() - keep;
    }
    bool Enabled(size_t i) const { return m_watchers[i].enabled; }
    std::optional<size_t> Collecting() const { return m_collecting; }
    std::optional<int64_t> Deadline() const {
        if (!m_collecting || m_watchers[*m_collecting].config.TimeOut <= 0)
            return std::nullopt;
        return m_startTick + m_watchers[*m_collecting].config.TimeOut;
    }

    std::vector<Event> events;

private:
    struct W {
        PacketWatcherConfig config;
        bool enabled;
        // Offset in m_text where this watcher's next search for its start string begins.
        size_t afresh;
    };

    // Only ASCII letters are folded, so the result does not depend on the locale.
    static char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
    static bool Equal(std::string_view a, std::string_view b, bool ignoreCase) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (ignoreCase ? Upper(a[i]) != Upper(b[i]) : a[i] != b[i])
                return false;
        return true;
    }
    static bool Usable(const W& w) {
        // An empty string would match at any position, so a watcher lacking either string takes no
        // part.
        return w.enabled && !w.config.StartString.empty() && !w.config.EndString.empty();
    }
    std::optional<size_t> Find(const std::string& s, bool ignoreCase, size_t from) const {
        for (size_t p = from; p + s.size() <= m_text.size(); ++p)
            if (Equal(std::string_view(m_text).substr(p, s.size()), s, ignoreCase))
                return p;
        return std::nullopt;
    }
    void RestartAll(size_t at) {
        for (W& w : m_watchers)
            w.afresh = at;
    }

    std::vector<W> m_watchers;
    std::string m_text;
    bool m_open = false;
    // Index of the collecting watcher; m_start, m_body and m_startTick mean something only while
    // it is set.
    std::optional<size_t> m_collecting;
    size_t m_start = 0;
    size_t m_body = 0;
    int64_t m_startTick = 0;
};

} // namespace packet_model
