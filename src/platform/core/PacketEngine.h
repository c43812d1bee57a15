#pragma once
// The packet watchers of one serial port, without Qt. Each watcher waits for its start string,
// then collects text up to its end string and hands the packet over.
//
// In:  PortOpened / PortClosed; Feed(batch of received bytes, now in ticks); Poll(now) for
//      time-outs; watchers added (list order = order of adding), configured, switched on/off.
// Out: the deliver callback (watcher, text, size), the text valid only during the call, and the
//      time-out callback (watcher); both called synchronously from Feed or Poll.
//
// Matching: each string is found at its first occurrence (a failed partial match is retried
// from the next character); with IgnoreCase the letters a..z count as A..Z, nothing else folds.
// A batch goes to the watchers in list order; the first to complete its start string collects
// alone, the others drop their progress and see no text until it delivers or times out. The end
// string is searched from the character after the start string. Delivery switches the watcher
// off, hands over the text (with or without both strings), drops everything up to the end
// string, switches it on again (AutoEnable), restarts every watcher that is on, and offers the
// rest of the batch again from its first character. A time-out switches the collecting watcher
// off for good and empties the buffer. Text is kept only from the earliest character that some
// watcher has progress on; with no progress anywhere nothing is kept.
//
// Re-entrancy: callbacks may switch watchers on and off, add or reconfigure them, or close the
// port. A watcher switched off during its own delivery stays off (AutoEnable does not override
// that). Feed during a callback is queued and processed after it; Poll during a callback is
// ignored. If the deliver callback throws, the delivery is finished as usual, the rest of the
// batch and anything queued are dropped, and the exception propagates.
//
// Size limit: with MaxPacketSize N > 0, a packet whose end string is not complete within the N
// characters from its start string's first character is abandoned as a false start: the
// watcher stays on, its text is dropped, and every watcher that is on starts afresh at the
// character after those N (the rest of the batch is offered again), as after a delivery but
// with nothing delivered. Where the reads end does not change the outcome.
//
// Edge cases: an empty start or end string never matches; TimeOut <= 0 never times out; a
// time-out fires once now > start tick + TimeOut, so never early and at most a tick late; data
// fed while the port is closed is ignored.

#include "TextPattern.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The limit the program's reply watchers use: no reply an instrument sends comes near it.
constexpr size_t kReplyPacketLimit = 64 * 1024;

struct PacketWatcherConfig {
    std::string StartString;
    std::string EndString;
    bool IgnoreCase = false;
    bool IncludeStrings = true;
    int64_t TimeOut = 0; // ticks
    bool AutoEnable = true;
    size_t MaxPacketSize = 0; // characters, start string to end string inclusive; 0: no limit
};

class PacketEngine {
public:
    using DeliverFn = std::function<void(size_t watcher, const char* data, size_t size)>;
    using TimeoutFn = std::function<void(size_t watcher)>;

    void SetOnDeliver(DeliverFn fn) { m_onDeliver = std::move(fn); }
    void SetOnTimeout(TimeoutFn fn) { m_onTimeout = std::move(fn); }

    size_t AddWatcher(const PacketWatcherConfig& config, bool enabled);
    // Takes new settings; the watcher loses its progress (and its packet, if collecting).
    void Configure(size_t watcher, const PacketWatcherConfig& config);
    // Off for good; the index stays taken so that the others keep theirs.
    void Remove(size_t watcher);
    void SetEnabled(size_t watcher, bool enabled);
    bool Enabled(size_t watcher) const { return m_watchers.at(watcher).enabled; }
    size_t Count() const { return m_watchers.size(); }

    void PortOpened();
    void PortClosed();
    bool IsOpen() const { return m_open; }

    void Feed(const char* data, size_t size, int64_t nowTicks);
    void Poll(int64_t nowTicks);
    std::optional<int64_t> NextDeadline() const;

    std::optional<size_t> Collecting() const { return m_collecting; }
    size_t BufferedBytes() const { return static_cast<size_t>(End() - m_keepFrom); }

private:
    enum class Phase { Idle, Waiting, Collecting };

    struct Watcher {
        PacketWatcherConfig config;
        TextPattern start;
        TextPattern end;
        bool enabled = false;
        bool removed = false;
        Phase phase = Phase::Idle;
        // Waiting: the start string's search began afresh at `from` and has examined the text
        // up to `next` with `matched` characters matching at the end. While `scanValid` this
        // stays true after the watcher drops its progress, so a restart within that stretch
        // need not examine it again. Collecting: `matched` counts end-string characters.
        uint64_t from = 0;
        uint64_t next = 0;
        size_t matched = 0;
        bool scanValid = false;
        uint64_t packetStart = 0;
        uint64_t bodyStart = 0;
        int64_t startTick = 0;
    };

    uint64_t End() const { return m_base + m_buf.size(); }
    bool Usable(const Watcher& w) const;
    void ProcessBatch(const char* data, size_t size, int64_t now);
    void RunQueued();
    void Offer(int64_t now);
    std::optional<uint64_t> Search(const TextPattern& p, uint64_t& next, size_t& matched,
                                   uint64_t end) const;
    std::optional<uint64_t> ScanStart(Watcher& w);
    std::optional<uint64_t> ScanEnd(Watcher& w, uint64_t limit);
    uint64_t PacketLimit(const Watcher& w) const;
    void Abandon(size_t index, uint64_t at);
    void BeginCollecting(size_t index, uint64_t startEnd, int64_t now);
    bool Deliver(size_t index, uint64_t packetEnd);
    bool FinishDelivery(size_t index, uint64_t packetEnd, uint64_t epoch);
    void CheckTimeout(int64_t now);
    void Restart(Watcher& w, uint64_t at);
    void RestartAll(uint64_t at);
    void DropProgress(Watcher& w);
    // Opening or closing the port: every watcher starts afresh, queued text is dropped.
    void ForgetProgress(bool open);
    void StopCollecting();
    void Trim();
    void ClearBuffer();
    void Release();

    std::vector<Watcher> m_watchers;
    bool m_open = false;
    std::optional<size_t> m_collecting;

    std::string m_buf; // m_buf[k] is stream position m_base + k
    uint64_t m_base = 0;
    uint64_t m_keepFrom = 0; // text before this position is no longer needed

    DeliverFn m_onDeliver;
    TimeoutFn m_onTimeout;
    bool m_inCallback = false;
    bool m_delivering = false;
    size_t m_deliveringIndex = 0;
    bool m_keepOff = false; // the delivering watcher was switched off by its own handler
    uint64_t m_epoch = 0;   // changes when the port opens or closes
    std::string m_queued;   // fed during a callback
    int64_t m_queuedNow = 0;
};
