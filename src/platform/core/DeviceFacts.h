#pragma once
// What is known of the device behind a serial port's path (DeviceAccess.h asks the host for it),
// and the words that tell the operator of it: lock files' names and contents, programs, adapters,
// the fix for access.
//
//   LockFileName(name)    the UUCP lock file's name for a name under /dev, as the serial tools
//                         (minicom) form it; "" for a name elsewhere, which other tools would
//                         shorten to its last part and so confuse with unrelated names:
//                           /dev/ttyUSB0              -> LCK..ttyUSB0
//                           /dev/pts/3                -> LCK..pts_3
//                           /dev/serial/by-id/usb-X   -> LCK..serial_by-id_usb-X
//                           ttyS0                     -> LCK..ttyS0   (a bare name is under /dev)
//                           /home/t/by-id/usb-X       -> ""           (outside /dev)
//   DeviceLockFileName(major, minor)
//                         the lock named by the device's number, as lockdev writes it beside
//                         the name lock: "LCK.188.000" for /dev/ttyUSB0. It cannot collide,
//                         and it covers a device wherever its names are.
//   ParseLockPid(bytes)   the PID a lock file holds: the leading decimal number after blanks and
//                         an optional "+", whatever follows ("     17659\n", "6091 kermit root\n",
//                         "+6091"), or the older binary form (4 bytes holding a zero byte, host
//                         order); 0 when there is none or it is not a positive int
//   LockStands(lock)      whether a claim must leave the lock alone and refuse the line: its
//                         process is alive, or it names none (a locker we cannot read)
//   ProcessText(name, pid) "cat, process 32069"; "process 32069" without a name
//   UsersText(users)      the users so named, joined: "cat, process 32069 and minicom, process 7"
//   AdapterDescription(facts)
//                         maker and product in a few words: "FTDI FT232R USB UART"; the
//                         product alone when it starts with the maker; "" without a product
//   ChainText(chain)      the names joined by " -> "
//   PermissionFix(facts)  what the operator does to be let in; empty when the account may open
//                         the device or the group's members may not either:
//                           not in the group             "sudo usermod -aG dialout $USER, then log
//                                                         in again"
//                           in it, not in this session    "log in again"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct DeviceFacts {
    std::vector<std::string> chain; // from the path given to the device; never empty
    std::string device;             // the last name of the chain
    bool exists = false;            // the device is there
    bool isCharDevice = false;      // and is a character device (a serial line can be)
    std::string notALine;           // why that character device cannot be a serial line; "" when
                                    // it can
    bool pseudoTerminal = false;    // a pseudo-terminal's slave end: no break travels over it
    bool mayOpen = false;           // this account may read and write it
    std::string group;              // the device's group (a number when it has no name)
    bool groupMayOpen = false;      // members of that group may read and write it
    bool inGroup = false;           // the account is a member of that group in the user database
    bool inSessionGroup = false;    // this process has the group already (not yet after usermod)
};

struct LockInfo {
    std::string file;    // full path of the lock file
    int pid = 0;         // 0 when the file holds no usable PID (or has a problem)
    bool alive = false;  // a process with that PID exists
    std::string process; // its name, when /proc tells; else empty
    std::string problem; // why it is no lock file ("a FIFO, not a regular file"), else empty
};

struct DeviceUser {
    int pid = 0;
    std::string process; // its name, as /proc tells; empty when it does not
    bool flock = false;  // it holds a flock on the device (Vantrel's claim, picocom's)
    int parent = 0;      // its parent's PID, as /proc tells; 0 when it does not
};

struct AdapterFacts {
    std::string maker;
    std::string product;
    std::string serial;
    std::string description; // the system's words for any port, USB or not
};

std::string LockFileName(std::string_view name);
std::string DeviceLockFileName(unsigned major, unsigned minor);
int ParseLockPid(std::string_view bytes);
bool LockStands(const LockInfo& lock);
std::string ProcessText(std::string_view name, int pid);
std::string UsersText(const std::vector<DeviceUser>& users);
std::string AdapterDescription(const AdapterFacts& facts);
std::string ChainText(const std::vector<std::string>& chain, std::string_view arrow = " -> ");
std::string PermissionFix(const DeviceFacts& facts);
