/*
 * Sends requests to Drive's REST API over a QNetworkAccessManager and turns each answer into a
 * body or an ErroreLuogo. chiedi is the entry point: on every try it asks AccessoDrive for a token
 * and hands the request to invia. It tries again once after a refused token, and after a rate
 * limit it tries again with up to five growing pauses; any other status goes through
 * erroreDaStato. invia builds the URL from the root and the request's path and query, and sets the
 * bearer header with caching and cookies off. It also aborts any download that grows past
 * kMassimoFileReplica.
 */
#include "replication/drive/client_drive.h"

#include <qcoro/qcoronetworkreply.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>

#include "replication/drive/protocollo_drive.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/file_disco.h"

namespace tovrin {

namespace {

using namespace std::chrono_literals;

// Pauses before each new try of a request Drive asked to slow down.
constexpr std::chrono::milliseconds kPause[] = {1s, 2s, 4s, 8s, 16s};

}  // namespace

RichiestaDrive richiestaMultipart(QByteArray metodo, std::string percorso, std::string campi,
                                  const nlohmann::json& metadati, const Byte& dati) {
    // The boundary is random, so it is unlikely to occur inside the bytes; the same string must
    // appear both in the body and in the content type set below.
    const std::string confine = "tovrin-" + casualeBase36(16);
    const Byte corpo = corpoMultipart(confine, metadati, dati);
    RichiestaDrive r;
    r.metodo = std::move(metodo);
    r.percorso = "/upload/drive/v3/files" + percorso;
    // Drive's answer carries only the fields named in campi, such as "md5Checksum" for an upload
    // whose checksum is wanted back.
    r.query = {{"uploadType", "multipart"}, {"fields", std::move(campi)}};
    r.corpo = QByteArray(reinterpret_cast<const char*>(corpo.data()), qsizetype(corpo.size()));
    r.tipo = QByteArray::fromStdString("multipart/related; boundary=" + confine);
    return r;
}

ClientDrive::ClientDrive(std::string radice, AccessoDrive& accesso, Orario& orario)
    : radice_(std::move(radice)),
      accesso_(accesso),
      orario_(orario),
      rete_(std::make_unique<QNetworkAccessManager>()) {
    while (!radice_.empty() && radice_.back() == '/')
        radice_.pop_back();
}

ClientDrive::~ClientDrive() = default;

QCoro::Task<ClientDrive::Esito> ClientDrive::invia(const RichiestaDrive& r,
                                                   std::string_view token) {
    QUrl indirizzo(QString::fromStdString(radice_ + r.percorso));
    if (!r.query.empty()) {
        QUrlQuery q;
        for (const auto& [nome, valore] : r.query) {
            // Encoded here in full, so a "+" or "&" in a name reaches Drive as itself.
            q.addQueryItem(
                QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(nome))),
                QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(valore))));
        }
        // The items are already percent-encoded, so the query is set as fully encoded text in
        // strict mode, and QUrl does not decode or re-encode it.
        indirizzo.setQuery(q.query(QUrl::FullyEncoded), QUrl::StrictMode);
    }
    QNetworkRequest richiesta(indirizzo);
    // No request is served from or stored in a cache, and cookies are neither sent nor kept, so
    // each answer comes from Drive itself.
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                           QNetworkRequest::AlwaysNetwork);
    richiesta.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    richiesta.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    richiesta.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    richiesta.setTransferTimeout(60000);
    QByteArray autorizzazione = "Bearer " + QByteArray(token.data(), qsizetype(token.size()));
    richiesta.setRawHeader("Authorization", autorizzazione);
    autorizzazione.fill('\0');
    if (!r.tipo.isEmpty()) richiesta.setHeader(QNetworkRequest::ContentTypeHeader, r.tipo);

    // The count goes up before sending, so requests that later fail still count in richieste().
    ++richieste_;
    QPointer<QNetworkReply> risposta;
    // PATCH and POST always use the overload that carries a body, even an empty one; other methods
    // pass a body only when corpo is non-empty.
    if (r.corpo.isEmpty() && r.metodo != "PATCH" && r.metodo != "POST") {
        risposta = rete_->sendCustomRequest(richiesta, r.metodo);
    } else {
        risposta = rete_->sendCustomRequest(richiesta, r.metodo, r.corpo);
    }
    // A file past the largest replica read is never taken in whole.
    auto troppo = std::make_shared<bool>(false);
    // Progress is checked as bytes arrive; the flag is shared so that the handler and this
    // coroutine read the same value.
    QObject::connect(risposta, &QNetworkReply::downloadProgress, risposta,
                     [risposta, troppo](qint64 ricevuti, qint64) {
                         if (static_cast<std::uint64_t>(ricevuti) > kMassimoFileReplica) {
                             *troppo = true;
                             risposta->abort();
                         }
                     });
    co_await qCoro(risposta.data()).waitForFinished();
    Esito e;
    e.troppoGrande = *troppo;
    // A reply with no HTTP status reads as 0, which chiedi reports as Drive not answering.
    e.stato = risposta->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    e.corpo = risposta->readAll();
    risposta->deleteLater();
    co_return e;
}

// A token is asked for on every pass, so a token forgotten after a 401 is replaced on the next
// one. tentativo also grows on the retry after a 401: a refused token followed by a rate limit
// waits kPause[1] = 2 s, not 1 s.
QCoro::Task<QByteArray> ClientDrive::chiedi(RichiestaDrive r, DescrittoreDrive d) {
    bool tokenRifiutato = false;
    for (std::size_t tentativo = 0;; ++tentativo) {
        AccessoDrive::Concesso concesso = co_await accesso_.token(d);
        const Esito e = co_await invia(r, concesso.token.testo());
        // Checked before the status, so an aborted oversized download is reported as too large,
        // whatever status its reply carries.
        if (e.troppoGrande)
            throw ErroreLuogo("Il file su Google Drive è troppo grande per una replica.");
        if (e.stato == 0) throw ErroreLuogo(kDriveNonRisponde);
        const std::string_view corpo(e.corpo.constData(), std::size_t(e.corpo.size()));
        // The refused token is forgotten before deciding, so even the second refusal leaves no
        // stale token in AccessoDrive.
        if (e.stato == 401) {
            accesso_.dimenticaToken(concesso.token.testo());
            // A token revoked before its time: one more try with a new one.
            if (!tokenRifiutato) {
                tokenRifiutato = true;
                continue;
            }
            throw ErroreLuogo(kAccessoDriveScaduto);
        }
        // Tries 0 to 4 wait 1, 2, 4, 8 and 16 s, 31 s in all; a sixth rate-limited answer falls
        // through to erroreDaStato and is raised.
        if (limiteDiFrequenza(e.stato, corpo) && tentativo < std::size(kPause)) {
            co_await orario_.attendi(kPause[tentativo]);
            continue;
        }
        if (auto errore = erroreDaStato(e.stato, corpo)) throw ErroreLuogo(*errore);
        // Only a status that erroreDaStato lets pass returns the body.
        co_return e.corpo;
    }
}

}  // namespace tovrin
