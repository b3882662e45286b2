/*
 * Unit tests for configurazioneGoogle and the I/O-free sign-in texts, with the environment faked
 * by a map. They pin the default endpoints and port, the overrides read from TOVRIN_GOOGLE_*
 * variables and the values refused there, the PKCE challenge, the exact authorization address, the
 * listener's reading of each kind of redirect, and token answers of any shape.
 */
#include "app/google/oauth_google.h"

#include <gtest/gtest.h>

#include <map>

#include "core/crypto/errore.h"

namespace tovrin {
namespace {

Ambiente ambiente(std::map<std::string, std::string> v) {
    // The lambda copies the map, so the Ambiente outlives the argument it was built from.
    return [v](const char* nome) -> std::optional<std::string> {
        const auto it = v.find(nome);
        return it == v.end() ? std::nullopt : std::optional(it->second);
    };
}

TEST(ConfigurazioneGoogle, TheClientComesFromTheBuildUnlessTheEnvironmentNamesAnother) {
    // With an empty environment the built-in id and secret make the client available on the
    // default endpoints and port 47391; an empty id and secret leave it unavailable.
    const ConfigurazioneGoogle c = configurazioneGoogle(ambiente({}), "id", "segreto");
    EXPECT_TRUE(c.disponibile());
    EXPECT_EQ(c.autorizzazione, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(c.redirect(), "http://127.0.0.1:47391/ritorno");
    EXPECT_FALSE(configurazioneGoogle(ambiente({}), "", "").disponibile());

    const ConfigurazioneGoogle prova =
        configurazioneGoogle(ambiente({{"TOVRIN_GOOGLE_CLIENT_ID", "altro"},
                                       {"TOVRIN_GOOGLE_CLIENT_SECRET", "s"},
                                       {"TOVRIN_GOOGLE_API", "http://127.0.0.1:8123/"},
                                       {"TOVRIN_GOOGLE_PORTA", "50000"}}),
                             "", "");
    EXPECT_EQ(prova.clientId, "altro");
    // The API root loses its trailing slash.
    EXPECT_EQ(prova.api, "http://127.0.0.1:8123");
    EXPECT_EQ(prova.redirect(), "http://127.0.0.1:50000/ritorno");

    for (const auto& [nome, valore] : std::vector<std::pair<std::string, std::string>>{
             {"TOVRIN_GOOGLE_TOKEN", "http://esempio.it/token"},
             {"TOVRIN_GOOGLE_AUTH", "http://127.0.0.1.esempio.it/"},
             {"TOVRIN_GOOGLE_REVOKE", "ftp://127.0.0.1/"},
             {"TOVRIN_GOOGLE_PORTA", "0"},
             {"TOVRIN_GOOGLE_PORTA", "80x"}}) {
        EXPECT_THROW(configurazioneGoogle(ambiente({{nome, valore}}), "id", "s"), Errore) << valore;
    }
}

TEST(OauthGoogle, TheChallengeIsTheVerifiersSha256AndTheAddressKeepsItsOrder) {
    // RFC 7636, appendix B.
    EXPECT_EQ(sfidaDi("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const SfidaPkce s = nuovaSfida();
    // 32 random bytes are 43 base64url characters and 16 are 22, so neither carries padding.
    EXPECT_EQ(s.verificatore.testo().size(), 43U);
    EXPECT_EQ(s.sfida, sfidaDi(s.verificatore.testo()));
    EXPECT_EQ(s.stato.size(), 22U);

    const ConfigurazioneGoogle c = configurazioneGoogle(ambiente({}), "id.apps", "x");
    // Parameters appear in the order urlAutorizzazione lists them, with reserved characters as %XX
    // and prompt's space as %20, not "+".
    EXPECT_EQ(
        urlAutorizzazione(c, "SFIDA", "st", std::nullopt, true),
        "https://accounts.google.com/o/oauth2/v2/auth?client_id=id.apps&redirect_uri=http%3A%2F%"
        "2F127.0.0.1%3A47391%2Fritorno&response_type=code&scope=https%3A%2F%2Fwww.googleapis."
        "com%2Fauth%2Fdrive.file&code_challenge=SFIDA&code_challenge_method=S256&state=st&"
        "access_type=offline&prompt=consent%20select_account");
    // The hint is trimmed but keeps its case; "@" becomes %40, and the chooser is dropped. A blank
    // hint counts as none.
    const std::string conAccount = urlAutorizzazione(c, "S", "st", " Anna@Esempio.it ", true);
    EXPECT_TRUE(conAccount.ends_with("&prompt=consent&login_hint=Anna%40Esempio.it")) << conAccount;
    EXPECT_TRUE(
        urlAutorizzazione(c, "S", "st", "  ", true).ends_with("prompt=consent%20select_account"));
}

TEST(OauthGoogle, TheLoopbackListenerAnswersOnlyTheRightRedirect) {
    struct Caso {
        const char* nome;
        std::string letto;
        Ritorno::Esito esito;
        std::string dettaglio;
    };
    // The expected state is "st+1", sent as st%2B1, which only matches once decoded; the last case
    // ends its lines with bare LF, which is accepted too.
    const Caso casi[] = {
        {"favicon", "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", Ritorno::Esito::nonTrovato, ""},
        {"wrong state", "GET /ritorno?state=altro&code=c HTTP/1.1\r\n\r\n",
         Ritorno::Esito::statoDiverso, ""},
        {"no state", "GET /ritorno?code=c HTTP/1.1\r\n\r\n", Ritorno::Esito::statoDiverso, ""},
        {"code", "GET /ritorno?state=st%2B1&code=4%2F0Ab HTTP/1.1\r\n\r\n", Ritorno::Esito::codice,
         "4/0Ab"},
        {"denied", "GET /ritorno?error=access_denied&state=st%2B1 HTTP/1.1\r\n\r\n",
         Ritorno::Esito::negato, "Accesso a Google non concesso (permesso): access_denied"},
        {"no code", "GET /ritorno?state=st%2B1 HTTP/1.1\n\n", Ritorno::Esito::negato,
         "Google non ha dato un codice (permesso): riprova."},
    };
    for (const Caso& c : casi) {
        const auto r = leggiRichiestaLocale(c.letto);
        ASSERT_TRUE(r) << c.nome;
        const Ritorno ritorno = valutaRitorno(*r, "st+1");
        EXPECT_EQ(ritorno.esito, c.esito) << c.nome;
        EXPECT_EQ(ritorno.esito == Ritorno::Esito::codice ? ritorno.codice : ritorno.errore,
                  c.dettaglio)
            << c.nome;
    }
    // A head split over reads is whole only at its blank line; what is not HTTP is nothing.
    EXPECT_FALSE(leggiRichiestaLocale("GET /ritorno?state=st%2B1&co"));
    EXPECT_FALSE(leggiRichiestaLocale("GET /ritorno?state=st HTTP/1.1\r\nHost: x\r\n"));
    // This head has a single space, so its first line gives no target and no version.
    EXPECT_FALSE(leggiRichiestaLocale("\x16\x03\x01 hello\r\n\r\n"));
    // "%2x" is not hexadecimal and stays, "%41" is decoded, and the trailing "%" stays.
    EXPECT_EQ(decodificaPercento("a%2x%41%"), "a%2xA%");

    EXPECT_EQ(rispostaLocale("404 Not Found", "text/plain", ""),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
    EXPECT_NE(paginaChiusura(false).find("<h1>Accesso a Google Drive non concesso</h1>"),
              std::string::npos);
}

TEST(OauthGoogle, ATokenAnswerIsReadWhateverItsShape) {
    struct Caso {
        const char* corpo;
        std::optional<std::string> token;
        std::int64_t scadeTra;
        std::string errore;
    };
    // A string or negative expires_in keeps the default 3600; a body that is not JSON, or an
    // access_token that is not a string, gives no token.
    const Caso casi[] = {
        {R"({"access_token":"ya29","expires_in":1799,"refresh_token":"1//r"})", "ya29", 1799, ""},
        {R"({"access_token":"ya29"})", "ya29", 3600, ""},
        {R"({"access_token":"ya29","expires_in":"1799"})", "ya29", 3600, ""},
        {R"({"access_token":"ya29","expires_in":-5})", "ya29", 3600, ""},
        {R"({"error":"invalid_grant","error_description":"Bad"})", std::nullopt, 3600,
         "invalid_grant"},
        {"<html>502</html>", std::nullopt, 3600, ""},
        {R"({"access_token":7})", std::nullopt, 3600, ""},
    };
    for (const Caso& c : casi) {
        const RispostaToken r = leggiRispostaToken(c.corpo);
        EXPECT_EQ(r.token, c.token) << c.corpo;
        EXPECT_EQ(r.scadeTra, c.scadeTra) << c.corpo;
        EXPECT_EQ(r.errore, c.errore) << c.corpo;
    }
    EXPECT_EQ(leggiRispostaToken(casi[0].corpo).rinnovo, "1//r");
    // The space becomes %20 and "/" becomes %2F, while "_" is left as is.
    EXPECT_EQ(corpoModulo({{"code", "4/0A b"}, {"grant_type", "authorization_code"}}),
              "code=4%2F0A%20b&grant_type=authorization_code");
    EXPECT_EQ(accountNormale("  Anna.Rossi@Gmail.COM \n"), "anna.rossi@gmail.com");
}

}  // namespace
}  // namespace tovrin
