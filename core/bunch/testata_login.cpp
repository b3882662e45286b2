#include "core/bunch/testata_login.h"

#include <bitset>

#include "core/bunch/lettura_json.h"
#include "core/logins/normalizza.h"

namespace tovrin {

namespace {

bool spazioAscii(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Texts already in normal form need no trip through Unicode normalisation: plain ASCII with
// no capitals, and no blanks but single spaces inside (labels) or none at all (codes).
bool etichettaGiaNormale(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
        if (spazioAscii(c)) {
            if (c != ' ' || i == 0 || i + 1 == s.size() || s[i + 1] == ' ') return false;
        }
    }
    return true;
}

bool codiceGiaNormale(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z') || spazioAscii(c)) {
            return false;
        }
    }
    return true;
}

// The texts v and t of one attribute; false for any other shape.
bool leggiAttributo(CursoreJson& c, Attributo& a) {
    if (c.prossimo() != '{') return false;
    c.apriOggetto();
    std::string k;
    bool v = false;
    bool t = false;
    while (c.chiave(k)) {
        if (k == "v" || k == "t") {
            bool& visto = k == "v" ? v : t;
            if (visto || c.prossimo() != '"') return false;
            visto = true;
            (k == "v" ? a.v : a.t) = c.stringa();
        } else {
            c.valore();  // read past; only v and t count
        }
    }
    return true;
}

}  // namespace

std::optional<Testata> testataSemplice(std::string_view testo) {
    CursoreJson c(testo);
    if (c.prossimo() != '{') return std::nullopt;
    c.apriOggetto();
    Testata t;
    std::string k;
    bool versione = false;
    std::bitset<8> visti;
    std::bitset<nomiAttributi.size()> attributiVisti;
    const auto unaVolta = [&](std::size_t i) {
        if (visti[i]) return false;
        visti[i] = true;
        return true;
    };
    while (c.chiave(k)) {
        if (k == "v") {
            if (!unaVolta(0) ||
                (c.prossimo() != '-' && (c.prossimo() < '0' || c.prossimo() > '9'))) {
                return std::nullopt;
            }
            const auto v = c.valore();
            versione = v.get<double>() == 2;
        } else if (k == "codice") {
            if (!unaVolta(1) || c.prossimo() != '"') return std::nullopt;
            t.codice = c.stringa();
        } else if (k == "creato" || k == "modificato") {
            if (!unaVolta(k == "creato" ? 2 : 3) || c.prossimo() != '"') return std::nullopt;
            (k == "creato" ? t.creato : t.modificato) = c.stringa();
        } else if (k == "origine") {
            if (!unaVolta(4) || c.prossimo() != '"') return std::nullopt;
            t.origine = c.stringa();
        } else if (k == "etichette") {
            if (!unaVolta(5) || c.prossimo() != '[') return std::nullopt;
            c.apriArray();
            while (c.altroElemento()) {
                if (c.prossimo() != '"') return std::nullopt;
                std::string e = c.stringa();
                if (!etichettaGiaNormale(e)) e = normalizzaEtichetta(e);
                if (!e.empty()) t.etichette.push_back(std::move(e));
            }
        } else if (k == "attr") {
            if (!unaVolta(6) || c.prossimo() != '{') return std::nullopt;
            c.apriOggetto();
            std::string nome;
            while (c.chiave(nome)) {
                const auto i = indiceAttributo(nome);
                if (!i) {
                    c.valore();  // names this version does not know are not read
                    continue;
                }
                if (attributiVisti[*i] || !leggiAttributo(c, t.attr[*i])) return std::nullopt;
                attributiVisti[*i] = true;
            }
        } else {
            return std::nullopt;
        }
    }
    c.fine();
    if (!versione) return std::nullopt;
    if (!codiceGiaNormale(t.codice)) t.codice = normalizzaCodice(t.codice);
    for (auto& a : t.attr) {
        if (a.t.empty()) a.t = t.creato;
    }
    return t;
}

}  // namespace tovrin
