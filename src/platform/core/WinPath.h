#pragma once
// A Windows path as a host path under a Wine-style prefix; where the prefix is and what stands at
// the path: HostPaths.h.
// MapWinPath(p, prefix), the same on every host:
//   "C:\Data\Runs\"   -> "<prefix>/dosdevices/c:/Data/Runs/"
//                        (also "C:/..."; drive in lower case)
//   "\a\b"            -> "/a/b"
//   "rel\x", "C:x"    -> "rel/x", "C:x"
//                        (backslashes turned, used as it stands)
//   "C:\Donn\xe9es"   -> "<prefix>/dosdevices/c:/Donn\xc3\xa9es"
//                        (Windows-1252 text becomes UTF-8, the host's file-name encoding)

#include <string>
#include <string_view>

std::string MapWinPath(std::string_view winPath, std::string_view prefix);
