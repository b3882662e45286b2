/*
 * Matches the open logins against a page's host and answers three browser queries: which logins to
 * propose, what to fill for a chosen one, and what a typed login is to the stored ones. Each query
 * reduces the page address with hostDellaPagina and walks the listing with perOgniLoginDelHost.
 * That walk skips logins that are obsolete or have no header, and those whose address host
 * differs. It reads a body only for the logins that match, and stops when the callback returns
 * false.
 */
#include "app/browser/proposte_browser.h"

#include <algorithm>
#include <array>

#include "app/browser/indirizzi_browser.h"
#include "app/tools/controllo_login.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/testi.h"

namespace tovrin {

namespace {

// These are compared with labels after minuscoloJs, so they must stay in lower case to match.
constexpr std::array<std::string_view, 12> kEtichetteUtente = {
    "utente", "user", "username", "nome utente", "login",          "email",
    "e-mail", "mail", "account",  "id",          "codice cliente", "user id"};

std::string nomeDi(const Testata& t) {
    // A blank or whitespace-only description falls back to the login's code.
    const std::string_view descrizione = rifilaJs(t.attributo("descrizione").v);
    return descrizione.empty() ? t.codice : std::string(descrizione);
}

// The logins in use whose address is on the page's host, with their bodies.
template <typename Fai>
void perOgniLoginDelHost(const std::vector<LoginPerBrowser>& elenco, const std::string& host,
                         Fai&& fai) {
    for (const LoginPerBrowser& l : elenco) {
        if (!l.testata || l.testata->obsoleto) continue;
        const std::optional<std::string> suo = hostDelLogin(l.testata->attributo("urlAccesso").v);
        // Comparing optionals: a login whose address gives no host never equals the page host,
        // which is always set here.
        if (suo != host) continue;
        // The body is read only after the host matches; a missing reader or a body that cannot be
        // read skips the login.
        std::optional<Corpo> corpo = l.corpo ? l.corpo() : std::nullopt;
        if (!corpo) continue;
        // The callback returns false to stop: valoriBrowser and verificaBrowser stop at their
        // first match, while proposteBrowser always goes on.
        if (!fai(l, *corpo)) return;
    }
}

bool haTotp(const Corpo& corpo) {
    return std::any_of(corpo.elementi.begin(), corpo.elementi.end(), [](const Elemento& e) {
        // Only items in use count, and one whose TOTP parameters can be read is enough.
        return e.inUso() && totpDiElemento(e).has_value();
    });
}

}  // namespace

std::string utenteDelLogin(const Testata& testata, const Corpo& corpo) {
    const std::string_view attributo = rifilaJs(testata.attributo("utente").v);
    // The utente attribute, trimmed, wins. Otherwise the result is the first item in use with a
    // non-empty value whose lower-cased label is in kEtichetteUtente, and with neither it is
    // empty.
    if (!attributo.empty()) return std::string(attributo);
    for (const Elemento& e : corpo.elementi) {
        if (!e.inUso() || e.valore.vista().empty()) continue;
        const std::string etichetta = minuscoloJs(e.etichetta);
        if (std::find(kEtichetteUtente.begin(), kEtichetteUtente.end(), etichetta) !=
            kEtichetteUtente.end())
            return std::string(e.valore.testo());
    }
    return {};
}

std::vector<PropostaBrowser> proposteBrowser(const std::vector<LoginPerBrowser>& elenco,
                                             std::string_view url) {
    std::vector<PropostaBrowser> proposte;
    const std::optional<std::string> host = hostDellaPagina(url);
    if (!host) return proposte;
    perOgniLoginDelHost(elenco, *host, [&](const LoginPerBrowser& l, const Corpo& corpo) {
        // Logins without a password item are not proposed.
        if (passwordDelLogin(corpo).empty()) return true;
        proposte.push_back(
            {l.rec, nomeDi(*l.testata), utenteDelLogin(*l.testata, corpo), haTotp(corpo)});
        return true;
    });
    // stable_sort keeps the listing order among logins whose names compare equal under
    // confrontaItaliano.
    std::stable_sort(proposte.begin(), proposte.end(),
                     [](const PropostaBrowser& a, const PropostaBrowser& b) {
                         return confrontaItaliano(a.nome, b.nome) < 0;
                     });
    return proposte;
}

std::optional<ValoriBrowser> valoriBrowser(const std::vector<LoginPerBrowser>& elenco,
                                           std::string_view url, std::string_view rec) {
    std::optional<ValoriBrowser> valori;
    const std::optional<std::string> host = hostDellaPagina(url);
    if (!host) return valori;
    perOgniLoginDelHost(elenco, *host, [&](const LoginPerBrowser& l, const Corpo& corpo) {
        // Only a rec of a login on this host matches, so a rec proposed for another page gets
        // nothing.
        if (l.rec != rec) return true;
        const std::vector<std::size_t> password = passwordDelLogin(corpo);
        // The chosen login has no password: the walk stops and nothing is returned.
        if (password.empty()) return false;
        ValoriBrowser v{utenteDelLogin(*l.testata, corpo),
                        corpo.elementi[password.front()].valore.copia(), std::nullopt};
        for (const Elemento& e : corpo.elementi) {
            if (!e.inUso()) continue;
            // The assignment inside the condition keeps the first item in use that yields TOTP
            // parameters and ends the loop there.
            if ((v.totp = totpDiElemento(e))) break;
        }
        valori = std::move(v);
        return false;
    });
    return valori;
}

std::optional<VerificaBrowser> verificaBrowser(const std::vector<LoginPerBrowser>& elenco,
                                               std::string_view url, std::string_view utente,
                                               const BufferSicuro& password) {
    const std::optional<std::string> host = hostDellaPagina(url);
    if (!host || password.vista().empty()) return std::nullopt;
    // Both sides are trimmed and lower-cased, so " Alice " matches "alice", and an empty user
    // matches a login with no user.
    const std::string chi = minuscoloJs(rifilaJs(utente));
    std::optional<VerificaBrowser> esito;
    perOgniLoginDelHost(elenco, *host, [&](const LoginPerBrowser& l, const Corpo& corpo) {
        if (minuscoloJs(utenteDelLogin(*l.testata, corpo)) != chi) return true;
        const std::vector<std::size_t> indici = passwordDelLogin(corpo);
        // A login of this user with no password item is passed over, and the walk goes on to later
        // logins.
        if (indici.empty()) return true;
        VerificaBrowser v;
        v.rec = l.rec;
        v.nome = nomeDi(*l.testata);
        // A match with any password item makes the result uguale; otherwise it is aggiorna, naming
        // the first password item as the one to replace.
        const bool uguale = std::any_of(indici.begin(), indici.end(), [&](std::size_t i) {
            return stessoValore(corpo.elementi[i].valore, password);
        });
        v.tipo = uguale ? VerificaBrowser::Tipo::uguale : VerificaBrowser::Tipo::aggiorna;
        if (!uguale) v.idElemento = corpo.elementi[indici.front()].id;
        esito = std::move(v);
        return false;
    });
    // With no login of this host and user, the result is a default VerificaBrowser, whose tipo is
    // nuovo, carrying the page host.
    if (!esito) {
        esito.emplace();
        esito->host = *host;
    }
    return esito;
}

}  // namespace tovrin
