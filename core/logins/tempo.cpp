/*
 * Converts between milliseconds since 1970 UTC and ISO 8601 text. Both directions go through a
 * count of days from 1970-01-01 in the proleptic Gregorian calendar. The count is computed on
 * 400-year eras of 146097 days, with years starting in March so the leap day falls last. msDaIso
 * reads fixed-width fields with cifre, checks every range before building the count, and subtracts
 * any zone offset to reach UTC.
 */
#include "core/logins/tempo.h"

#include <chrono>
#include <cstdio>

namespace tovrin {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t giorniDaData(std::int64_t a, unsigned m, unsigned g) {
    // January and February count as months of the previous year.
    a -= m <= 2;
    // Floors the division so that years before 0 land in the right era.
    const std::int64_t era = (a >= 0 ? a : a - 399) / 400;
    const auto aa = static_cast<unsigned>(a - era * 400);
    // Day of the March-based year: 1 March gives 0, 1 January gives (153·10+2)/5 = 306.
    const unsigned ga = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + g - 1;
    const unsigned ge = aa * 365 + aa / 4 - aa / 100 + ga;
    // 719468 is the count for 1970-01-01 from this scheme's origin: 1970-01-01 gives era 4 and ge
    // 135080, and 4·146097 + 135080 − 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(ge) - 719468;
}

void dataDaGiorni(std::int64_t z, std::int64_t& a, unsigned& m, unsigned& g) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto ge = static_cast<unsigned>(z - era * 146097);
    const unsigned aa = (ge - ge / 1460 + ge / 36524 - ge / 146096) / 365;
    const unsigned ga = ge - (365 * aa + aa / 4 - aa / 100);
    const unsigned mp = (5 * ga + 2) / 153;
    g = ga - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Adds back the year taken away for January and February.
    a = static_cast<std::int64_t>(aa) + era * 400 + (m <= 2);
}

bool bisestile(std::int64_t a) {
    return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0;
}

unsigned giorniDelMese(std::int64_t a, unsigned m) {
    static constexpr unsigned giorni[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; msDaIso checks it before calling.
    return m == 2 && bisestile(a) ? 29 : giorni[m - 1];
}

// Reads exactly n digits at position i.
bool cifre(std::string_view t, std::size_t& i, std::size_t n, unsigned& valore) {
    if (i + n > t.size()) return false;
    valore = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const char c = t[i + k];
        if (c < '0' || c > '9') return false;
        valore = valore * 10 + static_cast<unsigned>(c - '0');
    }
    i += n;
    return true;
}

}  // namespace

std::string isoDaMs(std::int64_t ms) {
    std::int64_t giorni = ms / 86400000;
    std::int64_t resto = ms % 86400000;
    // C++ division truncates toward zero, so negative times are floored here: −1 ms gives day −1
    // and 86399999 ms, which is 1969-12-31T23:59:59.999Z.
    if (resto < 0) {
        resto += 86400000;
        --giorni;
    }
    std::int64_t a = 0;
    unsigned m = 0, g = 0;
    dataDaGiorni(giorni, a, m, g);
    char testo[40];
    std::snprintf(testo, sizeof testo, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(a), m, g, static_cast<long long>(resto / 3600000),
                  static_cast<long long>(resto / 60000 % 60),
                  static_cast<long long>(resto / 1000 % 60), static_cast<long long>(resto % 1000));
    return testo;
}

std::optional<std::int64_t> msDaIso(std::string_view t) {
    std::size_t i = 0;
    unsigned a = 0, m = 0, g = 0, ore = 0, minuti = 0, secondi = 0, millesimi = 0;
    if (!cifre(t, i, 4, a) || i >= t.size() || t[i++] != '-' || !cifre(t, i, 2, m) ||
        i >= t.size() || t[i++] != '-' || !cifre(t, i, 2, g)) {
        return std::nullopt;
    }
    // Rejects impossible dates before giorniDelMese indexes its table; 29 February passes only in
    // leap years.
    if (m < 1 || m > 12 || g < 1 || g > giorniDelMese(a, m)) return std::nullopt;
    std::int64_t scarto = 0;
    // A date alone means midnight UTC.
    if (i < t.size()) {
        if (t[i] != 'T' && t[i] != 't' && t[i] != ' ') return std::nullopt;
        ++i;
        if (!cifre(t, i, 2, ore) || i >= t.size() || t[i++] != ':' || !cifre(t, i, 2, minuti)) {
            return std::nullopt;
        }
        if (i < t.size() && t[i] == ':') {
            ++i;
            if (!cifre(t, i, 2, secondi)) return std::nullopt;
            if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
                ++i;
                const std::size_t inizio = i;
                // Digits weigh 100, 10, 1, then 0, so ".5" gives 500, and digits past the third
                // are read but dropped.
                unsigned scala = 100;
                while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
                    millesimi += static_cast<unsigned>(t[i] - '0') * scala;
                    scala /= 10;
                    ++i;
                }
                if (i == inizio) return std::nullopt;
            }
        }
        // 24:00 is accepted only when everything after it is zero, and it lands on the next day's
        // midnight; a 60th second is rejected.
        if (ore > 24 || minuti > 59 || secondi > 59 ||
            (ore == 24 && (minuti != 0 || secondi != 0 || millesimi != 0))) {
            return std::nullopt;
        }
        if (i < t.size()) {
            if (t[i] == 'Z' || t[i] == 'z') {
                ++i;
            } else if (t[i] == '+' || t[i] == '-') {
                const bool meno = t[i++] == '-';
                unsigned so = 0, sm = 0;
                if (!cifre(t, i, 2, so)) return std::nullopt;
                // The colon in the offset is optional: "+0130" and "+01:30" both read.
                if (i < t.size() && t[i] == ':') ++i;
                if (!cifre(t, i, 2, sm) || so > 23 || sm > 59) return std::nullopt;
                // Offsets are subtracted: 09:30+01:00 is 08:30 UTC.
                scarto = (static_cast<std::int64_t>(so) * 60 + sm) * 60000 * (meno ? -1 : 1);
            }
        }
        if (i != t.size()) return std::nullopt;
    }
    const std::int64_t giorni = giorniDaData(a, m, g);
    return giorni * 86400000 +
           ((static_cast<std::int64_t>(ore) * 60 + minuti) * 60 + secondi) * 1000 + millesimi -
           scarto;
}

std::string adessoIso() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return isoDaMs(static_cast<std::int64_t>(ms));
}

}  // namespace tovrin
