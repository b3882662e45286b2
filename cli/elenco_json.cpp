#include "cli/elenco_json.h"

#include <nlohmann/json.hpp>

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
    for (const char c : s) {
        // Text beyond ASCII goes through nlohmann, which checks the UTF-8 and refuses bad bytes.
        if (static_cast<unsigned char>(c) >= 0x80) {
            out += Json(std::string(s)).dump();
            return;
        }
    }
    static constexpr char kCifre[] = "0123456789abcdef";
    out += '"';
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out += kCifre[u >> 4];
                    out += kCifre[u & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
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
