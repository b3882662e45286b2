#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/google/configurazione_google.h"
#include "core/crypto/buffer_sicuro.h"

namespace tovrin {

// The texts of the Google sign-in, with no I/O: the authorization address with its PKCE
// challenge, the browser's redirect to the loopback listener, the listener's answers, and the
// token endpoint's form posts and answers.

inline constexpr std::string_view kAmbitoDrive = "https://www.googleapis.com/auth/drive.file";

// RFC 3986: every byte but ASCII letters, digits, "-", ".", "_" and "~" as %XX.
std::string codificaPercento(std::string_view testo);
// %XX sequences decoded; a "%" not followed by two hexadecimal digits stays as it is.
std::string decodificaPercento(std::string_view testo);
// name=value pairs joined by "&", both encoded.
std::string corpoModulo(const std::vector<std::pair<std::string, std::string>>& campi);

// A PKCE verifier (32 random bytes in base64url), its S256 challenge, and an OAuth state
// (16 random bytes in base64url).
struct SfidaPkce {
    BufferSicuro verificatore;
    std::string sfida;
    std::string stato;
};
SfidaPkce nuovaSfida();
std::string sfidaDi(std::string_view verificatore);

// The authorization address: the consent screen (and the account chooser when scegli and no
// account is given), offline access for a refresh token.
std::string urlAutorizzazione(const ConfigurazioneGoogle& c, std::string_view sfida,
                              std::string_view stato, const std::optional<std::string>& account,
                              bool scegli);

// One request to the loopback listener, from its head: the path and the decoded query.
struct RichiestaLocale {
    std::string metodo;
    std::string percorso;
    std::map<std::string, std::string> parametri;
};
// Nothing until the head is whole (up to the blank line), or when it is not HTTP.
std::optional<RichiestaLocale> leggiRichiestaLocale(std::string_view letto);

// What the redirect to /ritorno means for the flow.
struct Ritorno {
    enum class Esito { nonTrovato, statoDiverso, codice, negato };
    Esito esito = Esito::nonTrovato;
    std::string codice;  // codice
    std::string errore;  // negato: the failure's text
};
Ritorno valutaRitorno(const RichiestaLocale& richiesta, std::string_view stato);

// A whole HTTP answer of the listener, and the page that closes the browser's tab.
std::string rispostaLocale(std::string_view stato, std::string_view tipo, std::string_view corpo);
std::string paginaChiusura(bool concesso);

// The token endpoint's answer, whatever its status: a body that is not JSON is an empty one.
struct RispostaToken {
    std::optional<std::string> token;
    std::optional<std::string> rinnovo;  // the refresh token
    std::int64_t scadeTra = 3600;
    std::string errore;
    std::string descrizione;
};
RispostaToken leggiRispostaToken(std::string_view corpo);

// The account's address in the form keychain items are named by.
std::string accountNormale(std::string_view account);

}  // namespace tovrin
