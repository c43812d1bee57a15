/*
 * Decides whether the line rate a driver reports is near enough.
 */
#include "SerialRate.h"

#include <cstdlib>

bool RateAccepted(int asked, int reported) {
    if (asked <= 0 || reported <= 0)
        return false;
    const long long difference = std::llabs(static_cast<long long>(reported) - asked);
    // The limit is inclusive: 9600 allows 288 off.
    return difference * 100 <= static_cast<long long>(asked) * 3;
}
