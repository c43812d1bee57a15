#include "PacketEngine.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// The dead front of the buffer is cut off only once it is this long and at least half of the
// buffer, so that appending and dropping stay linear however the text arrives.
constexpr size_t kCompactAt = 4096;
// Buffer memory beyond this is given back once the text in it is no longer needed.
constexpr size_t kKeepCapacity = 64 * 1024;

class CallbackScope {
public:
    explicit CallbackScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~CallbackScope() { m_flag = false; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    bool& m_flag;
};

} // namespace

size_t PacketEngine::AddWatcher(const PacketWatcherConfig& config, bool enabled) {
    Watcher w;
    w.config = config;
    w.start = TextPattern(config.StartString, config.IgnoreCase);
    w.end = TextPattern(config.EndString, config.IgnoreCase);
    w.enabled = enabled;
    m_watchers.push_back(std::move(w));
    if (enabled && m_open && !m_collecting && !m_delivering)
        Restart(m_watchers.back(), End());
    return m_watchers.size() - 1;
}

void PacketEngine::Configure(size_t watcher, const PacketWatcherConfig& config) {
    Watcher& w = m_watchers.at(watcher);
    w.config = config;
    w.start = TextPattern(config.StartString, config.IgnoreCase);
    w.end = TextPattern(config.EndString, config.IgnoreCase);
    w.scanValid = false;
    if (m_delivering)
        return; // everyone starts afresh when the delivery finishes
    if (m_collecting == watcher)
        StopCollecting();
    else if (w.phase == Phase::Waiting)
        Restart(w, End());
    Trim();
}

void PacketEngine::Remove(size_t watcher) {
    SetEnabled(watcher, false);
    m_watchers.at(watcher).removed = true;
}

void PacketEngine::SetEnabled(size_t watcher, bool enabled) {
    Watcher& w = m_watchers.at(watcher);
    if (w.removed)
        return;
    if (m_delivering) {
        // Every watcher is idle now; the end of the delivery restarts those that are on.
        if (watcher == m_deliveringIndex)
            m_keepOff = !enabled;
        w.enabled = enabled;
        return;
    }
    if (w.enabled == enabled)
        return;
    w.enabled = enabled;
    if (enabled) {
        // Otherwise it is held until the collecting watcher finishes, or idle until the port opens.
        if (m_open && !m_collecting)
            Restart(w, End());
    } else if (m_collecting == watcher) {
        StopCollecting();
    } else {
        DropProgress(w);
    }
    Trim();
}

void PacketEngine::ForgetProgress(bool open) {
    m_open = open;
    ++m_epoch;
    m_queued.clear();
    m_collecting.reset();
    for (Watcher& w : m_watchers) {
        DropProgress(w);
        w.scanValid = false;
    }
}

void PacketEngine::PortOpened() {
    ForgetProgress(true);
    if (m_delivering)
        return; // the delivery sees the new epoch and starts everyone afresh
    ClearBuffer();
    RestartAll(End());
}

void PacketEngine::PortClosed() {
    ForgetProgress(false);
    if (!m_delivering) // the handler may still be reading the packet's text
        ClearBuffer();
}

void PacketEngine::Feed(const char* data, size_t size, int64_t nowTicks) {
    if (m_inCallback) {
        if (m_open && size > 0) {
            m_queued.append(data, size);
            m_queuedNow = nowTicks;
        }
        return;
    }
    ProcessBatch(data, size, nowTicks);
    RunQueued();
}

void PacketEngine::Poll(int64_t nowTicks) {
    if (m_inCallback || !m_open)
        return;
    CheckTimeout(nowTicks);
    RunQueued();
}

std::optional<int64_t> PacketEngine::NextDeadline() const {
    if (!m_collecting)
        return std::nullopt;
    const Watcher& w = m_watchers[*m_collecting];
    if (w.config.TimeOut <= 0)
        return std::nullopt;
    if (w.config.TimeOut > std::numeric_limits<int64_t>::max() - w.startTick)
        return std::numeric_limits<int64_t>::max();
    return w.startTick + w.config.TimeOut;
}

bool PacketEngine::Usable(const Watcher& w) const {
    return w.enabled && !w.removed && !w.start.Empty() && !w.end.Empty();
}

void PacketEngine::ProcessBatch(const char* data, size_t size, int64_t now) {
    if (!m_open)
        return;
    CheckTimeout(now);
    if (!m_open) // closed by the time-out handler
        return;
    if (size > 0)
        m_buf.append(data, size);
    Offer(now);
    Trim();
}

void PacketEngine::RunQueued() {
    while (!m_queued.empty()) {
        std::string batch;
        batch.swap(m_queued);
        ProcessBatch(batch.data(), batch.size(), m_queuedNow);
    }
}

// Offers the text after each watcher's `next` to the watchers in list order until nothing more
// completes. A watcher that starts collecting takes the rest alone; after its delivery the rest
// goes round again from the top of the list.
void PacketEngine::Offer(int64_t now) {
    for (;;) {
        if (m_collecting) {
            const size_t index = *m_collecting;
            const uint64_t limit = PacketLimit(m_watchers[index]);
            if (const std::optional<uint64_t> packetEnd = ScanEnd(m_watchers[index], limit)) {
                if (!Deliver(index, *packetEnd))
                    return;
            } else if (limit < End()) {
                Abandon(index, limit);
            } else {
                return;
            }
            continue;
        }
        bool started = false;
        for (size_t i = 0; i < m_watchers.size() && !started; ++i) {
            Watcher& w = m_watchers[i];
            if (!Usable(w))
                continue;
            assert(w.phase == Phase::Waiting);
            if (const std::optional<uint64_t> startEnd = ScanStart(w)) {
                BeginCollecting(i, *startEnd, now);
                started = true;
            }
        }
        if (!started)
            return;
    }
}

// Steps `matched` through the text from `next` until the pattern completes (its end position)
// or the text ends. Only the text before `end` is examined.
std::optional<uint64_t> PacketEngine::Search(const TextPattern& p, uint64_t& next, size_t& matched,
                                             uint64_t end) const {
    size_t pos = static_cast<size_t>(next - m_base);
    const std::optional<size_t> found =
        p.Find(m_buf.data(), static_cast<size_t>(end - m_base), pos, matched);
    next = m_base + pos;
    if (!found)
        return std::nullopt;
    return m_base + *found;
}

std::optional<uint64_t> PacketEngine::ScanStart(Watcher& w) {
    return Search(w.start, w.next, w.matched, End());
}

std::optional<uint64_t> PacketEngine::ScanEnd(Watcher& w, uint64_t limit) {
    const std::optional<uint64_t> found = Search(w.end, w.next, w.matched, limit);
    if (found)
        w.matched = 0;
    return found;
}

// Where the collecting watcher's packet must have ended: the end of the text, or earlier.
uint64_t PacketEngine::PacketLimit(const Watcher& w) const {
    const size_t max = w.config.MaxPacketSize;
    if (max == 0 || max >= End() - w.packetStart)
        return End();
    return w.packetStart + max;
}

// The packet grew past its limit: its start string counts as a false start. The watcher stays
// on, and everyone starts afresh after the abandoned text.
void PacketEngine::Abandon(size_t index, uint64_t at) {
    m_watchers[index].phase = Phase::Idle;
    m_collecting.reset();
    m_keepFrom = at;
    RestartAll(at);
}

void PacketEngine::BeginCollecting(size_t index, uint64_t startEnd, int64_t now) {
    for (size_t j = 0; j < m_watchers.size(); ++j)
        if (j != index)
            DropProgress(m_watchers[j]);
    Watcher& w = m_watchers[index];
    w.phase = Phase::Collecting;
    w.scanValid = false;
    w.packetStart = startEnd - w.start.Size();
    w.bodyStart = startEnd;
    w.next = startEnd;
    w.matched = 0;
    w.startTick = now;
    m_collecting = index;
}

// Returns whether the rest of the batch is to be offered.
bool PacketEngine::Deliver(size_t index, uint64_t packetEnd) {
    Watcher& w = m_watchers[index];
    w.enabled = false;
    w.phase = Phase::Idle;
    m_collecting.reset();

    const bool include = w.config.IncludeStrings;
    const uint64_t from = include ? w.packetStart : w.bodyStart;
    const uint64_t to = include ? packetEnd : packetEnd - w.end.Size();
    const char* text = m_buf.data() + (from - m_base);
    const uint64_t epoch = m_epoch;

    m_deliveringIndex = index;
    m_keepOff = false;
    try {
        CallbackScope inCallback(m_inCallback);
        CallbackScope delivering(m_delivering);
        if (m_onDeliver)
            m_onDeliver(index, text, static_cast<size_t>(to - from));
    } catch (...) {
        if (FinishDelivery(index, packetEnd, epoch)) {
            ClearBuffer();
            RestartAll(End());
        }
        m_queued.clear();
        Trim();
        throw;
    }
    return FinishDelivery(index, packetEnd, epoch);
}

bool PacketEngine::FinishDelivery(size_t index, uint64_t packetEnd, uint64_t epoch) {
    Watcher& w = m_watchers[index];
    if (w.config.AutoEnable && !m_keepOff && !w.removed)
        w.enabled = true;
    if (epoch != m_epoch) { // the port closed (or reopened) during the handler
        ClearBuffer();
        if (m_open)
            RestartAll(End());
        return false;
    }
    m_keepFrom = packetEnd;
    RestartAll(packetEnd);
    return true;
}

void PacketEngine::CheckTimeout(int64_t now) {
    if (!m_collecting)
        return;
    const size_t index = *m_collecting;
    Watcher& w = m_watchers[index];
    if (w.config.TimeOut <= 0 || now - w.startTick <= w.config.TimeOut)
        return;
    w.enabled = false; // for good: AutoEnable covers deliveries only
    ClearBuffer();
    StopCollecting();
    if (m_onTimeout) {
        CallbackScope inCallback(m_inCallback);
        m_onTimeout(index);
    }
}

void PacketEngine::Restart(Watcher& w, uint64_t at) {
    if (w.scanValid && w.from <= at && at <= w.next) {
        w.matched = w.start.Shorten(w.matched, static_cast<size_t>(w.next - at));
    } else {
        w.matched = 0;
        w.next = at;
        w.scanValid = true;
    }
    w.from = at;
    w.phase = Phase::Waiting;
}

void PacketEngine::RestartAll(uint64_t at) {
    for (Watcher& w : m_watchers) {
        if (w.enabled && !w.removed)
            Restart(w, at);
        else
            DropProgress(w);
    }
}

void PacketEngine::DropProgress(Watcher& w) {
    if (w.phase == Phase::Collecting)
        w.scanValid = false;
    w.phase = Phase::Idle;
}

void PacketEngine::StopCollecting() {
    m_watchers[*m_collecting].phase = Phase::Idle;
    m_collecting.reset();
    if (m_open)
        RestartAll(End());
    Trim();
}

void PacketEngine::Trim() {
    if (m_delivering)
        return;
    uint64_t keep = End();
    for (const Watcher& w : m_watchers) {
        if (w.phase == Phase::Collecting)
            keep = std::min(keep, w.packetStart);
        else if (w.phase == Phase::Waiting && w.matched > 0)
            keep = std::min(keep, w.next - w.matched);
    }
    assert(keep >= m_keepFrom);
    m_keepFrom = keep;
    const auto dead = static_cast<size_t>(m_keepFrom - m_base);
    if (dead == m_buf.size()) {
        Release();
        m_base = m_keepFrom;
    } else if (dead >= kCompactAt && dead >= m_buf.size() / 2) {
        m_buf.erase(0, dead);
        m_base = m_keepFrom;
        if (m_buf.capacity() > kKeepCapacity && m_buf.capacity() / 4 > m_buf.size())
            m_buf.shrink_to_fit();
    }
}

void PacketEngine::ClearBuffer() {
    const uint64_t end = End();
    Release();
    m_base = end;
    m_keepFrom = end;
}

// Empties the buffer; the memory of a long packet or a flood goes back to the system.
void PacketEngine::Release() {
    if (m_buf.capacity() > kKeepCapacity)
        std::string().swap(m_buf);
    else
        m_buf.clear();
}
