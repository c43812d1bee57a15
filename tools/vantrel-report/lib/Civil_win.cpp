#include "Civil.h"

#include <windows.h>

// Through the system's own time conversion: the C library's refuses times before 1970, which a
// file's time on Windows may be (it counts from 1601).
CivilSeconds CivilFromLocal(std::time_t t) {
    constexpr int64_t kFrom1601 = 11644473600LL; // seconds from 1601 to 1970
    const auto ticks = static_cast<uint64_t>((static_cast<int64_t>(t) + kFrom1601) * 10000000LL);
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME u{}, local{};
    if (!FileTimeToSystemTime(&utc, &u) || !SystemTimeToTzSpecificLocalTime(nullptr, &u, &local))
        return t; // out of the system's range: kept as it is, in UTC
    return CivilFromFields(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                           local.wSecond);
}
