#pragma once
// TApdDataPacket: a packet watcher on a serial port. It waits for StartString, collects the
// text up to EndString and hands the packet to OnPacket (location and size, valid only during
// the call), then to OnStringPacket (a copy), each only if assigned.
//
// Settings are plain members, taken when the watcher is attached (SetComPort) and each time it
// is switched on from off (SetEnabled(true)); set them before either.
// The watchers of one port share one PacketEngine (see PacketEngine.h for the matching rules),
// in the order in which they were attached; they read the port's bytes at the place among the
// port's readers where the first of them was attached.
// Handlers run through GuardedCall with the port held, so nothing is delivered to anyone until
// they return, a message box included; an exception ends the handler, not the watcher.
// MaxPacketSize bounds what a watcher collects (see PacketEngine.h): no reply an instrument
// sends is near 64 KiB, so a packet that grows past it without its end string is a false start,
// not a reason to hold the text without limit.
// A watcher reads as off while its own handler runs (it is switched on again afterwards, unless
// the handler switched it off) and for good after a time-out.
// Time-outs use one alarm of the port's scheduler, armed for the next deadline on its clock;
// CheckTimeouts() checks at once, for tests that step a ManualClock alone.

#include "PacketEngine.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>

class TApdComPort;
class TApdDataPacket;
class PacketDispatcher;

using TPacketNotifyEvent = std::function<void(TApdDataPacket* Sender, const char* Data, int Size)>;
using TStringPacketNotifyEvent =
    std::function<void(TApdDataPacket* Sender, const std::string& Data)>;

class TApdDataPacket : public QObject {
    Q_OBJECT
public:
    explicit TApdDataPacket(QObject* owner = nullptr);
    ~TApdDataPacket() override;

    std::string StartString;
    std::string EndString;
    bool IgnoreCase = true;
    bool IncludeStrings = true;
    int TimeOut = 2184; // ticks of 55 ms; 0: none
    bool AutoEnable = true;
    size_t MaxPacketSize = kReplyPacketLimit; // 0: no limit
    TPacketNotifyEvent OnPacket;
    TStringPacketNotifyEvent OnStringPacket;
    std::function<void(QObject* Sender)> OnTimeout;

    void SetComPort(TApdComPort* port);
    TApdComPort* ComPort() const { return m_port; }
    void SetEnabled(bool enabled);
    bool Enabled() const;

    void CheckTimeouts();

private:
    friend class PacketDispatcher;
    PacketWatcherConfig Config() const;

    QPointer<TApdComPort> m_port;
    QPointer<PacketDispatcher> m_dispatcher;
    size_t m_index = 0;
    bool m_enabled = false; // while not attached
};
