#pragma once
// DeviceAccess: what the host says about the device behind a serial port's path, for opening
// errors, the port list and the set-up tool. Nothing here changes a file, and a device is
// opened only where the system tells nothing else (InspectDevice). The facts and their words:
// DeviceFacts.h.
//
//   LinkChain(path)       the path, then the name each symbolic link along it leads to, up to the
//                         final name; a relative link target is taken from the link's folder
//                         (its links resolved) and written plainly, without "." or "..":
//                           <prefix>/dosdevices/com1 -> /dev/serial/by-id/usb-X -> /dev/ttyUSB0
//                         a dangling link ends the chain with its target; a loop or more than
//                         40 links ends it at the last name reached. Windows: just the path.
//   InspectDevice(path)   DeviceFacts for that path (DeviceFacts.h). Whether a character device is a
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
//                         Its `pseudoTerminal`: a pseudo-terminal's slave (/dev/pts/3), which
//                         carries no break. Windows: never.
//   LockFileNames(chain)  every lock file name of a chain, each once, in chain order, then the
//                         device-number lock when the chain ends at a character device
//   FindLocks(chain, dir) the lock files in dir of LockFileNames(chain), with each one's PID,
//                         whether that process is alive, and its name where /proc tells.
//                         Each read as SmallFile.h reads (no link followed, no FIFO waited
//                         on, at most kLockFileLimit bytes); anything else at a lock name is a
//                         lock that names no process, with its `problem`. Windows: none.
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
//   DefaultLockDirectory  "/run/lock" (where /var/lock leads on Debian); "" on Windows
//   DescribeAdapter(device)
//                         what libserialport knows of the adapter behind a device (the one
//                         source for the program's port list and vantrel-setup --list): for a
//                         USB adapter its maker, product and serial number; else the system's
//                         description. Empty for a pseudo-terminal, an unknown name and on
//                         Windows.
//   PortLabel(n)          "COM1 (/dev/ttyUSB0) FTDI FT232R USB UART": COM and the number first,
//                         then the device and the adapter where known ("COM3" on Windows)

#include "DeviceFacts.h"

#include <cstddef>
#include <string>
#include <vector>

std::vector<std::string> LinkChain(const std::string& path);
DeviceFacts InspectDevice(const std::string& path);

std::vector<std::string> LockFileNames(const std::vector<std::string>& chain);
inline constexpr size_t kLockFileLimit = 4096;
std::vector<LockInfo> FindLocks(const std::vector<std::string>& chain,
                                const std::string& lockDirectory);
std::vector<DeviceUser> DeviceUsers(const std::string& device);
std::vector<DeviceUser> OtherDeviceUsers(const std::string& device);
std::string ProcessName(int pid);
std::string DefaultLockDirectory();

AdapterFacts DescribeAdapter(const std::string& device);
std::string PortLabel(int comNumber);
