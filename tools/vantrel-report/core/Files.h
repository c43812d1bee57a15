#pragma once
// Finding and reading capture files on the host.
//   FindCaptures: each PATH that is a folder is searched recursively for files named
//     "Vantrel.*.txt" (links to folders are not followed, so no loop); any other PATH is taken
//     as a file whatever its name. A file reached twice (same device and inode) is taken once.
//     Problems (a missing PATH, an unreadable folder) go to `problems` with their path.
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

// Writes `content` to `path` whole or not at all: into a new file beside it, then renamed over
// it (a link at `path` is replaced, not written through). Returns an error text, empty on success.
std::string WriteFileWhole(const std::string& path, const std::string& content);
