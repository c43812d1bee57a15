#include "LineRate.h"

#include <cerrno>
#include <cstdlib>

#include <asm/ioctls.h>
#include <asm/termbits.h>

// <sys/ioctl.h> would bring glibc's termios types, which clash with the kernel's above.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace {

// A rate of the classic table is set by its code, as any termios program would: one that reads
// the speed the old way (Wine's serial driver, stty, older tools) knows only those codes and
// fails on the "other rate" mark. The mark is for rates outside the table only.
tcflag_t RateCode(int baud) {
    struct Entry {
        int baud;
        tcflag_t code;
    };
    // clang-format off
    static constexpr Entry kTable[] = {
        {50, B50},         {75, B75},           {110, B110},         {134, B134},
        {150, B150},       {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000}};
    // clang-format on
    for (const Entry& entry : kTable)
        if (entry.baud == baud)
            return entry.code;
    return BOTHER;
}

} // namespace

int SetLineRate(int fd, int baud) {
    if (baud <= 0)
        return -EINVAL;
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -errno;
    const tcflag_t code = RateCode(baud);
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= code | (code << IBSHIFT);
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &tio) == 0 ? 0 : -errno;
}

int LineRate(int fd) {
    // The kernel fills the speeds in for table rates too.
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -errno;
    return static_cast<int>(tio.c_ospeed);
}
