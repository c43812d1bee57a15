#pragma once
// `vantrel-setup --show`: the settings as the program reads them (its own TRegistry, on the prefix
// that WINEPREFIX names, with its integer conversion and path mapping), one line each with what
// it means on this machine, and one line per problem with its fix:
//   ADCP COM Port             the COM number, its device chain (comN -> by-id -> /dev/ttyUSB0),
//                             present or not, a serial device or not, openable by this account
//                             or not; held by another program (a lock file the claim would not
//                             remove, a flock) or open in one (as fuser finds it), each such
//                             program a problem with its name and PID (a process it started,
//                             such as Vantrel's guard, is part of it, not another); a hardware
//                             break over a pseudo-terminal or a raw TCP port a problem
//   ADCP Baud Rate            the rate, or why the program will refuse it
//   Use Software Break        break signal ("0") or the text "=====" (anything else)
//   Current Filename Prefix   kept for the host software only
//   Current Output Directory  the host folder it maps to, present and writable or not
// No settings (no key, or one holding none of the five) is one problem; without "ADCP COM Port"
// the program shows its WinRiver error, and the others are told all the same, as it reads them
// once the port is written. A prefix that is no folder is refused first (ResolvePrefix,
// PortSetup.h), a SetupError.
// Every line is VisibleText: no control character reaches the terminal raw.
// `lockDirectory` is where other serial tools keep their UUCP lock files.
// Run as root on an account's prefix (OwnerToActAs, PrefixOwner.h), all of the look (the settings
// file, the COM link and its device, Wine's machine settings, the output folder) is taken in a
// child process with the owner's identity, and only the report's text comes back: what the
// account cannot see is neither read nor told apart, and "this account" is then the owner.
//   InspectSetup()          the prefix that WINEPREFIX names
//   InspectPrefix(prefix)   the prefix at `prefix`, its path resolved as ResolvePath does (by the
//                           owner, where it acts), WINEPREFIX set to that

#include <string>
#include <string_view>
#include <vector>

struct SetupReport {
    std::vector<std::string> lines;
    std::vector<std::string> problems;
};

SetupReport InspectSetup();
SetupReport InspectSetup(const std::string& lockDirectory);
SetupReport InspectPrefix(const std::string& prefix);

// A message of several lines, as a box shows it ("\r" starts a line), as one line of the report:
// each "\r" a "; " with the sentence it starts going on in lower case, no closing full stop.
//   "Cannot open COM1 (...): refused\rNothing listens on h, port 1: check the port."
//     -> "Cannot open COM1 (...): refused; nothing listens on h, port 1: check the port"
//   "ie_BadId - ...\rCOM1 is stored in ..." -> "ie_BadId - ...; COM1 is stored in ..."
std::string OneLine(std::string text);

// `text` with each control character (C0, DEL, C1) and each byte that is not UTF-8 written out as
// an escape: "\e", "\t", "\n", "\r", "\x07", "\u0085" (a C1 character), "\xff" (a stray byte).
std::string VisibleText(std::string_view text);
