/*
 * Converts between written dates or clock readings and CivilSeconds, a count of seconds from
 * 1970-01-01 00:00 that takes no account of time zones. The parsers move one position through the
 * text piece by piece, demand that nothing is left over, and check the ranges before computing the
 * count. Formatting goes the other way, and times before 1970 are rounded down to their day.
 */
#include "Civil.h"

#include <chrono>
#include <cstdio>

namespace {

// Checks the day against the month and leap years: 2024-02-29 passes, 2023-02-29 does not.
bool ValidDay(int year, unsigned month, unsigned day) {
    using namespace std::chrono;
    return year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}
        .ok();
}

// Exactly `n` decimal digits at `pos`, advancing it.
std::optional<int> Digits(std::string_view text, size_t& pos, size_t n) {
    if (pos + n > text.size())
        return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += n;
    return value;
}

// Moves `pos` only on a match, so a caller can try an optional character and carry on if it is
// absent.
bool Literal(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

} // namespace

// Does no checking of its own; the parsers call ValidDay first. The LL factors make the sum
// 64-bit. 1970-01-02 01:00:00 gives 86400 + 3600 = 90000.
CivilSeconds CivilFromFields(int year, unsigned month, unsigned day, int hour, int minute,
                             int second) {
    using namespace std::chrono;
    const sys_days days{std::chrono::year{year} / std::chrono::month{month} /
                        std::chrono::day{day}};
    return days.time_since_epoch().count() * 86400LL + hour * 3600LL + minute * 60LL + second;
}

// "25/03/14,10:20:30.45" gives 2025-03-14 10:20:30, which is day 20161 and second 37230, or
// 1741947630.
std::optional<CivilSeconds> ParseInstrumentClock(std::string_view text) {
    size_t pos = 0;
    const auto yy = Digits(text, pos, 2);
    if (!yy || !Literal(text, pos, '/'))
        return std::nullopt;
    const auto mm = Digits(text, pos, 2);
    if (!mm || !Literal(text, pos, '/'))
        return std::nullopt;
    const auto dd = Digits(text, pos, 2);
    if (!dd || !Literal(text, pos, ','))
        return std::nullopt;
    const auto h = Digits(text, pos, 2);
    if (!h || !Literal(text, pos, ':'))
        return std::nullopt;
    const auto m = Digits(text, pos, 2);
    if (!m || !Literal(text, pos, ':'))
        return std::nullopt;
    const auto s = Digits(text, pos, 2);
    if (!s)
        return std::nullopt;
    // Hundredths may be absent, but a point must be followed by two digits. They are checked and
    // then dropped.
    if (Literal(text, pos, '.') && !Digits(text, pos, 2))
        return std::nullopt;
    if (pos != text.size())
        return std::nullopt;
    // The instrument writes a two-digit year; it is read as C's strptime %y reads one: 69 to 99
    // in the 1900s, 00 to 68 in the 2000s.
    const int year = *yy >= 69 ? 1900 + *yy : 2000 + *yy;
    if (!ValidDay(year, static_cast<unsigned>(*mm), static_cast<unsigned>(*dd)) || *h > 23 ||
        *m > 59 || *s > 59)
        return std::nullopt;
    return CivilFromFields(year, static_cast<unsigned>(*mm), static_cast<unsigned>(*dd), *h, *m,
                           *s);
}

// The result is midnight at the start of the day, so a run at 00:00:00 on a since date is not
// before it.
std::optional<CivilSeconds> ParseDate(std::string_view text) {
    size_t pos = 0;
    const auto y = Digits(text, pos, 4);
    if (!y || !Literal(text, pos, '-'))
        return std::nullopt;
    const auto m = Digits(text, pos, 2);
    if (!m || !Literal(text, pos, '-'))
        return std::nullopt;
    const auto d = Digits(text, pos, 2);
    if (!d || pos != text.size() ||
        !ValidDay(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d)))
        return std::nullopt;
    return CivilFromFields(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d), 0, 0, 0);
}

namespace {
struct Fields {
    int year;
    unsigned month, day;
    int64_t secondOfDay;
};

Fields Split(CivilSeconds t) {
    using namespace std::chrono;
    int64_t days = t / 86400;
    int64_t rest = t % 86400;
    // Division truncates toward zero, so a negative time needs a step back: -1 gives day 0 and
    // rest -1, which becomes day -1 and second 86399, or 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const year_month_day ymd{sys_days{std::chrono::days{days}}};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()), rest};
}
} // namespace

std::string FormatCivil(CivilSeconds t) {
    const Fields f = Split(t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", f.year, f.month, f.day,
                  static_cast<int>(f.secondOfDay / 3600), static_cast<int>(f.secondOfDay / 60 % 60),
                  static_cast<int>(f.secondOfDay % 60));
    return buf;
}

std::string FormatDate(CivilSeconds t) {
    // The first ten characters are the date as long as the year has four digits.
    return FormatCivil(t).substr(0, 10);
}

// Rounds down for negative times as well: -1 and -86400 both give day -1, and -86401 gives day -2.
int64_t CivilDay(CivilSeconds t) {
    return t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
}
