#pragma once
// A consumer of the bytes a serial port receives (the packet watchers, the terminal panel).
// The port calls its readers on the user-interface thread, in registration order, with the
// received bytes in arrival order; the bytes before a data trigger arrive before the trigger's
// event, the trigger's own bytes after it.

#include <cstddef>

class PortReader {
public:
    virtual ~PortReader() = default;
    virtual void PortOpened() {}
    virtual void PortClosed() {}
    virtual void PortData(const char* data, size_t size) = 0;
    // Ahead of their hand-over: every byte this reader will be handed, in the read that brought
    // it, whatever holds the hand-over meanwhile (a handler's box). At registration PortJoined,
    // then the bytes not handed over yet; later each read. A reader that must keep every byte at
    // once (the capture) takes them here; PortData hands the same bytes over again, in order.
    virtual void PortJoined() {}
    virtual void PortReceived(const char* /*data*/, size_t /*size*/) {}
    // The port has just sent bytes: the instrument is busy with them for a while.
    virtual void PortSent() {}
};
