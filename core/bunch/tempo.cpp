/*
 * Turns milliseconds since the epoch into a UTC ISO 8601 text with milliseconds: the time is
 * floored to its day, split into calendar date and time of day, and printed with fixed widths.
 */
#include "core/bunch/tempo.h"

#include <chrono>
#include <cstdio>

namespace tovrin {

std::string istanteIso(std::int64_t ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds{ms}};
    // floor, not truncation, so for negative input the time of day stays non-negative.
    const sys_days giorno = floor<days>(t);
    const year_month_day data{giorno};
    const hh_mm_ss ora{t - giorno};
    char testo[32];
    std::snprintf(testo, sizeof testo, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<int>(data.year()), static_cast<unsigned>(data.month()),
                  static_cast<unsigned>(data.day()), static_cast<int>(ora.hours().count()),
                  static_cast<int>(ora.minutes().count()), static_cast<int>(ora.seconds().count()),
                  static_cast<int>(ora.subseconds().count()));
    return testo;
}

}  // namespace tovrin
