#pragma once
// Where the program's Windows notions live on this host. On POSIX a Wine-style prefix holds them:
//   WinePrefix()      $WINEPREFIX when set and not empty, else $HOME/.wine (no trailing "/")
//   ComDevicePath(n)  <prefix>/dosdevices/comN when that entry exists (even a dangling link),
//                     else /dev/ttyS<n-1>
//   ComPortExists(n)  n in 1..255 and the device path, links followed, is a character device
//   HostPath(p)       MapWinPath(p, WinePrefix()) (WinPath.h)
//   DirectoryExists   the mapped path, links followed, is a directory
//   PlainFileExists   a regular file with one name stands at the mapped path, links not
//                     followed: what creating a file there would empty (a link, a folder, a
//                     FIFO or a file with other names is not one)
// HostPathText(h): a host path as program text (UTF-8 back to Windows-1252), for messages.
// ShownHostPath(p): where a Windows path is on this host, as the operator finds it there: the
//   mapped path with the links of the part that exists resolved (the drive links z: -> / and
//   c: -> ../drive_c among them), the part that does not exist as written; program text.
//     "Z:\home\tech\ADCP2\" (missing)  -> "/home/tech/ADCP2/"
//     "C:\Runs\"                         -> "<prefix>/drive_c/Runs/"
//   Windows: the path as it is.
// On Windows: no prefix (""), \\.\COMn, paths as they are.

#include "WinPath.h"

#include <string>
#include <string_view>

std::string WinePrefix();
std::string ComDevicePath(int n);
bool ComPortExists(int n);
std::string HostPath(std::string_view winPath);
bool DirectoryExists(std::string_view winPath);
bool PlainFileExists(std::string_view winPath);

std::string HostPathText(std::string_view hostPath);
std::string ShownHostPath(std::string_view winPath);
