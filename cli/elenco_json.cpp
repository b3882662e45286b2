#include "cli/elenco_json.h"

#include <nlohmann/json.hpp>

#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"
#include "core/crypto/json_canonico.h"

namespace tovrin::cli {

namespace {

using Json = nlohmann::ordered_json;

void scriviChiave(std::string& out, std::string_view chiave) {
    scriviStringa(out, chiave);
    out += ':';
}

void scriviBooleano(std::string& out, bool b) {
    out += b ? "true" : "false";
}

}  // namespace

void scriviStringa(std::string& out, std::string_view s) {
    if (!utf8Valido(s)) throw Errore("Testo UTF-8 non valido in un login.");
    scriviStringaJson(out, s);
}

void scriviTestata(std::string& out, const Testata& t) {
    // The fields and their order are testataInJson's.
    out += "{\"v\":2,";
    scriviChiave(out, "codice");
    scriviStringa(out, t.codice);
    out += ",\"attr\":{";
    for (std::size_t i = 0; i < nomiAttributi.size(); ++i) {
        if (i > 0) out += ',';
        scriviChiave(out, nomiAttributi[i]);
        out += "{\"v\":";
        scriviStringa(out, t.attr[i].v);
        out += ",\"t\":";
        scriviStringa(out, t.attr[i].t);
        out += '}';
    }
    out += "},\"etichette\":[";
    for (std::size_t i = 0; i < t.etichette.size(); ++i) {
        if (i > 0) out += ',';
        scriviStringa(out, t.etichette[i]);
    }
    out += "],\"creato\":";
    scriviStringa(out, t.creato);
    out += ",\"modificato\":";
    scriviStringa(out, t.modificato);
    if (t.obsoleto) {
        out += ",\"obsoleto\":{";
        if (t.obsoleto->dal) {
            scriviChiave(out, "dal");
            scriviStringa(out, *t.obsoleto->dal);
            out += ',';
        }
        scriviChiave(out, "dichiarato");
        scriviStringa(out, t.obsoleto->dichiarato);
        out += '}';
    }
    if (t.origine) {
        out += ",\"origine\":";
        scriviStringa(out, *t.origine);
    }
    for (const auto& [nome, valore] : t.altri.items()) {
        const bool gia = nome == "v" || nome == "codice" || nome == "attr" || nome == "etichette" ||
                         nome == "creato" || nome == "modificato" ||
                         (t.obsoleto && nome == "obsoleto") || (t.origine && nome == "origine");
        if (gia) continue;
        out += ',';
        scriviChiave(out, nome);
        out += valore.dump();
    }
    out += '}';
}

std::string elencoInJson(const std::vector<VoceElenco>& righe) {
    std::string out;
    out.reserve(righe.size() * 1100 + 2);
    out += '[';
    for (std::size_t i = 0; i < righe.size(); ++i) {
        const VoceElenco& r = righe[i];
        if (i > 0) out += ',';
        out += "{\"rec\":";
        scriviStringa(out, r.rec);
        out += ",\"codice\":";
        scriviStringa(out, r.testata->codice);
        out += ",\"descrizione\":";
        scriviStringa(out, r.testata->attributo("descrizione").v);
        out += ",\"testata\":";
        scriviTestata(out, *r.testata);
        out += ",\"versione\":";
        scriviStringa(out, r.versione);
        out += ",\"hlc\":";
        scriviStringa(out, r.hlc);
        out += ",\"eliminato\":";
        scriviBooleano(out, r.eliminato);
        out += ",\"conflitti\":";
        out += std::to_string(r.conflitti);
        out += ",\"codiceDoppio\":";
        scriviBooleano(out, r.codiceDoppio);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace tovrin::cli
