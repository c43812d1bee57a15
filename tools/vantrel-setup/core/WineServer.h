#pragma once
// Whether Wine is running in a prefix. Wine's server keeps the prefix's registry in memory and
// writes user.reg back when it ends, so a change made under it would be undone.
// The server holds a write lock on the file "lock" in its folder, named after the prefix
// folder's device and inode numbers (in hexadecimal): server-<dev>-<ino>. Wine keeps that folder
//   in /tmp/.wine-<uid>/ (uid of the prefix's owner), or
//   in the temporary folder named in the prefix's file "wineserver" (Debian's Wine), under
//   $TMPDIR or /tmp.
// WineServerLock(prefix) gives the path of a lock file that a live process holds, or nullopt.
// `tmpDirs` replaces $TMPDIR and /tmp for tests.

#include <optional>
#include <string>
#include <vector>

std::optional<std::string> WineServerLock(const std::string& prefix);
std::optional<std::string> WineServerLock(const std::string& prefix,
                                          const std::vector<std::string>& tmpDirs);
