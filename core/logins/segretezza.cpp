/*
 * Decides from an item's label alone whether its value should be hidden. Each label is first
 * normalised with normalizzaEtichetta, then tested against three all-lowercase ECMAScript
 * patterns, each built once on first use. identita matches words naming who or where.
 * nominaSegreto matches words naming a secret, and segreto adds the code words to those.
 * sembraSegreto lets an identity word clear a label only when no secret word sits beside it.
 * segretoSenzaIndicazione also hides every label outside the exact list in chiare.
 */
#include "core/logins/segretezza.h"

#include <regex>
#include <set>
#include <string>

#include "core/logins/normalizza.h"

namespace tovrin {

namespace {

// ECMAScript regular expressions, as the page writes the same rule: \b is a boundary of
// ASCII word characters there too.
// Words that name who or where, taken from the start of a word: "portafoglio" is not "porta",
// "zip" is not "ip".
const std::regex& identita() {
    // The \b before the group ties each word to a word start; ip, porta and port also need a
    // boundary after them, so "porta ssh" matches while "portale" does not.
    static const std::regex r(
        "\\b(user|utente|login|email|e-mail|mail|nome|name|telefono|phone|iban|bic|swift|"
        "scadenza|expir|titolare|intestat|ip\\b|host|server|porta\\b|port\\b|url|sito)");
    return r;
}

// A secret named beside who or where it is for ("password utente", "chiave ssh server",
// "token sito") is still a secret; "codice" alone is not ("codice utente").
const std::regex& nominaSegreto() {
    // The same alternatives as segreto less codice and code, so "codice utente" stays clear while
    // "password utente" does not.
    static const std::regex r(
        "pass|pwd|2fa|mfa|autenticat|authenticat|pin\\b|^pin|puk|cvv|cvc|\\bcin\\b|cip\\b|"
        "frase|segret|secret|risposta|answer|token|otp|seed|chiave|\\bkey\\b|mnemon|recovery|"
        "recupero");
    return r;
}

// Most alternatives match inside a word. pin must end a word or start the label ("pinna" yes,
// "spinta" no), and cin and key must stand alone, keeping "cinema", "keyboard" and "monkey" out.
const std::regex& segreto() {
    static const std::regex r(
        "pass|pwd|2fa|mfa|autenticat|authenticat|pin\\b|^pin|puk|cvv|cvc|\\bcin\\b|cip\\b|frase|"
        "segret|secret|risposta|answer|token|otp|seed|chiave|\\bkey\\b|codice|code|mnemon|"
        "recovery|recupero");
    return r;
}

// Used with regex_match, so the whole label must be expir followed only by non-space characters:
// "expiry" fits, "expiration date" does not.
const std::regex& scadenzaInglese() {
    static const std::regex r("expir\\S*");
    return r;
}

// Exact normalised labels only: "numero cliente" is here, "cliente" alone is not.
const std::set<std::string, std::less<>>& chiare() {
    static const std::set<std::string, std::less<>> s = {"user",
                                                         "username",
                                                         "utente",
                                                         "nome utente",
                                                         "login",
                                                         "account",
                                                         "email",
                                                         "e-mail",
                                                         "email di apertura",
                                                         "mail",
                                                         "nome",
                                                         "name",
                                                         "url",
                                                         "sito",
                                                         "site",
                                                         "indirizzo ip",
                                                         "ip",
                                                         "host",
                                                         "hostname",
                                                         "server",
                                                         "porta",
                                                         "port",
                                                         "telefono",
                                                         "phone",
                                                         "iban",
                                                         "bic",
                                                         "swift",
                                                         "scadenza",
                                                         "titolare",
                                                         "intestatario",
                                                         "numero cliente",
                                                         "customer number"};
    return s;
}

}  // namespace

bool sembraSegreto(std::string_view etichetta) {
    const std::string e = normalizzaEtichetta(etichetta);
    // Trace: "codice utente" hits identita and misses nominaSegreto, so it is false; "password
    // utente" hits both and falls through to segreto.
    if (std::regex_search(e, identita()) && !std::regex_search(e, nominaSegreto())) return false;
    return std::regex_search(e, segreto());
}

bool segretoSenzaIndicazione(std::string_view etichetta) {
    const std::string e = normalizzaEtichetta(etichetta);
    // Secret unless the label is clear and does not look secret: "porta ssh" is not in the set, so
    // it is hidden even though sembraSegreto says no.
    const bool chiara = chiare().contains(e) || std::regex_match(e, scadenzaInglese());
    return sembraSegreto(e) || !chiara;
}

}  // namespace tovrin
