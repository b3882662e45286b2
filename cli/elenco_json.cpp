#include "cli/elenco_json.h"

#include <algorithm>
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

namespace {

void scriviRiga(std::string& out, const VoceElenco& r) {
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

}  // namespace

std::string elencoInJson(const std::vector<VoceElenco>& righe, const InParallelo& parallelo) {
    constexpr std::size_t kPezzo = 1024;
    std::vector<std::string> pezzi((righe.size() + kPezzo - 1) / kPezzo);
    parallelo(pezzi.size(), [&](std::size_t p) {
        const std::size_t da = p * kPezzo;
        const std::size_t a = std::min(righe.size(), da + kPezzo);
        std::string& out = pezzi[p];
        out.reserve((a - da) * 1100);
        for (std::size_t i = da; i < a; ++i) {
            if (i > 0) out += ',';
            scriviRiga(out, righe[i]);
        }
    });
    std::size_t lunghezza = 2;
    for (const auto& pezzo : pezzi)
        lunghezza += pezzo.size();
    std::string out;
    out.reserve(lunghezza);
    out += '[';
    for (const auto& pezzo : pezzi)
        out += pezzo;
    out += ']';
    return out;
}

}  // namespace tovrin::cli
