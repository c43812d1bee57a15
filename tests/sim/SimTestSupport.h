/*
 * Gives tests one fixed instrument setup to copy and change per case, and counts how often a text
 * occurs, lowering both sides first where letter case must not matter.
 */
#pragma once
// Helpers shared by the simulator's tests: a fixed configuration and text counting.

#include "Instrument.h"
#include "SimOptions.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <string_view>

inline InstrumentConfig TestConfig() {
    InstrumentConfig config;
    config.serial = "4321";
    config.clock = *ParseClock("25/03/14,10:20:30");
    config.totalError = 1.2;
    config.rotation = std::chrono::milliseconds{10'000};
    return config;
}

inline int Count(std::string_view text, std::string_view what) {
    int n = 0;
    // `what` must not be empty, since the search moves on by its length; "aaaa" holds "aa" twice,
    // not three times.
    for (auto at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

inline std::string Lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, so each char goes through unsigned char first.
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return out;
}

inline int CountNoCase(std::string_view text, std::string_view what) {
    return Count(Lower(text), Lower(what));
}
