#pragma once
// Whether Wine is running in a prefix. Wine's server keeps the prefix's registry in memory and
// writes user.reg back when it ends, so a change made under it would be undone.
// The server works in a folder named after the prefix folder's device and inode numbers (in
// hexadecimal), server-<dev>-<ino>, and holds a write lock on the file "lock" there. That folder
// is in the temporary folder the server was started with ($TMPDIR, else /tmp), inside
//   .wine-<uid> (uid of the prefix's owner), or
//   the folder named in the prefix's file "wineserver" (Debian's Wine).
//
//   FindWineServer(prefix)  the server of that prefix, found whatever its temporary folder:
//                           a live process named wineserver... working in the prefix's server
//                           folder (/proc: this account's processes, every one as root); else
//                           a held lock in those folders under each of `tmpDirs` ($TMPDIR and
//                           /tmp unless given), which also finds another account's server.
//                           Only the prefix owner's counts (Wine runs in no other account's
//                           prefix): a process whose real and effective uid are the owner's, a
//                           server folder and lock file of the owner's; what any other account
//                           names or makes so is no server.
//                           nullopt when there is none. The file "wineserver" is read as
//                           SmallFile.h reads; a link, FIFO, device or a file over 4 KiB there
//                           is refused (SetupError), never followed or waited on.
//   DescribeWineServer(s)   "wineserver64, process 4242" ("process 4242" without a name; "its
//                           server holds <lock>" for a holder in another PID namespace)
//   WineServerStopCommand(s, prefix)
//                           the command that ends it, for a shell:
//                             WINEPREFIX=/home/t/.wine wineserver -k
//                             TMPDIR=/scratch WINEPREFIX=/home/t/.wine wineserver -k
//                           (TMPDIR given where the server's differs from this process's);
//                           a path with characters a shell reads is put in single quotes

#include <optional>
#include <string>
#include <vector>

struct WineServer {
    int pid = 0;           // 0 when only its lock is seen, from another PID namespace
    std::string process;   // its name; empty when /proc does not tell
    std::string serverDir; // <tmp>/.wine-<uid>/server-<dev>-<ino>
    std::string tmpDir;    // the temporary folder it was started with
};

std::optional<WineServer> FindWineServer(const std::string& prefix);
std::optional<WineServer> FindWineServer(const std::string& prefix,
                                         const std::vector<std::string>& tmpDirs);
std::string DescribeWineServer(const WineServer& server);
std::string WineServerStopCommand(const WineServer& server, const std::string& prefix);
