#pragma once
// Reading a small file from a place others may write in (the lock folder, a prefix, another
// account's registry), so that nothing found there can lead the read elsewhere or hold it.
//   ReadSmallFile(path, limit)  opened without following a link and without waiting (a FIFO is
//       never waited on), checked on its descriptor to be a regular file of at most `limit`
//       bytes, then read up to `limit` bytes; a file that grows meanwhile is cut there.
//   ReadSmallFileInto(path, buf, size)  the same into a caller's buffer, with no allocation, so
//       that a process may call it after fork(); the byte count, or -1 with errno (ELOOP for a
//       link, EINVAL for anything but a regular file, EFBIG when larger than `size`).
//   ReadSmallFileAt(dir, name, buf, size)  as ReadSmallFileInto, `name` taken in the open folder
//       `dir` (so that several files are read of one folder, such as a process's in /proc).
//
//   at the name                 ReadSmallFile gives (error, problem)
//   a regular file within limit  text; 0, ""
//   missing                      ENOENT, "No such file or directory"
//   a symbolic link              ELOOP, "a symbolic link, not a regular file"
//   a FIFO, device, socket, dir  EINVAL, "a FIFO, not a regular file" (a device, a folder, ...)
//   larger than limit            EFBIG, "1073741824 bytes, more than the 4096 expected"
//   unreadable                   its errno, the system's reason ("Permission denied")

#include <sys/types.h>

#include <cstddef>
#include <string>

struct SmallFile {
    std::string text;
    int error = 0;
    std::string problem; // empty when read
};

SmallFile ReadSmallFile(const std::string& path, size_t limit);
ssize_t ReadSmallFileInto(const char* path, char* buf, size_t size);
ssize_t ReadSmallFileAt(int dir, const char* name, char* buf, size_t size);
