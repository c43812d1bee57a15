/*
 * Turns gnuplot's messages into one error text, cut at a line start when they are long.
 */
#include "Gnuplot.h"

std::string GnuplotFailure(const std::string& messages) {
    std::string t = messages;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    // With 1000 characters and a newline at 580, the search back from 600 finds it and the last
    // 419 are kept.
    const size_t cut = t.size() > 400 ? t.rfind('\n', t.size() - 400) : std::string::npos;
    if (t.empty())
        return "gnuplot failed";
    return "gnuplot failed: " + (cut == std::string::npos ? t : t.substr(cut + 1));
}
