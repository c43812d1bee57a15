#pragma once
// The line's rate on POSIX hosts, apart from the rest of the line settings because the
// arbitrary-rate interface of Linux (termios2 with BOTHER) cannot share a file with <termios.h>.
//
//   SetLineRate(fd, baud)   asks the driver for exactly `baud` in both directions, whether or
//                           not the termios table has it; 0, or -errno when the driver refuses
//                           the request outright (or baud is not positive)
//   LineRate(fd)            the output rate the driver reports now, or -errno
//   RateAccepted(asked, reported)
//                           the driver took the rate: what it reports is within 3 % of what
//                           was asked (a clock divisor rounds; a driver that cannot do a rate
//                           falls back to another one or refuses)
//
//     asked    reported   accepted
//     14400    14400      yes
//     250000   250000     yes
//     14400    14406      yes      (divisor rounding)
//     3000000  9600       no       (fallback)
//     14400    -22        no       (EINVAL)

int SetLineRate(int fd, int baud);
int LineRate(int fd);
bool RateAccepted(int asked, int reported);
