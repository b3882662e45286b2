/*
 * Builds the Google configuration from an environment lookup, falling back to the client the build
 * was given and to Google's public endpoints. Empty variables count as unset; each replaced
 * address must pass indirizzoAmmesso and loses trailing slashes so paths can be appended, and a
 * port must parse whole as a number from 1 to 65535.
 */
#include "app/google/configurazione_google.h"

#include <charconv>
#include <cstdlib>

#include "core/crypto/errore.h"

namespace tovrin {

namespace {

// A variable set to "" gives the default back, as if unset.
std::optional<std::string> nonVuota(const Ambiente& ambiente, const char* nome) {
    std::optional<std::string> v = ambiente(nome);
    if (v && v->empty()) return std::nullopt;
    return v;
}

std::string indirizzo(const Ambiente& ambiente, const char* nome, std::string predefinito) {
    std::optional<std::string> v = nonVuota(ambiente, nome);
    if (!v) return predefinito;
    if (!indirizzoAmmesso(*v))
        throw Errore(std::string(nome) + ": solo https, o http://127.0.0.1 per le prove.");
    while (v->ends_with('/'))
        v->pop_back();
    return *v;
}

}  // namespace

bool indirizzoAmmesso(std::string_view indirizzo) {
    if (indirizzo.starts_with("https://")) return indirizzo.size() > 8;
    constexpr std::string_view kLocale = "http://127.0.0.1";
    if (!indirizzo.starts_with(kLocale)) return false;
    // The host must end there: a port, a path or nothing may follow, never more of a name.
    const std::string_view resto = indirizzo.substr(kLocale.size());
    return resto.empty() || resto.front() == ':' || resto.front() == '/';
}

std::string ConfigurazioneGoogle::redirect() const {
    return "http://127.0.0.1:" + std::to_string(porta) + "/ritorno";
}

ConfigurazioneGoogle configurazioneGoogle(const Ambiente& ambiente, std::string_view clientId,
                                          std::string_view clientSecret) {
    ConfigurazioneGoogle c;
    c.clientId = nonVuota(ambiente, "TOVRIN_GOOGLE_CLIENT_ID").value_or(std::string(clientId));
    c.clientSecret =
        nonVuota(ambiente, "TOVRIN_GOOGLE_CLIENT_SECRET").value_or(std::string(clientSecret));
    c.autorizzazione =
        indirizzo(ambiente, "TOVRIN_GOOGLE_AUTH", "https://accounts.google.com/o/oauth2/v2/auth");
    c.token = indirizzo(ambiente, "TOVRIN_GOOGLE_TOKEN", "https://oauth2.googleapis.com/token");
    c.revoca = indirizzo(ambiente, "TOVRIN_GOOGLE_REVOKE", "https://oauth2.googleapis.com/revoke");
    c.api = indirizzo(ambiente, "TOVRIN_GOOGLE_API", "https://www.googleapis.com");
    if (const auto porta = nonVuota(ambiente, "TOVRIN_GOOGLE_PORTA")) {
        int n = 0;
        const auto [fine, errore] =
            std::from_chars(porta->data(), porta->data() + porta->size(), n);
        // from_chars must consume every character: "80a", "0" and "70000" are refused.
        if (errore != std::errc() || fine != porta->data() + porta->size() || n < 1 || n > 65535)
            throw Errore("TOVRIN_GOOGLE_PORTA: una porta da 1 a 65535.");
        c.porta = n;
    }
    return c;
}

ConfigurazioneGoogle configurazioneGoogle() {
    return configurazioneGoogle(
        [](const char* nome) -> std::optional<std::string> {
            const char* v = std::getenv(nome);
            return v ? std::optional<std::string>(v) : std::nullopt;
        },
        TOVRIN_GOOGLE_CLIENT_ID, TOVRIN_GOOGLE_CLIENT_SECRET);
}

}  // namespace tovrin
