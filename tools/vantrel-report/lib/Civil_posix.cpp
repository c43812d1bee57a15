/*
 * Breaks a host time into local calendar fields, then recounts them without a zone.
 */
#include "Civil.h"

CivilSeconds CivilFromLocal(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return CivilFromFields(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                           static_cast<unsigned>(tm.tm_mday), tm.tm_hour, tm.tm_min, tm.tm_sec);
}
