#include "hardware/HardwareClock.h"

#include <cstring>

namespace {

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

uint64_t HardwareClock_BuildFloorMS()
{
    static const char date[] = __DATE__;  // "Mmm dd yyyy"
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    unsigned month = 1;
    while (month < 12 && memcmp(months + 3 * (month - 1), date, 3) != 0)
        month++;
    unsigned day = static_cast<unsigned>((date[4] == ' ' ? 0 : date[4] - '0') * 10 + (date[5] - '0'));
    int64_t year = (date[7] - '0') * 1000 + (date[8] - '0') * 100 + (date[9] - '0') * 10 + (date[10] - '0');
    return static_cast<uint64_t>(DaysFromCivil(year, month, day)) * 86400000ull;
}

HardwareClock_Plan HardwareClock_Reconcile(const uint64_t* board, uint64_t system, const uint64_t* ntp, uint64_t floor)
{
    HardwareClock_Plan plan{};
    bool boardOk = board && *board >= floor;
    if (ntp && *ntp >= floor) {
        if (Distance(*ntp, system) > HARDWARECLOCK_THRESHOLD_MS)
            plan.setSystem = true, plan.system = *ntp;
        // A board without a fresh time takes network time at once.
        if (!boardOk || Distance(*ntp, *board) > HARDWARECLOCK_THRESHOLD_MS)
            plan.setBoard = true, plan.board = *ntp;
        return plan;
    }
    if (boardOk && Distance(*board, system) > HARDWARECLOCK_THRESHOLD_MS)
        plan.setSystem = true, plan.system = *board;
    return plan;
}
