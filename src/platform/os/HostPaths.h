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
// ShownHostFile(h): a file's host path as the operator finds it: its folder resolved as
//   ResolveHostPath resolves it (a prefix's drive links replaced by where they lead), its name as
//   it is (a link there is what a message tells of); as it is when the folder cannot be
//   resolved; program text. Windows: the path as it is.
//     "<prefix>/dosdevices/z:/tmp/runs/V.txt"  -> "/tmp/runs/V.txt"
// ShownHostPath(p): where a Windows path is on this host, as the operator finds it there: the
//   mapped path resolved as ResolveHostPath resolves it (the drive links z: -> / and
//   c: -> ../drive_c among them), a closing slash kept; as mapped when it cannot be resolved;
//   program text.
//     "Z:\home\tech\ADCP2\" (missing)  -> "/home/tech/ADCP2/"
//     "C:\Runs\"                         -> "<prefix>/drive_c/Runs/"
//   Windows: the path as it is.
// ResolveHostPath(h) (POSIX): the absolute path that host path h names, links and ".." taken as
//   the kernel takes them, as `realpath -m` gives it: every link on the way replaced by its
//   target, "." and ".." removed after that; a part that does not exist (and what follows it)
//   kept as written, where ".." takes it away again as `mkdir -p` would. Relative paths start at
//   the working folder. No closing slash. `error` says what stopped it (a link loop, a link that
//   cannot be read, no working folder), and `path` is then empty.
//     "/d/link/../x" with /d/link -> /d/deep/inner   -> "/d/deep/x"
//     "/d/new/../x"  with /d/new missing             -> "/d/x"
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
std::string ShownHostFile(std::string_view hostPath);
std::string ShownHostPath(std::string_view winPath);

struct ResolvedHostPath {
    std::string path;
    std::string error;
};
ResolvedHostPath ResolveHostPath(std::string_view hostPath);
