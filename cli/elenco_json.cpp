/*
 * Writes the list's JSON text by hand, byte for byte as nlohmann's dump() would. scriviStringa
 * escapes each string or refuses invalid UTF-8, and scriviTestata writes a header's fields in
 * testataInJson's order. scriviRiga wraps the header with the row's own fields, and
 * scriviElencoJson splits the rows into pieces that are written on lent threads and passed to the
 * sink in order.
 */
#include "cli/elenco_json.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "app/messages/messaggi.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"
#include "core/crypto/json_canonico.h"

namespace tovrin::cli {

namespace {

using Json = nlohmann::ordered_json;

void scriviBooleano(std::string& out, bool b) {
    out += b ? "true" : "false";
}

// The text of an attribute's name up to its value: `"descrizione":{"v":`. Names are ASCII
// without quotes, so they need no escaping.
const std::array<std::string, nomiAttributi.size()>& apertureAttributi() {
    // Built once, on the first call. Only the first opening lacks the leading comma, so joining
    // them in order gives a valid object body.
    static const auto aperture = [] {
        std::array<std::string, nomiAttributi.size()> a;
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = (i > 0 ? ",\"" : "\"") + std::string(nomiAttributi[i]) + "\":{\"v\":";
        return a;
    }();
    return aperture;
}

}  // namespace

void scriviStringa(std::string& out, std::string_view s) {
    if (!scriviTestoJson(out, s)) throw Errore(traduci("Testo UTF-8 non valido in un login."));
}

void scriviTestata(std::string& out, const Testata& t) {
    // The fields and their order are testataInJson's.
    out += "{\"v\":2,\"codice\":";
    scriviStringa(out, t.codice);
    out += ",\"attr\":{";
    const auto& aperture = apertureAttributi();
    for (std::size_t i = 0; i < nomiAttributi.size(); ++i) {
        out += aperture[i];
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
    // dal is optional and is written first with its trailing comma; dichiarato is always present,
    // so the object never ends on a comma.
    if (t.obsoleto) {
        out += ",\"obsoleto\":{";
        if (t.obsoleto->dal) {
            out += "\"dal\":";
            scriviStringa(out, *t.obsoleto->dal);
            out += ',';
        }
        out += "\"dichiarato\":";
        scriviStringa(out, t.obsoleto->dichiarato);
        out += '}';
    }
    if (t.origine) {
        out += ",\"origine\":";
        scriviStringa(out, *t.origine);
    }
    // Extra fields keep their own order after the known ones. Names already written are skipped,
    // obsoleto and origine only when the header has its own, so no name appears twice.
    for (const auto& [nome, valore] : t.altri.items()) {
        const bool gia = nome == "v" || nome == "codice" || nome == "attr" || nome == "etichette" ||
                         nome == "creato" || nome == "modificato" ||
                         (t.obsoleto && nome == "obsoleto") || (t.origine && nome == "origine");
        if (gia) continue;
        out += ',';
        scriviStringa(out, nome);
        out += ':';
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

void scriviElencoJson(const std::vector<VoceElenco>& righe, const InParallelo& parallelo,
                      const std::function<void(std::string_view)>& scrivi) {
    constexpr std::size_t kPezzo = 256;
    constexpr std::size_t kPezziPerGiro = 8;
    // The same buffers serve every round: fresh ones for the whole text would cost a page
    // fault per 4 KiB written.
    std::vector<std::string> pezzi(kPezziPerGiro);
    scrivi("[");
    // Each round covers up to 2048 rows in pieces of 256. For 2500 rows, the first round writes 8
    // full pieces and the second writes 2, of 256 and 196 rows. No rows means no round, and the
    // text "[]".
    for (std::size_t giro = 0; giro < righe.size(); giro += kPezzo * kPezziPerGiro) {
        const std::size_t n = std::min(kPezziPerGiro, (righe.size() - giro + kPezzo - 1) / kPezzo);
        // Each piece writes only its own buffer, so the threads share no output; the buffers are
        // handed to scrivi in order only after parallelo returns.
        parallelo(n, [&](std::size_t p) {
            const std::size_t da = giro + p * kPezzo;
            const std::size_t a = std::min(righe.size(), da + kPezzo);
            std::string& out = pezzi[p];
            out.clear();
            out.reserve((a - da) * 1100);
            for (std::size_t i = da; i < a; ++i) {
                // The comma goes before every row except the list's first, so pieces join without
                // any separator of their own.
                if (i > 0) out += ',';
                scriviRiga(out, righe[i]);
            }
        });
        for (std::size_t p = 0; p < n; ++p)
            scrivi(pezzi[p]);
    }
    scrivi("]");
}

}  // namespace tovrin::cli
