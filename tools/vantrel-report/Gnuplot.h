#pragma once
// Runs gnuplot (found on PATH) on a script in a private temporary folder, where the script writes
// its charts as chart-1.svg ... chart-N.svg, and returns those files' texts (empty for one not
// written). gnuplot's messages are kept and returned as the error when it fails. Waits for
// gnuplot to end; never leaves it, or the folder, behind.

#include <string>
#include <vector>

struct GnuplotResult {
    bool ok = false;
    std::vector<std::string> charts; // ok: chart-1.svg first
    std::string error;               // not ok: what went wrong, for the user
};

GnuplotResult RunGnuplot(const std::string& script, size_t charts);
// The error for a gnuplot that failed, with the last lines of its messages (about 400 characters).
std::string GnuplotFailure(const std::string& messages);
