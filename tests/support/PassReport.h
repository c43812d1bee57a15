#pragma once
// The pass report as the program's pass watcher finds it in what the instrument sent before a
// prompt: "compass performance not evaluated" in any ASCII letter case, with a period somewhere
// after it. The window tests and the simulator's tests hold their programs to this one rule.
//
//   "Compass performance not evaluated."            true
//   "COMPASS PERFORMANCE NOT EVALUATED, see log."   true
//   "compass performance not evaluated"             false (no period yet)
//   ". compass performance not evaluated"           false (the period comes before)

#include "Ascii.h"

#include <string>
#include <string_view>

inline bool HasPassReport(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = AsciiLower(c);
    const size_t at = lower.find("compass performance not evaluated");
    return at != std::string::npos && lower.find('.', at) != std::string::npos;
}
