/*
 * Reads the decrypted header of a login version straight from its text with simdjson on-demand.
 * The result is a normalised Testata, or nothing when the text leaves the plain v 2 shape.
 * leggiTestata walks the root object once and accepts each known field at most once and with its
 * type. It skips attribute names it does not know and gives up on any unknown top-level field.
 * Labels and the code go through Unicode normalisation only when quick ASCII checks find them not
 * already normal.
 */
#include "core/bunch/testata_login.h"

#include <bitset>

#include "core/bunch/lettura_json.h"
#include "core/logins/normalizza.h"

namespace tovrin {

namespace {

// Space, tab, line feed, vertical tab, form feed and carriage return.
bool spazioAscii(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Texts already in normal form need no trip through Unicode normalisation: plain ASCII with
// no capitals, and no blanks but single spaces inside (labels) or none at all (codes).
bool etichettaGiaNormale(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Any byte at or above 0x80, or a capital, sends the text through the full normaliser.
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
        if (spazioAscii(c)) {
            // A blank passes only as one space with a non-blank on each side: 'a b' passes, while
            // 'a  b', ' a' and 'a\tb' do not.
            if (c != ' ' || i == 0 || i + 1 == s.size() || s[i + 1] == ' ') return false;
        }
    }
    return true;
}

// Codes may hold no blank at all.
bool codiceGiaNormale(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z') || spazioAscii(c)) {
            return false;
        }
    }
    return true;
}

namespace od = simdjson::ondemand;

// The texts v and t of one attribute; false for any other shape.
bool leggiAttributo(od::value valore, Attributo& a) {
    // Each of v and t may appear once and must be a text, or the attribute is refused; a missing
    // one leaves that field as it was.
    if (valore.type().value() != od::json_type::object) return false;
    bool v = false;
    bool t = false;
    for (auto r : valore.get_object()) {
        auto [k, x] = campoJson(r);
        if (k == "v" || k == "t") {
            bool& visto = k == "v" ? v : t;
            if (visto || x.type().value() != od::json_type::string) return false;
            visto = true;
            (k == "v" ? a.v : a.t) = std::string(testoJson(x));
        } else {
            saltaJson(x);  // read past; only v and t count
        }
    }
    return true;
}

// The header, or nothing for another shape (read no further: the general way reads it all).
std::optional<Testata> leggiTestata(LetturaJson& lettura) {
    od::document& d = lettura.documento();
    if (d.type().value() != od::json_type::object) return std::nullopt;
    Testata t;
    bool versione = false;
    // One bit per top-level field, with indices 0 to 6 in the order of the branches below, so a
    // repeated field refuses the header.
    std::bitset<8> visti;
    // One bit per known attribute name, indexed by indiceAttributo.
    std::bitset<nomiAttributi.size()> attributiVisti;
    const auto unaVolta = [&](std::size_t i) {
        if (visti[i]) return false;
        visti[i] = true;
        return true;
    };
    const auto eTesto = [](od::value x) { return x.type().value() == od::json_type::string; };
    for (auto r : d.get_object()) {
        auto [k, v] = campoJson(r);
        if (k == "v") {
            if (!unaVolta(0) || v.type().value() != od::json_type::number) return std::nullopt;
            // Any number is accepted here, but only one equal to 2 as a double sets the version,
            // so 2.0 counts; v 1 continues and is refused after the walk.
            versione = valoreJson(v).get<double>() == 2;
        } else if (k == "codice") {
            if (!unaVolta(1) || !eTesto(v)) return std::nullopt;
            t.codice = std::string(testoJson(v));
        } else if (k == "creato" || k == "modificato") {
            if (!unaVolta(k == "creato" ? 2 : 3) || !eTesto(v)) return std::nullopt;
            (k == "creato" ? t.creato : t.modificato) = std::string(testoJson(v));
        } else if (k == "origine") {
            if (!unaVolta(4) || !eTesto(v)) return std::nullopt;
            t.origine = std::string(testoJson(v));
        } else if (k == "etichette") {
            if (!unaVolta(5) || v.type().value() != od::json_type::array) return std::nullopt;
            for (auto e : v.get_array()) {
                const od::value x = e.value();
                if (!eTesto(x)) return std::nullopt;
                std::string etichetta(testoJson(x));
                // Labels are normalised only when the quick check fails; empty results are dropped
                // below.
                if (!etichettaGiaNormale(etichetta)) etichetta = normalizzaEtichetta(etichetta);
                if (!etichetta.empty()) t.etichette.push_back(std::move(etichetta));
            }
        } else if (k == "attr") {
            if (!unaVolta(6) || v.type().value() != od::json_type::object) return std::nullopt;
            for (auto ra : v.get_object()) {
                auto [nome, a] = campoJson(ra);
                const auto i = indiceAttributo(nome);
                if (!i) {
                    saltaJson(a);  // names this version does not know are not read
                    continue;
                }
                // A known attribute seen twice or in the wrong shape refuses the whole header.
                if (attributiVisti[*i] || !leggiAttributo(a, t.attr[*i])) return std::nullopt;
                attributiVisti[*i] = true;
            }
        } else {
            // Any other top-level field, such as obsoleto or a field of a later version, leaves
            // the header to the general reading.
            return std::nullopt;
        }
    }
    lettura.fine();
    // The version is judged after the walk, so a header without v also gives nothing.
    if (!versione) return std::nullopt;
    if (!codiceGiaNormale(t.codice)) t.codice = normalizzaCodice(t.codice);
    for (auto& a : t.attr) {
        // Every attribute whose time is empty takes the header's creation time, whether or not it
        // was read.
        if (a.t.empty()) a.t = t.creato;
    }
    return t;
}

}  // namespace

// capacita is handed to LetturaJson so a padded text can be read in place.
std::optional<Testata> testataSemplice(std::string_view testo, std::size_t capacita) {
    LetturaJson lettura(testo, capacita);
    return conErroreJson([&] { return leggiTestata(lettura); });
}

}  // namespace tovrin
