#include "app/google/accesso_google.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <map>

#include "app/custode/prova_custode.h"
#include "app/google/oauth_google.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

// Google's token endpoint, revocation and Drive's "about" on 127.0.0.1, answering as told and
// recording each request's path and body.
class GoogleFinto {
  public:
    // An unset answer is 200 with an empty body.
    struct Risposta {
        int stato = 200;
        std::string corpo;
    };
    // Keyed by path without its query; a path not listed is answered 404 with "{}".
    std::map<std::string, Risposta> risposte;
    std::vector<std::pair<std::string, std::string>> richieste;  // path, body

    // Port 0 lets the system pick a free port, which radice reads back.
    GoogleFinto() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection())
                segui(s);
        });
    }
    std::string radice() const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort());
    }

  private:
    // A request may arrive over several readyRead signals, so bytes gather in a string shared by
    // this connection's handler until the headers and Content-Length bytes of body are in: headers
    // ending at offset 100 with Content-Length: 20 wait for 124 bytes.
    void segui(QTcpSocket* s) {
        auto letto = std::make_shared<std::string>();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, letto] {
            *letto += s->readAll().toStdString();
            const auto fineTesta = letto->find("\r\n\r\n");
            if (fineTesta == std::string::npos) return;
            std::size_t lunghezza = 0;
            // The header is matched with this exact case and only before the end of the headers;
            // without it the body counts as empty.
            const auto cl = letto->find("Content-Length: ");
            if (cl != std::string::npos && cl < fineTesta)
                lunghezza = std::stoul(letto->substr(cl + 16));
            if (letto->size() < fineTesta + 4 + lunghezza) return;
            // From a request line "POST /token?x HTTP/1.1" the path is the text between the first
            // two spaces with its query cut: "/token".
            const std::string riga = letto->substr(0, letto->find("\r\n"));
            std::string percorso = riga.substr(riga.find(' ') + 1);
            percorso = percorso.substr(0, percorso.find(' '));
            percorso = percorso.substr(0, percorso.find('?'));
            richieste.emplace_back(percorso, letto->substr(fineTesta + 4, lunghezza));
            const Risposta r =
                risposte.contains(percorso) ? risposte[percorso] : Risposta{404, "{}"};
            // Every answer closes its connection after writing, so each request gets its own
            // connection and the body's end is given by Content-Length.
            const std::string fuori = "HTTP/1.1 " + std::to_string(r.stato) +
                                      " X\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(r.corpo.size()) +
                                      "\r\nConnection: close\r\n\r\n" + r.corpo;
            s->write(fuori.data(), static_cast<qint64>(fuori.size()));
            s->disconnectFromHost();
        });
    }
    QTcpServer server_;
};

// The port is free when the temporary server closes at return, but nothing reserves it afterwards.
quint16 portaLibera() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

class Accesso : public ::testing::Test {
  protected:
    Accesso() {
        configurazione.clientId = "client";
        configurazione.clientSecret = "segreto";
        configurazione.token = google.radice() + "/token";
        configurazione.revoca = google.radice() + "/revoke";
        configurazione.api = google.radice();
        configurazione.porta = portaLibera();
        // The exchange gives a refresh token, so a successful consent has something to keep; the
        // address in mixed case lets tests see the account lowercased.
        google.risposte["/token"] = {
            200, R"({"access_token":"ya29.a","expires_in":1799,"refresh_token":"1//r"})"};
        google.risposte["/drive/v3/about"] = {
            200, R"({"user":{"emailAddress":"Anna.Rossi@Gmail.com"}})"};
        google.risposte["/revoke"] = {200, "{}"};
    }

    // The browser: it visits the loopback address with each of `visite` (queries of /ritorno,
    // or other paths) in turn, recording the statuses it got.
    AccessoGoogle::ApriBrowser browser(
        std::vector<std::function<std::string(const QUrlQuery&)>> visite) {
        // Visits are scheduled with a zero timer, so they begin only once the event loop runs
        // again after the browser was asked to open.
        return [this, visite](const std::string& indirizzo, const std::optional<std::string>&) {
            aperto = indirizzo;
            const QUrlQuery query(QUrl(QString::fromStdString(indirizzo)));
            QTimer::singleShot(0, [this, query, visite] { visita(query, visite, 0); });
        };
    }
    // Visit i+1 starts only when reply i has finished, so stati follows the order of visite; each
    // visit gets the query of the opened address, from which it can take the state.
    void visita(QUrlQuery query, std::vector<std::function<std::string(const QUrlQuery&)>> visite,
                std::size_t i) {
        if (i >= visite.size()) return;
        const std::string percorso = visite[i](query);
        QNetworkReply* r = rete.get(QNetworkRequest(QUrl(QString::fromStdString(
            "http://127.0.0.1:" + std::to_string(configurazione.porta) + percorso))));
        QObject::connect(r, &QNetworkReply::finished, r, [this, r, query, visite, i] {
            stati.push_back(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
            r->deleteLater();
            visita(query, visite, i + 1);
        });
    }
    // Returns to /ritorno with the same state the authorization address carried, percent-encoded,
    // then resto.
    static std::string ritorno(const QUrlQuery& q, const std::string& resto) {
        return "/ritorno?state=" + codificaPercento(q.queryItemValue("state").toStdString()) +
               resto;
    }
    // Returns the exception's text, or an empty string when the task succeeded.
    std::string errore(QCoro::Task<AccessoGoogle::Token> t) {
        try {
            test::aspetta(std::move(t));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    GoogleFinto google;
    ConfigurazioneGoogle configurazione;
    test::PortachiaviFinto portachiavi;
    OrarioManuale orario;
    QNetworkAccessManager rete;
    std::string aperto;
    std::vector<int> stati;
};

// The first two visits, an unrelated path and a wrong state, are answered 404 and 400 and leave
// the wait going; only the third, with the right state, ends it.
TEST_F(Accesso, TheRightRedirectGivesATokenAndTheAccountsPermissionIsKept) {
    AccessoGoogle accesso(
        configurazione, portachiavi, orario,
        browser({[](const QUrlQuery&) { return std::string("/favicon.ico"); },
                 [](const QUrlQuery&) { return std::string("/ritorno?state=altro&code=x"); },
                 [](const QUrlQuery& q) { return ritorno(q, "&code=4%2F0Ab"); }}));
    // The hint loses its leading space yet keeps its case in login_hint, while the token's account
    // is the lowercased address from "about".
    const AccessoGoogle::Token t = test::aspetta(accesso.consenso(" Anna.Rossi@gmail.com", false));
    EXPECT_EQ(stati, (std::vector<int>{404, 400, 200}));
    EXPECT_EQ(t.token.testo(), "ya29.a");
    EXPECT_EQ(t.scadeTra, 1799);
    EXPECT_EQ(t.account, "anna.rossi@gmail.com");
    EXPECT_EQ(portachiavi.voci.at("anna.rossi@gmail.com"), "1//r");

    // The exchange proves the verifier whose challenge the browser carried.
    const QUrlQuery query(QUrl(QString::fromStdString(aperto)));
    EXPECT_EQ(query.queryItemValue("login_hint", QUrl::FullyDecoded).toStdString(),
              "Anna.Rossi@gmail.com");
    // The exchange is the first request Google sees, before "about".
    const QUrlQuery scambio(QString::fromStdString(google.richieste.at(0).second));
    EXPECT_EQ(google.richieste.at(0).first, "/token");
    EXPECT_EQ(scambio.queryItemValue("code", QUrl::FullyDecoded).toStdString(), "4/0Ab");
    // sfidaDi turns a verifier into its challenge: equality shows the code_verifier sent belongs
    // to the code_challenge the browser carried.
    EXPECT_EQ(sfidaDi(scambio.queryItemValue("code_verifier").toStdString()),
              query.queryItemValue("code_challenge").toStdString());
}

// The keychain is shared by all cases, so finding it empty after each one also shows no earlier
// case left an item.
TEST_F(Accesso, EveryWayTheConsentFailsSaysSoAndKeepsNothing) {
    struct Caso {
        const char* nome;
        std::string resto;
        std::optional<GoogleFinto::Risposta> token;
        std::optional<GoogleFinto::Risposta> about;
        std::string errore;
    };
    const Caso casi[] = {
        {"denied",
         "&error=access_denied",
         {},
         {},
         "Accesso a Google non concesso (permesso): access_denied"},
        {"no code", "", {}, {}, "Google non ha dato un codice (permesso): riprova."},
        {"exchange refused",
         "&code=c",
         GoogleFinto::Risposta{400,
                               R"({"error":"invalid_grant","error_description":"Bad Request"})"},
         {},
         "Google ha rifiutato lo scambio (permesso): 400 Bad Request"},
        {"not json",
         "&code=c",
         GoogleFinto::Risposta{502, "<html>"},
         {},
         "Google ha rifiutato lo scambio (permesso): 502 "},
    };
    // A case leaves token or "about" unset to have them succeed, so only the part under test
    // fails.
    for (const Caso& c : casi) {
        google.risposte["/token"] = c.token.value_or(
            GoogleFinto::Risposta{200, R"({"access_token":"t","refresh_token":"r"})"});
        google.risposte["/drive/v3/about"] =
            c.about.value_or(GoogleFinto::Risposta{200, R"({"user":{"emailAddress":"a@b.it"}})"});
        AccessoGoogle accesso(
            configurazione, portachiavi, orario,
            browser({[resto = c.resto](const QUrlQuery& q) { return ritorno(q, resto); }}));
        EXPECT_EQ(errore(accesso.consenso(std::nullopt, true)), c.errore) << c.nome;
        EXPECT_TRUE(portachiavi.voci.empty()) << c.nome;
    }
}

// After a successful exchange "about" answers 500: the consent fails as "rete", yet the refresh
// token stays kept under kPendente.
TEST_F(Accesso, APermissionGoogleDidNotSayWhoseIsKeptAsideAndSettledAtTheNextSignIn) {
    google.risposte["/drive/v3/about"] = {500, "{}"};
    {
        AccessoGoogle accesso(configurazione, portachiavi, orario,
                              browser({[](const QUrlQuery& q) { return ritorno(q, "&code=c"); }}));
        EXPECT_EQ(errore(accesso.consenso(std::nullopt, false)),
                  "Google non ha detto di quale account è l'accesso (rete): riprova.");
    }
    EXPECT_EQ(portachiavi.voci.at(AccessoGoogle::kPendente), "1//r");

    // Google names the account now: no browser, and the permission moves under it.
    google.risposte["/drive/v3/about"] = {200, R"({"user":{"emailAddress":"Anna@Esempio.it"}})"};
    aperto.clear();
    // browser({}) visits nothing, and aperto staying empty shows the pending permission was
    // settled without opening the browser; the keychain then holds only the account's item.
    AccessoGoogle accesso(configurazione, portachiavi, orario, browser({}));
    const AccessoGoogle::Token t = test::aspetta(accesso.consenso("anna@esempio.it", false));
    EXPECT_TRUE(aperto.empty());
    EXPECT_EQ(t.account, "anna@esempio.it");
    EXPECT_EQ(portachiavi.voci, (std::map<std::string, std::string>{{"anna@esempio.it", "1//r"}}));
}

// With the redirect port taken the consent fails before the browser opens.
TEST_F(Accesso, NoBrowserOpensWhenThePortIsTakenAndTheWaitEnds) {
    QTcpServer occupante;
    ASSERT_TRUE(occupante.listen(QHostAddress::LocalHost, configurazione.porta));
    AccessoGoogle accesso(configurazione, portachiavi, orario, browser({}));
    EXPECT_TRUE(
        errore(accesso.consenso(std::nullopt, false))
            .starts_with("La porta " + std::to_string(configurazione.porta) + " è occupata"));
    EXPECT_TRUE(aperto.empty());
    occupante.close();

    // Nobody comes back from the browser: five minutes, then the failure.
    QCoro::Task<AccessoGoogle::Token> t = accesso.consenso(std::nullopt, false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(aperto.empty());
    orario.avanza(std::chrono::seconds(300));
    EXPECT_EQ(errore(std::move(t)),
              "Accesso a Google non completato in 5 minuti (permesso): riprova.");
}

TEST_F(Accesso, RenewalUsesTheKeptPermissionAndDropsItOnlyWhenGoogleRefusesItForGood) {
    AccessoGoogle accesso(configurazione, portachiavi, orario, browser({}));
    // Without a kept item the renewal fails before any request reaches Google.
    EXPECT_EQ(errore(accesso.rinnova("anna@esempio.it")),
              "Nessun permesso salvato per questo account (permesso).");
    EXPECT_TRUE(google.richieste.empty());

    portachiavi.voci["anna@esempio.it"] = "1//r";
    const AccessoGoogle::Token t = test::aspetta(accesso.rinnova(" Anna@Esempio.it "));
    EXPECT_EQ(t.token.testo(), "ya29.a");
    EXPECT_EQ(t.account, "anna@esempio.it");
    EXPECT_EQ(QUrlQuery(QString::fromStdString(google.richieste.back().second))
                  .queryItemValue("refresh_token", QUrl::FullyDecoded)
                  .toStdString(),
              "1//r");

    // A 500 keeps the item; only a 400 invalid_grant deletes it.
    google.risposte["/token"] = {500, R"({"error":"backend_error"})"};
    EXPECT_EQ(errore(accesso.rinnova("anna@esempio.it")),
              "Permesso di Google scaduto o revocato (permesso): 500 backend_error");
    EXPECT_TRUE(portachiavi.voci.contains("anna@esempio.it"));
    google.risposte["/token"] = {400, R"({"error":"invalid_grant"})"};
    EXPECT_EQ(errore(accesso.rinnova("anna@esempio.it")),
              "Permesso di Google scaduto o revocato (permesso): 400 invalid_grant");
    EXPECT_FALSE(portachiavi.voci.contains("anna@esempio.it"));

    portachiavi.voci["b@esempio.it"] = "1//b";
    test::aspetta(accesso.dimentica({"B@esempio.it", "nessuno@esempio.it"}));
    EXPECT_TRUE(portachiavi.voci.empty());
    EXPECT_EQ(google.richieste.back(),
              (std::pair<std::string, std::string>{"/revoke", "token=1%2F%2Fb"}));
}

}  // namespace
}  // namespace tovrin
