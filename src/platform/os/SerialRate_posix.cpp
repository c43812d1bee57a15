#include "SerialRate.h"

#include <cerrno>
#include <cstdlib>

#include <asm/ioctls.h>
#include <asm/termbits.h>

// <sys/ioctl.h> would bring glibc's termios types, which clash with the kernel's above.
extern "C" int ioctl(int fd, unsigned long request, ...);

int SetLineRate(int fd, int baud) {
    if (baud <= 0)
        return -EINVAL;
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -errno;
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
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
