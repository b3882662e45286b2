/*
 * Reads typed fields from JSON that came from outside, without throwing. campo is the single
 * lookup the other readers build on: it returns null for a non-object or an absent name. Each
 * typed reader yields nothing on a wrong type instead of converting. intero accepts an integer in
 * any JSON number form that fits a signed 64-bit value, and testi and segmenti gather string
 * arrays into sorted sets, the latter keyed as the segment store keys names.
 */
#include "core/utenti/campi_json.h"

#include <cmath>

namespace tovrin::campi {

const Json* campo(const Json& oggetto, const char* nome) {
    if (!oggetto.is_object()) return nullptr;
    const auto it = oggetto.find(nome);
    return it == oggetto.end() ? nullptr : &*it;
}

const std::string* testo(const Json& oggetto, const char* nome) {
    const Json* v = campo(oggetto, nome);
    // Points into the JSON value, so it stays valid only while that object lives unchanged.
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<bool> booleano(const Json& oggetto, const char* nome) {
    const Json* v = campo(oggetto, nome);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> intero(const Json& valore) {
    if (valore.is_number_unsigned()) {
        const auto u = valore.get<std::uint64_t>();
        // An unsigned value above INT64_MAX, such as 2^63, gives nothing rather than wrapping to a
        // negative number.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (valore.is_number_integer()) return valore.get<std::int64_t>();
    if (valore.is_number_float()) {
        const double d = valore.get<double>();
        // 2^63 is the first double past the range; below it every integral double converts.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
            d >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::int64_t> intero(const Json& oggetto, const char* nome) {
    const Json* v = campo(oggetto, nome);
    return v ? intero(*v) : std::nullopt;
}

namespace {

std::optional<Insieme> insieme(const Json& oggetto, const char* nome, bool nomiSegmento) {
    const Json* v = campo(oggetto, nome);
    if (!v || !v->is_array()) return std::nullopt;
    Insieme fatto;
    for (const Json& e : *v) {
        // A single non-string element voids the whole set rather than being skipped.
        if (!e.is_string()) return std::nullopt;
        const std::string& s = e.get_ref<const std::string&>();
        // Duplicates collapse; with nomiSegmento set, "seg/a" and "a" become one entry.
        fatto.emplace(nomiSegmento ? senzaCartella(s) : std::string_view(s));
    }
    return fatto;
}

}  // namespace

std::optional<Insieme> testi(const Json& oggetto, const char* nome) {
    return insieme(oggetto, nome, false);
}

std::optional<Insieme> segmenti(const Json& oggetto, const char* nome) {
    return insieme(oggetto, nome, true);
}

std::string_view senzaCartella(std::string_view nomeSegmento) noexcept {
    constexpr std::string_view cartella = "seg/";
    // Only one leading "seg/" is removed, and the result views the caller's text.
    if (nomeSegmento.starts_with(cartella)) nomeSegmento.remove_prefix(cartella.size());
    return nomeSegmento;
}

std::size_t lunghezzaUtf16(std::string_view testo) noexcept {
    std::size_t n = 0;
    for (const char c : testo) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte
        n += b >= 0xF0 ? 2 : 1;            // four-byte sequences are surrogate pairs
    }
    return n;
}

}  // namespace tovrin::campi
