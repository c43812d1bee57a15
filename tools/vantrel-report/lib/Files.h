#pragma once
// Finding and reading capture files on the host.
//   FindCaptures: each PATH that is a folder is searched recursively for files named
//     "Vantrel.*.txt"; any other PATH is taken as a file whatever its name. What is named on the
//     command line is taken as named, links included (the caller's choice); what is found while
//     walking a folder is opened one folder at a time from the folder named, never through a
//     link: a link to a folder is not followed (so no loop), and a link named like a capture is
//     read as "symbolic link, not followed". A file reached twice (same device and inode) is
//     taken once. Problems (a missing PATH, an unreadable folder, an entry that cannot be looked
//     at, a folder whose path is longer than the system allows) go to `problems` with their path.
//   ReadCapture: reads a regular file through the reply watchers in blocks, so memory stays
//     bounded whatever its size; never blocks on a pipe or device (it is refused). Reading stops
//     once the verdict cannot change: binary data, or more bytes than any capture holds.
//     Errors: "cannot open: <reason>", "symbolic link, not followed", "not a regular file",
//     "empty file, not a capture", "binary data, not a capture", "over 4 GiB, not a capture",
//     "no serial number, clock reading, total error or pass report in it: not a capture".
// Paths are UTF-8 on every system; on Windows they are handed to the system as UTF-16.

#include "Report.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct Problem {
    std::string path;
    std::string message;
};

// A file by its device and inode numbers (on Windows: its volume's serial number and its file
// index).
using FileId = std::pair<std::uint64_t, std::uint64_t>;

// A file to read: its path as named, or as walked (the folder named, then the names found below
// it), and how many of its last names were found while walking (0: named, opened as named). For
// one found while walking, `folder` is the folder named, as walked: a name swapped meanwhile for
// another folder is not read.
struct FoundFile {
    std::string path;
    size_t walked = 0;
    FileId folder{};
};

std::vector<FoundFile> FindCaptures(const std::vector<std::string>& paths,
                                    std::vector<Problem>& problems);
bool IsCaptureName(std::string_view fileName);

using ReadResult = std::variant<CaptureFile, Problem>;
ReadResult ReadCapture(const FoundFile& file);
// ReadCapture's part common to the systems: the bytes read, in blocks, then the capture or why
// the file is none.
//   binary: a NUL byte and no reply yet, once the first 64 KiB are read (a capture's first
//     reply, the clock, comes in its first lines); nothing later can make it a capture
//   more than kMaxBytes: no capture; a run at the fastest line rate, 4 Mbit/s, fills that in
//     three hours without a pause, and one compass run takes minutes
// Settled() says when more bytes cannot change the verdict, so the rest is not read.
class CaptureReading {
public:
    static constexpr std::uint64_t kMaxBytes = std::uint64_t{4} << 30;
    static constexpr size_t kBinaryWindow = 64 * 1024;

    void Feed(const char* data, size_t size);
    bool Settled() const;
    ReadResult Verdict(CaptureFile file) const;

private:
    CaptureReader m_reader;
    std::uint64_t m_total = 0;
    bool m_nul = false;
};
inline constexpr std::string_view kTooLarge = "over 4 GiB, not a capture";
inline constexpr std::string_view kLinkNotFollowed = "symbolic link, not followed";

// The files to be read: those named (links followed) and the regular files found while walking;
// a path that cannot be looked at is left out.
std::set<FileId> FileIds(const std::vector<FoundFile>& files);

// Writes `content` to the output `path`; returns an error text, empty on success. The name is
// looked at once, through a descriptor of its folder, and what was opened is checked on its own
// descriptor, so that a name changed in between cannot lead elsewhere.
//   missing, a regular file, or a link to one (or dangling)
//                 -> whole or not at all: a new file beside it, renamed over it (a link is
//                    replaced, not written through)
//   a character device or FIFO, or a link to one (/dev/null, /dev/stdout on a terminal or pipe)
//                 -> written in place, as a shell's redirection does; nothing is replaced. A FIFO
//                    that no program reads is an error, not a wait.
//   a link to this process's own standard output or error on a file (/dev/stdout, /dev/fd/1)
//                 -> appended to it, as `cat >> /dev/stdout` would
//   a folder, a block device, a socket -> refused
//   a folder that does not exist, or is no folder -> refused, naming the folder
//   one of `inputs` (the name, or what its link leads to) -> refused, nothing written
//   a link, FIFO or device that belongs to another account (neither this process's user nor
//   root), at the name or where this process's own link leads, or a link of another account on
//   the way to the folder -> refused, naming the account; never followed, opened or waited on. Only this process's own standard output or error is
//   written whoever owns it: its caller handed it over.
// On Windows the folder is held open (it cannot be renamed or removed meanwhile) and every name
// is taken inside the path the system gives for it, links resolved:
//   missing or a regular file -> whole or not at all: a new file beside it, moved over it
//   a link (any reparse point: symbolic link, junction) -> refused
//   a character device (NUL, CON, COM1) or a pipe -> written in place
//   a folder, one of `inputs` -> refused
//   a folder that does not exist, or is no folder -> refused, naming the folder
std::string WriteOutput(const std::string& path, const std::string& content,
                        const std::set<FileId>& inputs = {});
// The refusal WriteOutput gives when `path` (or what its link leads to) is one of `inputs`;
// empty otherwise. For a check before anything at all is written.
std::string OutputIsAnInput(const std::string& path, const std::set<FileId>& inputs);
// The refusal WriteOutput gives when the folder of `path` cannot be opened; empty when it can.
// For the same check before anything at all is written; WriteOutput checks again.
//   /tmp/nodir/fleet.html, no /tmp/nodir   -> MissingFolderText("/tmp/nodir")
//   /etc/passwd/fleet.html                 -> NotAFolderText("/etc/passwd")
//   out/fleet.html, out another account's link -> the refusal that names the account
std::string OutputFolderError(const std::string& path);
// The words for an output's folder that is not there, or is no folder: the folder as named.
std::string MissingFolderText(const std::string& folder);
std::string NotAFolderText(const std::string& folder);
inline constexpr std::string_view kOutputIsAnInput =
    "is one of the files read: the report would destroy it; name another file";
