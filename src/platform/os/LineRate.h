#pragma once
// The line's rate on POSIX hosts, apart from the other line settings because the arbitrary-rate
// interface of Linux (termios2 with BOTHER) cannot share a file with <termios.h>: every rate is
// set through it, whether or not the termios table has it. Whether a rate was taken:
// RateAccepted (SerialRate.h).
//   SetLineRate(fd, baud)   asks the driver for exactly `baud` in both directions, whether or
//                           not the termios table has it; 0, or -errno when the driver refuses
//                           the request outright (or baud is not positive)
//   LineRate(fd)            the output rate the driver reports now, or -errno

int SetLineRate(int fd, int baud);
int LineRate(int fd);
