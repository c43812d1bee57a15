#pragma once
// The program's character handler as the terminal tests stand it in: 16 shows as ">", 17 as
// "<", every other character as it is. One copy for the window's, the feed's and the fuzzer's
// emulators.

#include "TtyEmulator.h"

#include <string>

inline void ArrowsFor16And17(TAdTTYEmulator*, char character, std::string& replaceWith,
                             TAdEmuCommandList&, TAdCharSource) {
    if (character == 16)
        replaceWith = ">";
    else if (character == 17)
        replaceWith = "<";
}
