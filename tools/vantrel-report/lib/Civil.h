#pragma once
// Calendar times as seconds since 1970-01-01 00:00 of a wall clock, without a zone: the
// instrument's clock has none, and host times are taken in local time, so both compare alike.
//   ParseInstrumentClock("25/03/14,10:20:30.45") -> 2025-03-14 10:20:30 (fraction dropped)
//   ParseInstrumentClock("25/13/14,10:20:30")    -> none (no 13th month)
//   ParseInstrumentClock("68/12/31,23:59:59")    -> 2068-12-31 (00 to 68: the 2000s)
//   ParseInstrumentClock("69/01/01,00:00:00")    -> 1969-01-01 (69 to 99: the 1900s, as strptime %y)
//   ParseDate("2025-03-01")  -> 2025-03-01 00:00:00     ParseDate("2025-3-1") -> none
//   FormatCivil(t)           -> "2025-03-14 10:20:30"   FormatDate(t) -> "2025-03-14"
//   CivilDay(t)              -> the day's number since 1970-01-01 (negative before it)

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

using CivilSeconds = int64_t;

CivilSeconds CivilFromFields(int year, unsigned month, unsigned day, int hour, int minute,
                             int second);
std::optional<CivilSeconds> ParseInstrumentClock(std::string_view text);
std::optional<CivilSeconds> ParseDate(std::string_view text);
CivilSeconds CivilFromLocal(std::time_t t);
std::string FormatCivil(CivilSeconds t);
std::string FormatDate(CivilSeconds t);
int64_t CivilDay(CivilSeconds t);
