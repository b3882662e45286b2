/*
 * Signs in to Google with a loopback redirect and a PKCE challenge, and keeps the refresh token in
 * a Portachiavi under the normalised account. When the account cannot be learnt, the token is kept
 * under kPendente. consenso first tries to settle a pending token through daPendente. Otherwise it
 * opens the browser, waits in attendiCodice for the redirect, exchanges the code through posta,
 * and asks accountDi whose the token is. rinnova and daPendente go through rinnovaCon; dimentica
 * revokes and deletes. Every std::string copy of a secret is wiped with sodium_memzero once it has
 * been handed on.
 */
#include "app/google/accesso_google.h"

#include <qcoro/qcoronetworkreply.h>
#include <sodium.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <coroutine>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/google/oauth_google.h"
#include "core/crypto/errore.h"

namespace tovrin {

namespace {

// One read of the browser's request: its head is far smaller.
constexpr qsizetype kMassimoRichiesta = 8192;

// The failure text recorded when the browser alarm fires before any answer.
const char kTempoScaduto[] = "Accesso a Google non completato in 5 minuti (permesso): riprova.";

// Every request skips the HTTP cache and the cookie jar in both directions, and is aborted when no
// bytes move for 60000 ms.
QNetworkRequest richiestaPer(const std::string& indirizzo) {
    QNetworkRequest r(QUrl(QString::fromStdString(indirizzo)));
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    r.setTransferTimeout(60000);
    return r;
}

// When the store is absent, a fixed prefix replaces `prima`; the store's reason is appended either
// way.
std::string testoPortachiavi(const ErrorePortachiavi& e, const char* prima) {
    return (e.nonDisponibile() ? std::string("Portachiavi non disponibile: ")
                               : std::string(prima)) +
           e.what();
}

// Overwrites the bytes in place; the length is unchanged.
void azzeraTesto(std::string& testo) {
    sodium_memzero(testo.data(), testo.size());
}

}  // namespace

// The loopback listener of one sign-in, and the code or failure it ends with.
struct AccessoGoogle::Ascolto {
    // Listens on loopback only; it is closed by finisci.
    QTcpServer server;
    // The state value sent in the authorization URL, which the redirect must echo.
    std::string stato;
    std::optional<std::string> codice;
    std::optional<std::string> errore;
    bool finito = false;
    // The coroutine suspended in Fine, taken and cleared by finisci so that it is resumed only
    // once.
    std::coroutine_handle<> chi;
    std::unique_ptr<Orario::Sveglia> limite;
    // One read alarm per open socket, dropped when its request is complete.
    std::map<QTcpSocket*, std::unique_ptr<Orario::Sveglia>> letture;

    // Idempotent. It stops the browser alarm and closes the listener, so no new connection is
    // accepted after the outcome is known.
    void finisci() {
        if (finito) return;
        finito = true;
        limite.reset();
        server.close();
        // Resumed from the event loop: the socket whose answer ended the wait is still in its
        // own handler now.
        if (chi) {
            // A queued call: resuming inline would run the rest of attendiCodice, and free the
            // Ascolto, while the socket's readyRead handler is still on the stack.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h = std::exchange(chi, {})] { h.resume(); },
                Qt::QueuedConnection);
        }
    }

    // Does not suspend when the outcome is already known; otherwise it leaves the handle for
    // finisci.
    struct Fine {
        Ascolto& a;
        bool await_ready() const noexcept { return a.finito; }
        void await_suspend(std::coroutine_handle<> h) noexcept { a.chi = h; }
        void await_resume() const noexcept {}
    };
};

AccessoGoogle::AccessoGoogle(ConfigurazioneGoogle configurazione, Portachiavi& portachiavi,
                             Orario& orario, ApriBrowser apriBrowser)
    : configurazione_(std::move(configurazione)),
      portachiavi_(portachiavi),
      orario_(orario),
      apriBrowser_(std::move(apriBrowser)),
      rete_(std::make_unique<QNetworkAccessManager>()) {}

AccessoGoogle::~AccessoGoogle() = default;

QCoro::Task<std::string> AccessoGoogle::attendiCodice(std::string stato,
                                                      std::optional<std::string> account,
                                                      bool scegli, std::string sfida) {
    // Only the coroutine frame owns the Ascolto. Handlers and alarms hold weak pointers, so events
    // arriving after attendiCodice returns find nothing and do nothing.
    auto ascolto = std::make_shared<Ascolto>();
    ascolto->stato = stato;
    // The fixed configured port must match the registered redirect, so a busy port becomes an
    // error naming it.
    if (!ascolto->server.listen(QHostAddress(QHostAddress::LocalHost),
                                static_cast<quint16>(configurazione_.porta))) {
        throw Errore("La porta " + std::to_string(configurazione_.porta) +
                     " è occupata da un altro programma: chiudilo e riprova (" +
                     ascolto->server.errorString().toStdString() + ").");
    }
    std::weak_ptr<Ascolto> debole = ascolto;
    QObject::connect(
        &ascolto->server, &QTcpServer::newConnection, &ascolto->server, [this, debole] {
            const auto a = debole.lock();
            if (!a) return;
            // Drains every pending connection on each signal, not just one.
            while (QTcpSocket* s = a->server.nextPendingConnection()) {
                // The answer must reach the browser even once the listener is gone.
                s->setParent(nullptr);
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                auto letto = std::make_shared<std::string>();
                // A socket that has not sent a complete request within attesaLettura_ is aborted
                // and deleted.
                a->letture[s] = orario_.sveglia(attesaLettura_, [debole, s] {
                    if (const auto qui = debole.lock()) qui->letture.erase(s);
                    s->abort();
                    s->deleteLater();
                });
                QObject::connect(s, &QTcpSocket::readyRead, s, [debole, s, letto] {
                    const auto qui = debole.lock();
                    // Once the outcome is known, any further data is answered by aborting the
                    // socket.
                    if (!qui || qui->finito) {
                        s->abort();
                        return;
                    }
                    *letto += s->read(kMassimoRichiesta - static_cast<qsizetype>(letto->size()))
                                  .toStdString();
                    const std::optional<RichiestaLocale> r = leggiRichiestaLocale(*letto);
                    if (!r) {
                        // An incomplete head that has filled the 8192 bytes cannot complete, so
                        // the socket is dropped.
                        if (letto->size() >= static_cast<std::size_t>(kMassimoRichiesta))
                            s->abort();
                        return;
                    }
                    qui->letture.erase(s);
                    // A wrong path gets 404 and a mismatched state gets 400, and neither ends the
                    // wait. A code or a denial gets the closing page and ends it.
                    const Ritorno ritorno = valutaRitorno(*r, qui->stato);
                    std::string risposta;
                    switch (ritorno.esito) {
                        case Ritorno::Esito::nonTrovato:
                            risposta = rispostaLocale("404 Not Found", "text/plain", "");
                            break;
                        case Ritorno::Esito::statoDiverso:
                            risposta = rispostaLocale("400 Bad Request", "text/plain", "");
                            break;
                        case Ritorno::Esito::codice:
                        case Ritorno::Esito::negato: {
                            const bool concesso = ritorno.esito == Ritorno::Esito::codice;
                            risposta = rispostaLocale("200 OK", "text/html; charset=utf-8",
                                                      paginaChiusura(concesso));
                            if (concesso)
                                qui->codice = ritorno.codice;
                            else
                                qui->errore = ritorno.errore;
                            break;
                        }
                    }
                    s->write(risposta.data(), static_cast<qint64>(risposta.size()));
                    s->disconnectFromHost();
                    // Only a code or a denial finishes the sign-in; a stray request leaves the
                    // listener open.
                    if (qui->codice || qui->errore) qui->finisci();
                });
            }
        });
    // When the browser wait runs out, the timeout text is recorded as the outcome.
    ascolto->limite = orario_.sveglia(attesaBrowser_, [debole] {
        if (const auto qui = debole.lock()) {
            qui->errore = kTempoScaduto;
            qui->finisci();
        }
    });
    // The browser is opened only after the listener and the alarm exist, so the redirect always
    // finds the port open.
    apriBrowser_(urlAutorizzazione(configurazione_, sfida, stato, account, scegli), account);
    co_await Ascolto::Fine{*ascolto};
    // After resuming, a recorded failure wins; otherwise finisci was reached with a code set.
    if (ascolto->errore) throw Errore(*ascolto->errore);
    co_return *ascolto->codice;
}

QCoro::Task<std::pair<int, QByteArray>> AccessoGoogle::posta(std::string indirizzo,
                                                             std::string corpo) {
    QNetworkRequest r = richiestaPer(indirizzo);
    r.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    // The caller's form text is wiped as soon as the request body has been built from it.
    std::unique_ptr<QNetworkReply> risposta(rete_->post(r, QByteArray::fromStdString(corpo)));
    azzeraTesto(corpo);
    co_await risposta.get();
    const QVariant stato = risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means no answer arrived. Any status, including an error status, is returned
    // with the body for the caller to judge.
    if (!stato.isValid())
        throw Errore("Google non raggiungibile (rete): " + risposta->errorString().toStdString());
    co_return std::pair{stato.toInt(), risposta->readAll()};
}

QCoro::Task<std::optional<std::string>> AccessoGoogle::accountDi(const BufferSicuro& token) {
    QNetworkRequest r =
        richiestaPer(configurazione_.api + "/drive/v3/about?fields=user(emailAddress)");
    r.setRawHeader("Authorization",
                   QByteArray("Bearer ") +
                       QByteArray::fromRawData(token.testo().data(),
                                               static_cast<qsizetype>(token.testo().size())));
    std::unique_ptr<QNetworkReply> risposta(rete_->get(r));
    co_await risposta.get();
    // Network and HTTP failures yield no account rather than an error.
    if (risposta->error() != QNetworkReply::NoError) co_return std::nullopt;
    const nlohmann::json j =
        nlohmann::json::parse(risposta->readAll().toStdString(), nullptr, false);
    const nlohmann::json::json_pointer dove("/user/emailAddress");
    // The body must be an object with a string at /user/emailAddress; anything else means the
    // account is unknown.
    if (!j.is_object() || !j.contains(dove) || !j[dove].is_string()) co_return std::nullopt;
    const std::string account = accountNormale(j[dove].get<std::string>());
    if (account.empty()) co_return std::nullopt;
    co_return account;
}

// Every failure yields nothing, and consenso then goes to the browser. The refresh token is copied
// for rinnovaCon, so the original can still be saved under the account.
QCoro::Task<std::optional<AccessoGoogle::Token>> AccessoGoogle::daPendente() {
    std::optional<BufferSicuro> rinnovo;
    try {
        rinnovo = co_await portachiavi_.leggi(kPendente);
    } catch (const ErrorePortachiavi&) {
        co_return std::nullopt;
    }
    if (!rinnovo) co_return std::nullopt;
    std::optional<Token> t;
    try {
        t = co_await rinnovaCon(kPendente,
                                BufferSicuro::da(VistaByte(rinnovo->data(), rinnovo->size())));
    } catch (const Errore&) {
        co_return std::nullopt;
    }
    std::optional<std::string> chi = co_await accountDi(t->token);
    if (!chi) co_return std::nullopt;  // still kept, for the next time
    try {
        // Saving under the account comes before deleting kPendente, so the token is never held in
        // neither place. If deleting fails, it stays in both and the result is nothing.
        co_await portachiavi_.salva(*chi, std::move(*rinnovo));
        co_await portachiavi_.cancella(kPendente);
    } catch (const ErrorePortachiavi&) {
        co_return std::nullopt;
    }
    t->account = *chi;
    co_return t;
}

QCoro::Task<AccessoGoogle::Token> AccessoGoogle::consenso(std::optional<std::string> account,
                                                          bool scegli) {
    // A permission whose account Google did not name is settled first; it is the answer when
    // it is for the account asked, or when none was.
    if (std::optional<Token> gia = co_await daPendente()) {
        // With an account asked for, the pending token answers only when the normalised names
        // match. With none, it answers unless the user asked to choose: account empty and scegli
        // false gives true.
        const bool suo = account ? accountNormale(*account) == gia->account : !scegli;
        if (suo) co_return std::move(*gia);
    }
    SfidaPkce sfida = nuovaSfida();
    const std::string codice = co_await attendiCodice(sfida.stato, account, scegli, sfida.sfida);
    std::vector<std::pair<std::string, std::string>> campi = {
        {"code", codice},
        {"client_id", configurazione_.clientId},
        {"client_secret", configurazione_.clientSecret},
        {"code_verifier", std::string(sfida.verificatore.testo())},
        {"redirect_uri", configurazione_.redirect()},
        {"grant_type", "authorization_code"}};
    std::string modulo = corpoModulo(campi);
    // Wipes the verifier copy in campi[3]; the built form is wiped inside posta.
    azzeraTesto(campi[3].second);
    const auto [stato, corpo] = co_await posta(configurazione_.token, std::move(modulo));
    RispostaToken r = leggiRispostaToken(corpo.toStdString());
    // No access token: the error carries the HTTP status and Google's description, or its error
    // code when the description is empty.
    if (!r.token) {
        throw Errore("Google ha rifiutato lo scambio (permesso): " + std::to_string(stato) + " " +
                     (!r.descrizione.empty() ? r.descrizione : r.errore));
    }
    Token t{BufferSicuro::daTesto(*r.token), r.scadeTra, {}};
    azzeraTesto(*r.token);
    std::optional<std::string> chi = co_await accountDi(t.token);
    // Without knowing whose it is, the permission is kept aside and the sign-in not called
    // done: the next sign-in asks Google again whose it is, before the browser.
    const std::string dove = chi ? *chi : std::string(kPendente);
    // The refresh token is saved only when Google sent one, under the account or kPendente. A
    // failed save is reported before the unknown-account error.
    if (r.rinnovo) {
        try {
            co_await portachiavi_.salva(dove, BufferSicuro::daTesto(*r.rinnovo));
        } catch (const ErrorePortachiavi& e) {
            azzeraTesto(*r.rinnovo);
            throw Errore(testoPortachiavi(e, "Portachiavi: impossibile salvare il permesso: "));
        }
        azzeraTesto(*r.rinnovo);
    }
    // Thrown only after the token was kept under kPendente, so the next consenso's daPendente can
    // finish the job.
    if (!chi) throw Errore("Google non ha detto di quale account è l'accesso (rete): riprova.");
    t.account = *chi;
    co_return t;
}

QCoro::Task<AccessoGoogle::Token> AccessoGoogle::rinnova(std::string account) {
    // Normalised the same way as the names used when saving, so it finds the same item.
    account = accountNormale(account);
    std::optional<BufferSicuro> rinnovo;
    try {
        rinnovo = co_await portachiavi_.leggi(account);
    } catch (const ErrorePortachiavi& e) {
        // Only an absent store is reported as such; any other store failure falls through to the
        // "no saved permission" error below.
        if (e.nonDisponibile()) throw Errore(testoPortachiavi(e, ""));
    }
    if (!rinnovo) throw Errore("Nessun permesso salvato per questo account (permesso).");
    Token t = co_await rinnovaCon(account, std::move(*rinnovo));
    t.account = account;
    co_return t;
}

QCoro::Task<AccessoGoogle::Token> AccessoGoogle::rinnovaCon(std::string chiave,
                                                            BufferSicuro rinnovo) {
    std::vector<std::pair<std::string, std::string>> campi = {
        {"refresh_token", std::string(rinnovo.testo())},
        {"client_id", configurazione_.clientId},
        {"client_secret", configurazione_.clientSecret},
        {"grant_type", "refresh_token"}};
    std::string modulo = corpoModulo(campi);
    azzeraTesto(campi[0].second);
    const auto [stato, corpo] = co_await posta(configurazione_.token, std::move(modulo));
    RispostaToken r = leggiRispostaToken(corpo.toStdString());
    if (!r.token) {
        // Revoked or expired for good: the kept permission is worth nothing now.
        if (r.errore == "invalid_grant") {
            try {
                co_await portachiavi_.cancella(chiave);
            } catch (const ErrorePortachiavi&) {
                // It fails the same way next time, and is removed then.
            }
        }
        throw Errore("Permesso di Google scaduto o revocato (permesso): " + std::to_string(stato) +
                     " " + r.errore);
    }
    Token t{BufferSicuro::daTesto(*r.token), r.scadeTra, {}};
    azzeraTesto(*r.token);
    co_return t;
}

// For each account, reads the refresh token, tries to revoke it, then deletes it. An account with
// nothing kept is skipped. A rejected or failed revocation does not stop the deletion, and a
// failed read or delete only skips that account.
QCoro::Task<void> AccessoGoogle::dimentica(std::vector<std::string> account) {
    for (std::string& a : account) {
        a = accountNormale(a);
        try {
            std::optional<BufferSicuro> rinnovo = co_await portachiavi_.leggi(a);
            if (!rinnovo) continue;
            try {
                std::vector<std::pair<std::string, std::string>> campi = {
                    {"token", std::string(rinnovo->testo())}};
                std::string modulo = corpoModulo(campi);
                azzeraTesto(campi[0].second);
                co_await posta(configurazione_.revoca, std::move(modulo));
            } catch (const std::exception&) {
                // Forgotten here all the same; Google lets an unused permission lapse.
            }
            co_await portachiavi_.cancella(a);
        } catch (const std::exception&) {
            // Every failure is ignored: the next one may do better.
        }
    }
}

}  // namespace tovrin
