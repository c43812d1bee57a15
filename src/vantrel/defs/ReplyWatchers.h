#pragma once
// The four reply watchers of a compass run: their settings, in the order in which they are
// attached to the port and offered received text. One table for the window, which builds its
// data-packet components from it, and for the capture-file report, which runs the same settings
// through PacketEngine over a saved capture.
//
//   watcher   start string                         end string             case  strings  ticks
//   Pass      "Compass performance not evaluated"  "."                    any   with     218400
//   Fail      "Total error:"                       "<<"                   any   without   21840
//   Serial    "Instrument S/N:  "                  "       Frequency:"    any   without    2184
//   DateTime  "TS = "                              "-"                    exact without   21840
// Each gives up a packet longer than 64 KiB that has not ended (maxPacketSize).

#include "PacketEngine.h"

#include <array>
#include <cstddef>
#include <string_view>

enum class ReplyWatcher : size_t { Pass, Fail, Serial, DateTime };

struct ReplyWatcherSettings {
    ReplyWatcher watcher;
    std::string_view startString;
    std::string_view endString;
    bool ignoreCase;
    bool includeStrings;
    int timeOut; // ticks of 55 ms
    // No reply is near this long: a packet that grows past it without its end string is a false
    // start, in the window and in a capture file alike.
    size_t maxPacketSize = 64 * 1024;

    PacketWatcherConfig Config() const {
        return {std::string(startString),
                std::string(endString),
                ignoreCase,
                includeStrings,
                timeOut,
                true,
                maxPacketSize};
    }
};

// clang-format off
inline constexpr std::array<ReplyWatcherSettings, 4> kReplyWatchers{{
    {ReplyWatcher::Pass,     "Compass performance not evaluated", ".",                 true,  true,  218400},
    {ReplyWatcher::Fail,     "Total error:",                      "<<",                true,  false, 21840},
    {ReplyWatcher::Serial,   "Instrument S/N:  ",                 "       Frequency:", true,  false, 2184},
    {ReplyWatcher::DateTime, "TS = ",                             "-",                 false, false, 21840},
}};
// clang-format on

// A watcher's place in the list is its ReplyWatcher value.
static_assert([] {
    for (size_t i = 0; i < kReplyWatchers.size(); ++i)
        if (static_cast<size_t>(kReplyWatchers[i].watcher) != i)
            return false;
    return true;
}());
