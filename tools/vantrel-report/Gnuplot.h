#pragma once
// Runs gnuplot (found on PATH) on a script and returns what it writes on standard output.
// The script goes through a private temporary file; gnuplot's messages are kept and returned
// as the error when it fails or writes nothing. Waits for gnuplot to end; never leaves it behind.

#include <string>

struct GnuplotResult {
    bool ok = false;
    std::string output; // ok: standard output
    std::string error;  // not ok: what went wrong, for the user
};

GnuplotResult RunGnuplot(const std::string& script);
