/*
 * Tries the rates one after another until an answer reads as text followed by a prompt. FindRate
 * drives the line and hands what it hears to Listen, which collects bytes until CleanPrompt
 * accepts them or time runs out; the same test then decides whether the search ends. HeardText
 * only words the result for people. No state outlives a call.
 */
#include "RateSearch.h"

#include "SetupReport.h"

#include <algorithm>

bool CleanPrompt(std::string_view heard) {
    const size_t prompt = heard.find('>');
    if (prompt == std::string_view::npos)
        return false;
    bool text = false;
    for (const char c : heard.substr(0, prompt)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 32 && byte < 127)
            text = true;
        else if (byte != ' ' && byte != '\r' && byte != '\n' && byte != '\t')
            return false;
    }
    return text;
}

std::string HeardText(std::string_view heard) {
    constexpr size_t kShown = 60;
    if (heard.empty())
        return "nothing";
    // Byte by byte: a cut UTF-8 sequence is shown as its bytes, never passed raw.
    std::string shown;
    // The limit counts bytes heard, not characters shown: 60 bytes of garbage print as 240
    // characters of \xNN.
    for (const char c : heard.substr(0, kShown))
        shown += VisibleText(std::string_view(&c, 1));
    if (heard.size() > kShown)
        shown += "... (" + std::to_string(heard.size()) + " bytes)";
    return "\"" + shown + "\"";
}

std::string Listen(ProbeLine& line, const Clock& clock, const ListenTiming& timing) {
    std::string heard;
    const auto deadline = clock.Now() + timing.window;
    for (auto now = clock.Now(); now < deadline; now = clock.Now()) {
        // Until the first byte the whole remaining window may pass in silence; after it, with 1000
        // ms left and a quiet of 700, the wait is 700, and with 300 left it is 300.
        const auto wait = heard.empty() ? deadline - now : std::min(deadline - now, timing.quiet);
        const std::string bytes = line.ReadFor(wait);
        if (bytes.empty()) {
            if (!heard.empty())
                break;
            continue;
        }
        // Takes only what still fits: with 4000 bytes held and 200 new ones, the first 96 are
        // kept.
        heard.append(bytes, 0, kKeep - std::min(kKeep, heard.size()));
        if (CleanPrompt(heard) || heard.size() >= kKeep)
            break;
    }
    return heard;
}

std::optional<int> FindRate(ProbeLine& line, const Clock& clock, std::span<const int> rates,
                            const ListenTiming& timing,
                            const std::function<void(const RateTry&)>& tell) {
    for (const int rate : rates) {
        RateTry t;
        t.rate = rate;
        t.taken = line.SetRate(rate);
        if (t.taken) {
            line.Drain();
            line.Wake();
            t.heard = Listen(line, clock, timing);
            t.prompt = CleanPrompt(t.heard);
        }
        // A refused rate is told too, with taken false and nothing heard.
        tell(t);
        if (t.prompt)
            return rate;
    }
    return std::nullopt;
}
