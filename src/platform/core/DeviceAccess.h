#pragma once
// DeviceAccess: what the host says about the device behind a serial port's path, for opening
// errors, the port list and the set-up tool. Nothing here changes a file, and a device is
// opened only where the system tells nothing else (InspectDevice).
//
//   LinkChain(path)       the path, then the name each symbolic link along it leads to, up to the
//                         final name; a relative link target is taken from the link's folder
//                         (its links resolved) and written plainly, without "." or "..":
//                           <prefix>/dosdevices/com1 -> /dev/serial/by-id/usb-X -> /dev/ttyUSB0
//                         a dangling link ends the chain with its target; a loop or more than
//                         40 links ends it at the last name reached. Windows: just the path.
//   InspectDevice(path)   DeviceFacts for that path (below). Whether a character device is a
//                         terminal comes from sysfs (its tty class) or its number (a
//                         pseudo-terminal slave); only a device that neither tells is opened
//                         (O_NOCTTY | O_NONBLOCK) and asked (TCGETS). Its `notALine`:
//                           /dev/ttyUSB0, /dev/ttyS0, /dev/pts/3  ""  (a terminal device)
//                           /dev/null, /dev/zero    "not a terminal device"
//                           /dev/tty                "the controlling terminal of whichever
//                                                    program opens it, not a serial line"
//                           /dev/console            "the system console, not a serial line"
//                           /dev/ptmx               "the pseudo-terminal multiplexer, not a
//                                                    serial line"
//                           /dev/tty0 ... /dev/tty63 "a virtual console, not a serial line"
//                           this process's controlling terminal
//                                                   "this session's own terminal, not the
//                                                    instrument's line"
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
//   LockFileNames(chain)  every lock file name of a chain, each once, in chain order, then the
//                         device-number lock when the chain ends at a character device
//   ParseLockPid(bytes)   the PID a lock file holds: the leading decimal number after blanks and
//                         an optional "+", whatever follows ("     17659\n", "6091 kermit root\n",
//                         "+6091"), or the older binary form (4 bytes holding a zero byte, host
//                         order); 0 when there is none or it is not a positive int
//   FindLocks(chain, dir) the lock files in dir of LockFileNames(chain), with each one's PID,
//                         whether that process is alive, and its name where /proc tells.
//                         Each read as SmallFile.h reads (no link followed, no FIFO waited
//                         on, at most kLockFileLimit bytes); anything else at a lock name is a
//                         lock that names no process, with its `problem`. Windows: none.
//   LockStands(lock)      whether a claim must leave the lock alone and refuse the line: its
//                         process is alive, or it names none (a locker we cannot read)
//   DeviceUsers(device)   the other programs on a device, as fuser finds them: every process
//                         with a descriptor of a character device of the same number
//                         (/proc/<pid>/fd), and every flock holder of the device's node
//                         (a descriptor that holds one, shared with a child or not; or
//                         /proc/locks, also where the descriptors are hidden from this
//                         account); each once, by PID, with its name. The process that holds
//                         a pseudo-terminal's master is its other end (a simulator, socat),
//                         not a user of the slave, even with the slave open. Windows: none.
//   OtherDeviceUsers(device)
//                         DeviceUsers without this process and the processes it started (the
//                         guard of its own claim): the programs that compete with it for the
//                         line's bytes. Windows: none.
//   ProcessName(pid)      a process's command name (/proc/<pid>/comm); "" when it is gone or
//                         hidden. Windows: "".
//   ProcessText(name, pid) "cat, process 32069"; "process 32069" without a name
//   UsersText(users)      the users so named, joined: "cat, process 32069 and minicom, process 7"
//   DefaultLockDirectory  "/run/lock" (where /var/lock leads on Debian); "" on Windows
//   DescribeAdapter(device)
//                         what libserialport knows of the adapter behind a device (the one
//                         source for the program's port list and vantrel-setup --list): for a
//                         USB adapter its maker, product and serial number; else the system's
//                         description. Empty for a pseudo-terminal, an unknown name and on
//                         Windows.
//   AdapterDescription(facts)
//                         maker and product in a few words: "FTDI FT232R USB UART"; the
//                         product alone when it starts with the maker; "" without a product
//   PortLabel(n)          "COM1 (/dev/ttyUSB0) FTDI FT232R USB UART": COM and the number first,
//                         then the device and the adapter where known ("COM3" on Windows)
//   ChainText(chain)      the names joined by " -> "
//   PermissionFix(facts)  what the operator does to be let in; empty when the account may open
//                         the device or the group's members may not either:
//                           not in the group             "sudo usermod -aG dialout $USER, then log
//                                                         in again"
//                           in it, not in this session    "log in again"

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

std::vector<std::string> LinkChain(const std::string& path);
DeviceFacts InspectDevice(const std::string& path);

std::string LockFileName(std::string_view name);
std::string DeviceLockFileName(unsigned major, unsigned minor);
std::vector<std::string> LockFileNames(const std::vector<std::string>& chain);
int ParseLockPid(std::string_view bytes);
inline constexpr size_t kLockFileLimit = 4096;
std::vector<LockInfo> FindLocks(const std::vector<std::string>& chain,
                                const std::string& lockDirectory);
bool LockStands(const LockInfo& lock);
std::vector<DeviceUser> DeviceUsers(const std::string& device);
std::vector<DeviceUser> OtherDeviceUsers(const std::string& device);
std::string ProcessName(int pid);
std::string ProcessText(std::string_view name, int pid);
std::string UsersText(const std::vector<DeviceUser>& users);
std::string DefaultLockDirectory();

struct AdapterFacts {
    std::string maker;
    std::string product;
    std::string serial;
    std::string description; // the system's words for any port, USB or not
};

AdapterFacts DescribeAdapter(const std::string& device);
std::string AdapterDescription(const AdapterFacts& facts);
std::string PortLabel(int comNumber);

std::string ChainText(const std::vector<std::string>& chain, std::string_view arrow = " -> ");
std::string PermissionFix(const DeviceFacts& facts);
