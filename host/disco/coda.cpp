/*
 * Scans bytes for the first offset where an intact block starts. A block is a 4-byte big-endian
 * header length, then a JSON header with string "n", a length "l" and string "h", then "l" data
 * bytes whose improntaDi equals "h". Each length is bounded by the bytes remaining before anything
 * is parsed or sliced.
 */
#include "host/disco/coda.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "core/crypto/impronte.h"

namespace tovrin {

namespace {

// Longer headers are rejected before parsing.
constexpr std::size_t kTestataMassima = 65536;

std::size_t leggi32(const std::uint8_t* p) {
    return (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) |
           std::size_t{p[3]};
}

// The data length of a header, when it is a whole number of 0 or more.
std::optional<std::uint64_t> lunghezzaDati(const nlohmann::json& l) {
    if (l.is_number_unsigned()) return l.get<std::uint64_t>();
    if (l.is_number_float()) {
        const double valore = l.get<double>();
        // Accepts whole floats such as 12.0. The cap of 9.0e15 stays below 2^53, so the double is
        // exact.
        if (valore >= 0 && valore <= 9.0e15 && std::floor(valore) == valore)
            return static_cast<std::uint64_t>(valore);
    }
    return std::nullopt;
}

bool bloccoIntegroA(VistaByte coda, std::size_t inizio) {
    const std::size_t restano = coda.size() - inizio;
    if (restano < 4) return false;
    const std::size_t h = leggi32(coda.data() + inizio);
    // restano is at least 4 here, so restano - 4 cannot wrap.
    if (h == 0 || h > kTestataMassima || h > restano - 4) return false;
    const auto testata = coda.subspan(inizio + 4, h);
    if (testata.front() != '{') return false;
    // With exceptions off, bad JSON yields a discarded value, which is not an object and is
    // rejected below.
    const auto json = nlohmann::json::parse(testata.begin(), testata.end(), nullptr, false);
    if (!json.is_object()) return false;
    const auto n = json.find("n");
    const auto l = json.find("l");
    const auto impronta = json.find("h");
    if (n == json.end() || !n->is_string() || l == json.end() || impronta == json.end() ||
        !impronta->is_string())
        return false;
    const auto lunghezza = lunghezzaDati(*l);
    const std::size_t dopoTestata = restano - 4 - h;
    if (!lunghezza || *lunghezza > dopoTestata) return false;
    const auto dati = coda.subspan(inizio + 4 + h, static_cast<std::size_t>(*lunghezza));
    return improntaDi(dati) == impronta->get_ref<const std::string&>();
}

}  // namespace

std::optional<std::size_t> bloccoIntegroIn(VistaByte coda) {
    // Requires at least one byte beyond the 4-byte length field at each offset tried.
    for (std::size_t inizio = 0; inizio + 4 < coda.size(); ++inizio)
        if (bloccoIntegroA(coda, inizio)) return inizio;
    return std::nullopt;
}

}  // namespace tovrin
