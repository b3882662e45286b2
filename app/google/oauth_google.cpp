/*
 * Builds and reads the texts of Google's OAuth sign-in with PKCE, doing no I/O itself. nuovaSfida
 * draws a verifier and a state, urlAutorizzazione puts the challenge and state into the address
 * the browser opens, leggiRichiestaLocale parses the head the loopback listener receives, and
 * valutaRitorno checks its state and takes out the code. rispostaLocale and paginaChiusura write
 * the listener's reply, corpoModulo encodes the token endpoint's form posts, and
 * leggiRispostaToken reads its JSON answers. The address, the query and the forms share the same
 * percent encoding and decoding.
 */
#include "app/google/oauth_google.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "core/crypto/codifiche.h"
#include "core/crypto/spazi_js.h"

namespace tovrin {

namespace {

// -1 for a character that is not hexadecimal lets decodificaPercento keep a malformed escape as
// literal text.
int valoreEsadecimale(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits on "&", then at the first "=", and decodes name and value separately, so an encoded "&"
// or "=" stays inside a value. For example, "a=1&b&a=2" gives a to "1" and b to "" (the second a
// is skipped). A pair with an empty name, as in "&&" or "=x", is dropped. "+" is not turned into a
// space.
std::map<std::string, std::string> leggiQuery(std::string_view query) {
    std::map<std::string, std::string> parametri;
    while (!query.empty()) {
        const std::size_t e = query.find('&');
        const std::string_view coppia = query.substr(0, e);
        const std::size_t uguale = coppia.find('=');
        const std::string nome = decodificaPercento(coppia.substr(0, uguale));
        // The first of a repeated name counts, as browsers' URLSearchParams.get() does.
        if (!nome.empty() && !parametri.contains(nome)) {
            // A name with no "=" is still recorded, with an empty value.
            parametri[nome] = uguale == std::string_view::npos
                                  ? ""
                                  : decodificaPercento(coppia.substr(uguale + 1));
        }
        if (e == std::string_view::npos) break;
        query.remove_prefix(e + 1);
    }
    return parametri;
}

}  // namespace

// Letters and digits are tested on the unsigned byte so bytes above 127 never reach isalnum as
// negative values; other bytes become "%" followed by the high and then the low nibble in
// uppercase, e.g. "@" becomes "%40" and a space "%20".
std::string codificaPercento(std::string_view testo) {
    static constexpr char kCifre[] = "0123456789ABCDEF";
    std::string fuori;
    for (const char c : testo) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            fuori += c;
        } else {
            fuori += '%';
            fuori += kCifre[b >> 4];
            fuori += kCifre[b & 0x0F];
        }
    }
    return fuori;
}

std::string decodificaPercento(std::string_view testo) {
    std::string fuori;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        // i + 2 < size makes sure both digits exist; a "%" near the end, or one followed by a
        // non-hex digit, is copied as is, e.g. "a%2x%41%" gives "a%2xA%".
        if (testo[i] == '%' && i + 2 < testo.size()) {
            const int alto = valoreEsadecimale(testo[i + 1]);
            const int basso = valoreEsadecimale(testo[i + 2]);
            if (alto >= 0 && basso >= 0) {
                fuori += static_cast<char>(alto * 16 + basso);
                i += 2;
                continue;
            }
        }
        fuori += testo[i];
    }
    return fuori;
}

// Pairs keep their given order; an empty list gives an empty body.
std::string corpoModulo(const std::vector<std::pair<std::string, std::string>>& campi) {
    std::string corpo;
    for (const auto& [nome, valore] : campi) {
        if (!corpo.empty()) corpo += '&';
        corpo += codificaPercento(nome) + "=" + codificaPercento(valore);
    }
    return corpo;
}

// S256 challenge: SHA-256 over the verifier's bytes, in base64url; the 32-byte digest comes out as
// 43 characters in the test.
std::string sfidaDi(std::string_view verificatore) {
    Byte digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verificatore.data()),
                       verificatore.size());
    return aBase64Url(digest);
}

SfidaPkce nuovaSfida() {
    SfidaPkce s;
    // The verifier stays in a BufferSicuro; 32 random bytes give 43 characters, and the state's 16
    // bytes give 22.
    s.verificatore = aBase64UrlSicuro(BufferSicuro::casuale(32).vista());
    s.sfida = sfidaDi(s.verificatore.testo());
    s.stato = aBase64Url(BufferSicuro::casuale(16).vista());
    return s;
}

std::string urlAutorizzazione(const ConfigurazioneGoogle& c, std::string_view sfida,
                              std::string_view stato, const std::optional<std::string>& account,
                              bool scegli) {
    std::optional<std::string> suggerito;
    // The hint is trimmed, so an account of spaces only counts as none and the chooser is offered
    // again.
    if (account && !rifilaJs(*account).empty()) suggerito = std::string(rifilaJs(*account));
    std::vector<std::pair<std::string, std::string>> parametri = {
        {"client_id", c.clientId},
        {"redirect_uri", c.redirect()},
        {"response_type", "code"},
        {"scope", std::string(kAmbitoDrive)},
        {"code_challenge", std::string(sfida)},
        {"code_challenge_method", "S256"},
        {"state", std::string(stato)},
        {"access_type", "offline"},
        {"prompt", scegli && !suggerito ? "consent select_account" : "consent"},
    };
    // login_hint is appended after prompt, so with an account the address ends with it.
    if (suggerito) parametri.emplace_back("login_hint", *suggerito);
    return c.autorizzazione + "?" + corpoModulo(parametri);
}

std::optional<RichiestaLocale> leggiRichiestaLocale(std::string_view letto) {
    // The head may come over several reads: it is whole at the blank line.
    if (letto.find("\r\n\r\n") == std::string_view::npos &&
        letto.find("\n\n") == std::string_view::npos)
        return std::nullopt;
    // The first line, up to the first CR or LF, must read "method SP target SP HTTP/..."; with a
    // missing second space or no "HTTP/" after it, the result is nothing.
    const std::string_view riga = letto.substr(0, letto.find_first_of("\r\n"));
    const std::size_t primo = riga.find(' ');
    if (primo == std::string_view::npos) return std::nullopt;
    const std::size_t secondo = riga.find(' ', primo + 1);
    if (secondo == std::string_view::npos || !riga.substr(secondo + 1).starts_with("HTTP/"))
        return std::nullopt;
    RichiestaLocale r;
    r.metodo = std::string(riga.substr(0, primo));
    const std::string_view bersaglio = riga.substr(primo + 1, secondo - primo - 1);
    // The target is split at its first "?"; a path with no query leaves the parameters empty.
    const std::size_t domanda = bersaglio.find('?');
    r.percorso = std::string(bersaglio.substr(0, domanda));
    if (domanda != std::string_view::npos) r.parametri = leggiQuery(bersaglio.substr(domanda + 1));
    return r;
}

// Checks run in order: a path other than /ritorno (a favicon, say) is nonTrovato; a missing or
// different state is statoDiverso even when a code is present; then a code is codice; otherwise it
// is negato, with Google's error or a generic message.
Ritorno valutaRitorno(const RichiestaLocale& richiesta, std::string_view stato) {
    Ritorno r;
    if (richiesta.percorso != "/ritorno") return r;
    const auto s = richiesta.parametri.find("state");
    if (s == richiesta.parametri.end() || s->second != stato) {
        r.esito = Ritorno::Esito::statoDiverso;
        return r;
    }
    if (const auto c = richiesta.parametri.find("code"); c != richiesta.parametri.end()) {
        r.esito = Ritorno::Esito::codice;
        r.codice = c->second;
        return r;
    }
    r.esito = Ritorno::Esito::negato;
    const auto e = richiesta.parametri.find("error");
    r.errore = e != richiesta.parametri.end()
                   ? "Accesso a Google non concesso (permesso): " + e->second
                   : "Google non ha dato un codice (permesso): riprova.";
    return r;
}

std::string rispostaLocale(std::string_view stato, std::string_view tipo, std::string_view corpo) {
    // Content-Length counts the body's bytes; the listener closes each connection and forbids
    // caching of the page.
    return "HTTP/1.1 " + std::string(stato) + "\r\nContent-Type: " + std::string(tipo) +
           "\r\nContent-Length: " + std::to_string(corpo.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(corpo);
}

std::string paginaChiusura(bool concesso) {
    return std::string(
               "<!doctype html><meta charset=utf-8><title>tovrin</title><body "
               "style=\"font-family:system-ui;padding:2em\"><h1>") +
           (concesso ? "Accesso a Google Drive concesso" : "Accesso a Google Drive non concesso") +
           "</h1><p>Puoi chiudere questa scheda e tornare a tovrin.</p><script>setTimeout(()=>"
           "window.close(),400)</script></body>";
}

// Parsing without exceptions turns a body that is not JSON into a non-object, which leaves every
// field at its default. Fields that are not strings count as absent. expires_in is taken only as
// an unsigned integer, so "1799" as text or -5 keeps 3600.
RispostaToken leggiRispostaToken(std::string_view corpo) {
    RispostaToken r;
    const nlohmann::json j = nlohmann::json::parse(corpo, nullptr, false);
    if (!j.is_object()) return r;
    const auto testo = [&](const char* nome) -> std::optional<std::string> {
        const auto it = j.find(nome);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    r.token = testo("access_token");
    r.rinnovo = testo("refresh_token");
    r.errore = testo("error").value_or("");
    r.descrizione = testo("error_description").value_or("");
    if (const auto s = j.find("expires_in"); s != j.end() && s->is_number_unsigned())
        r.scadeTra = s->get<std::int64_t>();
    return r;
}

std::string accountNormale(std::string_view account) {
    std::string a(rifilaJs(account));
    std::transform(a.begin(), a.end(), a.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return a;
}

}  // namespace tovrin
