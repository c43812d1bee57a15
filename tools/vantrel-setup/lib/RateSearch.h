#pragma once
// The search for the rate an instrument runs at, without a device (RateProbe.h gives it one).
// For each rate in turn the line is set to it, what was waiting is dropped, the instrument is
// woken and listened to; the first rate at which a clean prompt comes is the instrument's. A
// receiver at another rate makes garbage of the instrument's bytes, so at a wrong rate bytes
// come but no clean prompt.
//
//   CleanPrompt(heard)   a ">" after printable text: every byte before the first ">" is printable
//                        ASCII, a space, CR, LF or TAB, and one at least is printable and no space
//                          "\r\nBREAK received, ADCP awake.\r\n>"  yes
//                          ">", "\r\n>"                           no   (no text before it)
//                          "\x80\xf8\0>"                          no   (garbage before it)
//                          "abc"                                  no   (no prompt)
//   HeardText(heard)     what came, for a person: "nothing"; else its first 60 bytes escaped as
//                        vantrel-setup shows stored text (\r, \n, \xNN), then "... (N bytes)"
//                        when more came
//   Listen(line, clock, timing)
//                        reads until a clean prompt has come, or `quiet` has passed without a
//                        byte once some came, or `window` has passed; keeps at most kKeep bytes
//   FindRate(line, clock, rates, timing, tell)
//                        tries each rate: SetRate (a rate the adapter refuses is told and passed
//                        over), Drain, Wake, Listen; tells each try as it ends; stops at the
//                        first clean prompt. A silent line takes rates x (wake + window), and
//                        kTiming keeps that under 30 s for the eight rates.

#include "Clock.h"

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class ProbeLine {
public:
    virtual ~ProbeLine() = default;
    virtual bool SetRate(int baud) = 0;
    virtual void Drain() = 0; // what the line holds now is dropped
    virtual void Wake() = 0;  // as the settings say: a break, or "=====\r"
    // What comes within `wait` (returning once something came); "" when nothing did.
    virtual std::string ReadFor(std::chrono::milliseconds wait) = 0;
};

struct ListenTiming {
    std::chrono::milliseconds window; // the longest one rate is listened to
    std::chrono::milliseconds quiet;  // a pause after bytes that ends the listening
};
// A banner and its prompt take about 1.5 s at 1200 baud; an instrument starts to answer a
// wake-up within a second.
inline constexpr ListenTiming kTiming{std::chrono::milliseconds(3000),
                                      std::chrono::milliseconds(700)};

struct RateTry {
    int rate = 0;
    bool taken = true; // the adapter took the rate
    std::string heard;
    bool prompt = false;
};

inline constexpr size_t kKeep = 4096;

bool CleanPrompt(std::string_view heard);
std::string HeardText(std::string_view heard);
std::string Listen(ProbeLine& line, const Clock& clock, const ListenTiming& timing);
std::optional<int> FindRate(ProbeLine& line, const Clock& clock, std::span<const int> rates,
                            const ListenTiming& timing,
                            const std::function<void(const RateTry&)>& tell);
