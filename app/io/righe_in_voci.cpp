/*
 * Turns a read sheet into import entries. Row 1 is classified column by column into attributes,
 * the code, items with a label and a secrecy flag, or nothing, and the non-blank cells of each
 * later row are applied in column order. Within a row, the first value for each attribute, for the
 * code and for each item label wins. Rows without a description, with an invalid code, or with a
 * code already seen are reported by row number and skipped. Provisional codes are given only after
 * every row is read.
 */
#include "app/io/righe_in_voci.h"

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "app/messages/messaggi.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/normalizza.h"
#include "core/logins/segretezza.h"

namespace tovrin {

namespace {

// Lies outside the attribute indices 0 to 10, so the code column cannot be mistaken for an
// attribute.
constexpr int kCodice = -1;

struct Intestazione {
    std::string_view testo;
    int campo;  // index in nomiAttributi, or kCodice
};

// Our headings in both languages and the usual variants; then those of the CSV exports of
// other password managers (KeePassXC, Bitwarden, 1Password, Chrome, Firefox).
constexpr Intestazione kIntestazioni[] = {
    {"codice", kCodice},
    {"code", kCodice},
    {"id", kCodice},
    {"codice login", kCodice},
    {"descrizione", 0},
    {"description", 0},
    {"organizzazione", 1},
    {"organisation", 1},
    {"organization", 1},
    {"owner_org", 1},
    {"owner org", 1},
    {"owner_organization", 1},
    {"owner organization", 1},
    {"utente (persona)", 2},
    {"user (person)", 2},
    {"utente", 2},
    {"owner", 2},
    {"entit\xc3\xa0 soggetto", 3},
    {"subject entity", 3},
    {"subject_entity", 3},
    {"entita_soggetto", 3},
    {"entita soggetto", 3},
    {"entit\xc3\xa0", 3},
    {"entita", 3},
    {"tipo istanza", 4},
    {"instance type", 4},
    {"tipo_istanza", 4},
    {"tipo", 4},
    {"type", 4},
    {"url di accesso", 5},
    {"access url", 5},
    {"access_url", 5},
    {"url_di_accesso", 5},
    {"url", 5},
    {"url documentazione", 6},
    {"documentation url", 6},
    {"documentation_url", 6},
    {"url_documentazione", 6},
    {"docum_url", 6},
    {"docum url", 6},
    {"documentation", 6},
    {"secondo livello di sicurezza", 7},
    {"second security level", 7},
    {"secondo_livello_di_sicurezza", 7},
    {"2factor_auth", 7},
    {"2factor auth", 7},
    {"further_verification", 7},
    {"further verification", 7},
    {"two factor", 7},
    {"2fa", 7},
    {"istruzioni di apertura", 8},
    {"opening instructions", 8},
    {"istruzioni_di_apertura", 8},
    {"opening_instructions", 8},
    {"initial_comm", 8},
    {"initial comm", 8},
    {"parole chiave", 9},
    {"keywords", 9},
    {"parole_chiave", 9},
    {"parole", 9},
    {"note", 10},
    {"notes", 10},
    {"remarks", 10},
    // Other managers' exports.
    {"title", 0},
    {"name", 0},
    {"login_uri", 5},
    {"origin", 5},
    {"group", 9},
    {"folder", 9},
    {"tags", 9},
};

// Item columns of other managers' exports, under the labels people use here.
constexpr std::pair<std::string_view, std::string_view> kEtichetteAltrui[] = {
    {"login_username", "username"},
    {"login_password", "password"},
    {"login_totp", "totp"},
    {"otpauth", "totp"},
};

// Bookkeeping columns of other managers' exports: not worth an item in every login.
constexpr std::string_view kIgnorate[] = {
    "favorite",    "reprompt",      "icon",
    "guid",        "httprealm",     "formactionorigin",
    "timecreated", "timelastused",  "timepasswordchanged",
    "archived",    "last modified", "created",
};

// Compares exactly with the normalised heading and returns the first match in table order, so
// table entries must be written the way normalizzaEtichetta leaves a heading.
std::optional<int> campoDi(std::string_view normalizzata) {
    for (const Intestazione& i : kIntestazioni)
        if (i.testo == normalizzata) return i.campo;
    return std::nullopt;
}

// nessuno marks blank or bookkeeping headings, whose cells are skipped. campo carries an attribute
// index or kCodice. elemento carries the item label and whether the item is secret.
struct Colonna {
    enum class Tipo { nessuno, campo, elemento };
    Tipo tipo = Tipo::nessuno;
    int campo = 0;
    std::string etichetta;
    bool segreto = true;
};

// The order matters: attribute and code headings are tried first, then the bookkeeping list, and
// only then an item. A bookkeeping heading is counted in campiIgnorati under its trimmed original
// text.
Colonna colonnaDa(std::string_view intestazione, Lettura& lettura) {
    Colonna c;
    const std::string n = normalizzaEtichetta(intestazione);
    if (n.empty()) return c;
    if (const auto campo = campoDi(n)) {
        c.tipo = Colonna::Tipo::campo;
        c.campo = *campo;
        return c;
    }
    if (std::find(std::begin(kIgnorate), std::end(kIgnorate), n) != std::end(kIgnorate)) {
        ++lettura.campiIgnorati[std::string(rifilaJs(intestazione))];
        return c;
    }
    c.tipo = Colonna::Tipo::elemento;
    static const std::regex suffisso(
        "^(.*?)\\s*\\(\\s*(segreto|secret|nascosto|hidden|visibile|visible|in chiaro|clear)\\s*"
        "\\)$");
    std::smatch m;
    std::optional<bool> segreto;
    std::string etichetta = n;
    // A trailing parenthesised word sets secrecy and is cut off: "nota ( secret )" gives the
    // secret label nota. A heading that is only the suffix keeps it as its label, because m[1]
    // must not be empty.
    if (std::regex_match(n, m, suffisso) && m[1].length() > 0) {
        etichetta = normalizzaEtichetta(m[1].str());
        const std::string parola = m[2].str();
        segreto =
            parola == "segreto" || parola == "secret" || parola == "nascosto" || parola == "hidden";
    }
    // Renaming comes after the suffix is cut, so "login_password (visible)" becomes a clear
    // password item.
    for (const auto& [altrui, nostra] : kEtichetteAltrui)
        if (etichetta == altrui) etichetta = std::string(nostra);
    // With no suffix, secrecy is left to segretoSenzaIndicazione on the final label.
    c.segreto = segreto ? *segreto : segretoSenzaIndicazione(etichetta);
    c.etichetta = std::move(etichetta);
    return c;
}

// The host of an address, for exports that have no title column (Firefox).
std::string host(std::string_view url) {
    if (const std::size_t s = url.find("://"); s != std::string_view::npos)
        url.remove_prefix(s + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (const std::size_t at = url.rfind('@'); at != std::string_view::npos)
        url.remove_prefix(at + 1);
    return std::string(url);
}

}  // namespace

bool intestazioneDescrizione(std::string_view intestazione) {
    return campoDi(normalizzaEtichetta(intestazione)) == 0;
}

Lettura righeInVoci(const Foglio& foglio) {
    Lettura lettura;
    lettura.formato = foglio.formato;
    lettura.foglio = foglio.nome;
    lettura.numeri = foglio.numeri;

    // Only row 1 builds the columns, and a column index met twice keeps its first heading.
    // colonnaDa may add to campiIgnorati as it goes.
    std::map<std::uint32_t, Colonna> colonne;
    for (const RigaFoglio& r : foglio.righe) {
        if (r.numero != 1) continue;
        for (const CellaFoglio& c : r.celle)
            if (!colonne.contains(c.colonna))
                colonne.emplace(c.colonna, colonnaDa(c.testo, lettura));
    }
    const auto con = [&](int campo) {
        return std::any_of(colonne.begin(), colonne.end(), [&](const auto& c) {
            return c.second.tipo == Colonna::Tipo::campo && c.second.campo == campo;
        });
    };
    // A sheet with no description column but with a URL column takes each entry's description from
    // the host of that entry's URL.
    const bool descrizioneDaUrl = !con(0) && con(5);
    if (!con(0) && !descrizioneDaUrl) {
        lettura.errori.push_back({1, traduci("manca la colonna «descrizione» nella riga 1")});
        return lettura;
    }

    // Holds the codes accepted so far across the sheet: the first row with a code keeps it, and
    // later rows with the same code are reported.
    std::set<std::string, std::less<>> codici;
    for (const RigaFoglio& r : foglio.righe) {
        if (r.numero == 1) continue;
        std::vector<const CellaFoglio*> celle;
        // Cells that are blank after trimming are dropped, and a row left with none is neither
        // counted nor reported.
        for (const CellaFoglio& c : r.celle)
            if (!rifilaJs(c.testo).empty()) celle.push_back(&c);
        if (celle.empty()) continue;
        // Sorting by column makes the leftmost cell win among columns with the same attribute or
        // label, whatever order the cells came in.
        std::stable_sort(
            celle.begin(), celle.end(),
            [](const CellaFoglio* a, const CellaFoglio* b) { return a->colonna < b->colonna; });
        // Counted before any check, so rejected rows are included in righe.
        ++lettura.righe;
        Voce v;
        std::optional<std::string_view> codice;
        // Labels already given an item in this row. A later column with the same label fills the
        // item only when the earlier column's cell was blank.
        std::set<std::string, std::less<>> etichette;
        for (const CellaFoglio* c : celle) {
            const auto col = colonne.find(c->colonna);
            if (col == colonne.end()) continue;
            const Colonna& k = col->second;
            if (k.tipo == Colonna::Tipo::campo) {
                // Attributes and the code are trimmed.
                const std::string_view t = rifilaJs(c->testo);
                if (k.campo == kCodice) {
                    if (!codice) codice = t;
                } else if (v.attr[static_cast<std::size_t>(k.campo)].empty()) {
                    v.attr[static_cast<std::size_t>(k.campo)] = std::string(t);
                }
            } else if (k.tipo == Colonna::Tipo::elemento && etichette.insert(k.etichetta).second) {
                ElementoVoce e;
                e.etichetta = k.etichetta;
                // The item value is the untrimmed cell text, so leading and trailing spaces in a
                // password survive.
                e.valore = BufferSicuro::daTesto(c->testo);
                e.segreto = k.segreto;
                v.elementi.push_back(std::move(e));
            }
        }
        // This overwrites the description, but descrizioneDaUrl holds only when no column maps to
        // it, so no value is lost.
        if (descrizioneDaUrl) v.attr[0] = host(v.attr[5]);
        // Rejected before the code is checked, so a code on a row without a description does not
        // block the same code on a later row.
        if (v.attr[0].empty()) {
            lettura.errori.push_back({static_cast<int>(r.numero), traduci("manca la descrizione")});
            continue;
        }
        v.attr[9] = paroleUnite(v.attr[9]);
        if (codice) {
            v.codice = normalizzaCodice(*codice);
            // The message shows the normalised code, and an invalid code is never added to codici.
            if (!codiceValido(v.codice)) {
                lettura.errori.push_back(
                    {static_cast<int>(r.numero), traduci("codice non valido: {0}", v.codice)});
                continue;
            }
            if (!codici.insert(v.codice).second) {
                lettura.errori.push_back({static_cast<int>(r.numero),
                                          traduci("codice ripetuto nel foglio: {0}", v.codice)});
                continue;
            }
        } else {
            // Counts the entries that will receive a provisional code.
            ++lettura.senzaCodice;
        }
        lettura.voci.push_back(std::move(v));
    }
    // Runs after all rows so the provisional codes skip every code the sheet holds.
    assegnaProvvisori(lettura.voci);
    return lettura;
}

}  // namespace tovrin
