/*
 * Turns a password into its SHA-1 as 40 upper-case hex digits and splits them into the five-digit
 * prefix that is sent and the 35-digit suffix kept on the device. It also reads the range
 * service's answer into suffix and count pairs. The caller sends prefisso(), passes the answer
 * body to leggiIntervallo, and looks up suffisso() in the resulting lines with volteDi.
 */
#include "app/tools/violazioni.h"

#include <algorithm>
#include <limits>

#include "core/crypto/sha1.h"

namespace tovrin {

namespace {

// 40 - 5 = 35 is the length a suffix must have, both in a parsed line and in the digest's tail.
constexpr std::size_t kSuffisso = ImprontaViolazioni::kCifre - ImprontaViolazioni::kPrefisso;

// Only space, tab and CR are trimmed, which also removes the CR that a CR LF line end leaves after
// the count.
std::string_view senzaBianchi(std::string_view t) {
    const auto bianco = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!t.empty() && bianco(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && bianco(t.back()))
        t.remove_suffix(1);
    return t;
}

// Returns 0 for anything but a hex digit. Since 0 is never a digit, callers use it as the failure
// mark.
char cifraMaiuscola(char c) {
    if (c >= '0' && c <= '9') return c;
    if (c >= 'A' && c <= 'F') return c;
    if (c >= 'a' && c <= 'f') return static_cast<char>(c - 'a' + 'A');
    return 0;
}

}  // namespace

ImprontaViolazioni::ImprontaViolazioni(VistaByte password) : esadecimale_(kCifre) {
    const BufferSicuro digest = sha1(password);
    constexpr char cifre[] = "0123456789ABCDEF";
    // Each digest byte gives two digits, high nibble first: 0x5B gives '5' then 'B'. SHA-1's 20
    // bytes fill the 40 digits exactly.
    for (std::size_t i = 0; i < digest.size(); ++i) {
        esadecimale_.data()[2 * i] = static_cast<std::uint8_t>(cifre[digest.data()[i] >> 4]);
        esadecimale_.data()[2 * i + 1] = static_cast<std::uint8_t>(cifre[digest.data()[i] & 0xF]);
    }
}

std::string ImprontaViolazioni::prefisso() const {
    return std::string(esadecimale_.testo().substr(0, kPrefisso));
}

std::string_view ImprontaViolazioni::suffisso() const noexcept {
    // The view points into esadecimale_, so it is valid only while this object lives.
    return esadecimale_.testo().substr(kPrefisso);
}

std::vector<RigaIntervallo> leggiIntervallo(std::string_view risposta) {
    std::vector<RigaIntervallo> righe;
    while (!risposta.empty()) {
        // When no '\n' is left, find gives npos and the min takes the rest as the last line. The
        // min two lines down keeps fine + 1 from passing the end.
        const std::size_t fine = std::min(risposta.find('\n'), risposta.size());
        const std::string_view riga = risposta.substr(0, fine);
        risposta.remove_prefix(std::min(fine + 1, risposta.size()));

        const std::size_t duePunti = riga.find(':');
        if (duePunti == std::string_view::npos) continue;
        const std::string_view suffisso = senzaBianchi(riga.substr(0, duePunti));
        const std::string_view conteggio = senzaBianchi(riga.substr(duePunti + 1));
        if (suffisso.size() != kSuffisso || conteggio.empty()) continue;
        RigaIntervallo r;
        r.suffisso.resize(kSuffisso);
        bool buona = true;
        // The loop stops at the first character that is not hex, and the line is then dropped.
        for (std::size_t i = 0; i < kSuffisso && buona; ++i) {
            r.suffisso[i] = cifraMaiuscola(suffisso[i]);
            buona = r.suffisso[i] != 0;
        }
        constexpr std::uint64_t kMassimo = std::numeric_limits<std::uint64_t>::max();
        for (const char c : conteggio) {
            if (c < '0' || c > '9') {
                buona = false;
                break;
            }
            const auto cifra = static_cast<std::uint64_t>(c - '0');
            // If volte exceeds (max - digit) / 10, then volte * 10 + digit would overflow, so
            // volte becomes max. It stays max for every later digit, since max always exceeds that
            // bound.
            r.volte = r.volte > (kMassimo - cifra) / 10 ? kMassimo : r.volte * 10 + cifra;
        }
        if (buona) righe.push_back(std::move(r));
    }
    return righe;
}

std::uint64_t volteDi(const std::vector<RigaIntervallo>& righe, std::string_view suffisso) {
    std::uint64_t volte = 0;
    for (const RigaIntervallo& r : righe) {
        // The size check keeps std::equal from reading past the end of the query.
        if (r.suffisso.size() != suffisso.size()) continue;
        // The query is upper-cased digit by digit, so a lower-case query matches. A non-hex query
        // character maps to 0 and never matches.
        if (std::equal(r.suffisso.begin(), r.suffisso.end(), suffisso.begin(),
                       [](char a, char b) { return a == cifraMaiuscola(b); })) {
            volte = std::max(volte, r.volte);
        }
    }
    return volte;
}

}  // namespace tovrin
