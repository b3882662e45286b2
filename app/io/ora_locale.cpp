/*
 * Converts between vault times and the local wall-clock times used in export files, through the C
 * library's mktime and localtime_r in the process's time zone. Parsing accepts only the exact
 * year-month-day forms that locale checks, and falls back to msDaIso for ISO timestamps containing
 * T. Formatting always produces year-month-day hours:minutes:seconds.
 */
#include "app/io/ora_locale.h"

#include <cstdio>
#include <ctime>

#include "core/logins/tempo.h"

namespace tovrin {

namespace {

// Reads exactly n decimal digits starting at i into v. It returns false if the text is too short
// or any of those characters is not a digit, so a sign or a space is refused.
bool cifre(std::string_view t, std::size_t i, std::size_t n, int& v) {
    if (i + n > t.size()) return false;
    v = 0;
    for (std::size_t k = i; k < i + n; ++k) {
        if (t[k] < '0' || t[k] > '9') return false;
        v = v * 10 + (t[k] - '0');
    }
    return true;
}

// Year-month-day [sep hh:mm[:ss]] exactly, as local time.
std::optional<std::int64_t> locale(std::string_view t) {
    int a = 0, m = 0, g = 0, ore = 0, min = 0, sec = 0;
    if (!cifre(t, 0, 4, a) || t.size() < 10 || t[4] != '-' || !cifre(t, 5, 2, m) || t[7] != '-' ||
        !cifre(t, 8, 2, g)) {
        return std::nullopt;
    }
    if (t.size() > 10) {
        if ((t[10] != ' ' && t[10] != 'T') || !cifre(t, 11, 2, ore) || t.size() < 16 ||
            t[13] != ':' || !cifre(t, 14, 2, min)) {
            return std::nullopt;
        }
        if (t.size() > 16 && (t.size() != 19 || t[16] != ':' || !cifre(t, 17, 2, sec))) {
            return std::nullopt;
        }
    }
    // An impossible date is no date, as for vault times.
    if (!msDaIso(std::string(t.substr(0, 10)))) return std::nullopt;
    if (ore > 23 || min > 59 || sec > 59) return std::nullopt;
    std::tm tm{};
    tm.tm_year = a - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = g;
    tm.tm_hour = ore;
    tm.tm_min = min;
    tm.tm_sec = sec;
    // A tm_isdst of -1 lets mktime decide whether daylight saving applies at that local time.
    tm.tm_isdst = -1;
    const std::time_t s = std::mktime(&tm);
    // mktime also returns -1 for one second before the epoch, a real time on 1969-12-31, so -1 on
    // that date is not taken as a failure.
    if (s == static_cast<std::time_t>(-1) && !(a == 1969 && m == 12 && g == 31)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(s) * 1000;
}

}  // namespace

std::string dataOraLocaleMs(std::int64_t ms) {
    // Rounds towards minus infinity: ms -1 gives (-1 - 999) / 1000 = -1 second, not 0.
    const std::time_t s = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    localtime_r(&s, &tm);
    char testo[64];
    std::snprintf(testo, sizeof testo, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return testo;
}

std::optional<std::string> dataOraLocale(std::string_view iso) {
    const auto ms = msDaIso(iso);
    if (!ms) return std::nullopt;
    return dataOraLocaleMs(*ms);
}

std::optional<std::string> isoDaDataFile(std::string_view testo) {
    if (const auto ms = locale(testo)) return isoDaMs(*ms);
    // Only texts with a T go on to msDaIso, so a date with a space and a zone suffix is no date.
    // For example, 2024-03-01T10:30:00Z is 20 characters, fails the exact local form, and is read
    // with its zone.
    if (testo.find('T') == std::string_view::npos) return std::nullopt;
    if (const auto ms = msDaIso(testo)) return isoDaMs(*ms);
    return std::nullopt;
}

}  // namespace tovrin
