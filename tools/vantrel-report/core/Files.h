#pragma once
// Finding and reading capture files on the host.
//   FindCaptures: each PATH that is a folder is searched recursively for files named
//     "Vantrel.*.txt" (links to folders are not followed, so no loop); any other PATH is taken
//     as a file whatever its name. A file reached twice (same device and inode) is taken once.
//     Problems (a missing PATH, an unreadable folder, an entry that cannot be looked at, such as
//     one whose path is longer than the system allows) go to `problems` with their path.
//   ReadCapture: reads a regular file through the reply watchers in blocks, so memory stays
//     bounded whatever its size; never blocks on a pipe or device (it is refused).
//     Errors: "cannot open: <reason>", "not a regular file", "empty file, not a capture",
//     "binary data, not a capture", "no serial number, clock reading, total error or pass
//     report in it: not a capture".

#include "Report.h"

#include <string>
#include <variant>
#include <vector>

struct Problem {
    std::string path;
    std::string message;
};

std::vector<std::string> FindCaptures(const std::vector<std::string>& paths,
                                      std::vector<Problem>& problems);
bool IsCaptureName(std::string_view fileName);

using ReadResult = std::variant<CaptureFile, Problem>;
ReadResult ReadCapture(const std::string& path);

// Writes `content` to the output `path`; returns an error text, empty on success.
//   missing, a regular file, or a link to one (or dangling)
//                 -> whole or not at all: a new file beside it, renamed over it (a link is
//                    replaced, not written through)
//   a character device or FIFO, or a link to one (/dev/null, /dev/stdout on a terminal or pipe)
//                 -> written in place, as a shell's redirection does; nothing is replaced. A FIFO
//                    that no program reads is an error, not a wait.
//   a link into /proc (/dev/stdout, /dev/fd/N on a file) -> appended through it, in place
//   a folder, a block device, a socket -> refused
std::string WriteOutput(const std::string& path, const std::string& content);
// Writes all of `content` to an open descriptor; an error text, empty on success.
std::string WriteAllTo(int fd, const std::string& content);
