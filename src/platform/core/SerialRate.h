#pragma once
// Serial line rates. kUsualRates is the one table of the rates adapters and drivers name
// (Linux's termios table, 50 to 4000000 baud); the line takes others too, where the driver does.
// The rest is the line's rate on POSIX hosts, apart from the other line settings because the
// arbitrary-rate interface of Linux (termios2 with BOTHER) cannot share a file with <termios.h>:
// every rate is set through it, whether or not the table has it.
//
//   IsUsualRate(baud)       baud is in kUsualRates
//   kInstrumentRates        the instrument's rates, from that table, in the order to try them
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

#include <algorithm>
#include <array>

inline constexpr std::array kUsualRates{
    50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
    2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

inline constexpr bool IsUsualRate(int baud) {
    return std::find(kUsualRates.begin(), kUsualRates.end(), baud) != kUsualRates.end();
}

// The rates ADCPs are set to, the likeliest first (their factory rate, then the usual ones of
// older set-ups): the order in which a search for an instrument's rate tries them.
inline constexpr std::array kInstrumentRates{115200, 9600, 19200, 38400, 57600, 4800, 2400, 1200};
static_assert(std::all_of(kInstrumentRates.begin(), kInstrumentRates.end(), IsUsualRate));

bool RateAccepted(int asked, int reported);
