/*
 * Asks the range service about a list of passwords, one GET per distinct digest prefix, and maps
 * each entry's key to its count. violazioniNote groups the entries by prefix and allows only http
 * or https addresses. For each prefix it awaits chiedi, which sends the request and waits for the
 * reply to finish. While it waits, a size limit, an alarm from Orario or the caller's
 * AnnullaViolazioni can each abort the reply. The first of these to fire decides which
 * ErroreViolazioni is thrown once the reply ends. The body then goes through leggiIntervallo and
 * volteDi.
 */
#include "app/tools/violazioni_rete.h"

#include <qcoro/qcoronetworkreply.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <cstdlib>

#include "app/messages/messaggi.h"
#include "app/settings/impostazioni.h"
#include "core/bunch/orario.h"

namespace tovrin {

namespace {

// A padded answer is some tens of kilobytes; anything far beyond is not the service.
constexpr qint64 kRispostaMassima = 4 * 1024 * 1024;

// Records why a reply was aborted. Only the first reason is kept.
enum class Interruzione { nessuna, tempo, annullo, troppoLunga };

// Never deleted in the middle of its own signal: the awaiting coroutine resumes inside
// finished(). Nothing of the coroutine's is reached once it goes.
struct EliminaRisposta {
    // disconnect drops the downloadProgress lambda, which captures chiedi's locals by reference,
    // so it can't run after the frame is gone.
    void operator()(QNetworkReply* r) const {
        r->disconnect();
        r->abort();
        r->deleteLater();
    }
};

// The caller's frame is suspended inside the reply's signal when an alarm or a cancel fires;
// the abort runs from the event loop instead, after they return.
void interrompiPoi(QNetworkReply* risposta) {
    QMetaObject::invokeMethod(risposta, &QNetworkReply::abort, Qt::QueuedConnection);
}

std::string secondi(std::chrono::milliseconds durata) {
    // The wait is rounded up to whole seconds: 15000 ms gives "15" and 100 ms gives (100 + 999) /
    // 1000 = "1".
    return std::to_string((durata.count() + 999) / 1000);
}

QCoro::Task<QByteArray> chiedi(QNetworkAccessManager& rete, const QUrl& url, Orario& orario,
                               std::chrono::milliseconds attesa, AnnullaViolazioni* annulla) {
    QNetworkRequest richiesta(url);
    // This header asks the service to pad its answer. The padding lines count 0, so volteDi
    // ignores them.
    richiesta.setRawHeader("Add-Padding", "true");
    // Always from the network and never stored. Cookies and credential reuse are left manual, so
    // the manager adds no Cookie or Authorization header of its own.
    richiesta.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                           QNetworkRequest::AlwaysNetwork);
    richiesta.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    richiesta.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    richiesta.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    richiesta.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // Owned through EliminaRisposta, so every exit, throw or co_return disconnects, aborts and
    // schedules deletion of the reply.
    std::unique_ptr<QNetworkReply, EliminaRisposta> risposta(rete.get(richiesta));
    QNetworkReply* r = risposta.get();

    Interruzione interruzione = Interruzione::nessuna;
    // A later trigger, such as the alarm after a cancel, still queues an abort but doesn't change
    // the reason reported.
    const auto interrompi = [&interruzione, r](Interruzione perche) {
        if (interruzione == Interruzione::nessuna) interruzione = perche;
        interrompiPoi(r);
    };
    // Only the bytes received are checked, since the total may be unknown. With r as the context,
    // the connection ends with the reply.
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [interrompi](qint64 ricevuti, qint64) {
        if (ricevuti > kRispostaMassima) interrompi(Interruzione::troppoLunga);
    });
    const auto sveglia = orario.sveglia(attesa, [interrompi] { interrompi(Interruzione::tempo); });
    // Its destructor clears the cancel hook on every way out. Being declared after sveglia, it
    // runs first, before the captured locals go, so a later annulla() calls nothing of this frame.
    struct Disarma {
        AnnullaViolazioni* a;
        ~Disarma() {
            if (a) a->seAnnullato({});
        }
    } disarma{annulla};
    if (annulla) annulla->seAnnullato([interrompi] { interrompi(Interruzione::annullo); });

    // Resumes when the reply finishes. An aborted reply finishes too, so all three interruptions
    // end up here.
    co_await r;

    using Causa = ErroreViolazioni::Causa;
    // The interruption is checked before the status, because an aborted reply also carries a
    // network error and would otherwise be reported as "non raggiungibile".
    switch (interruzione) {
        case Interruzione::tempo:
            throw ErroreViolazioni(
                Causa::tempo,
                traduci("Have I Been Pwned non ha risposto entro {0} secondi.", secondi(attesa)));
        case Interruzione::annullo:
            throw ErroreViolazioni(Causa::annullato,
                                   traduci("Controllo delle violazioni note annullato."));
        case Interruzione::troppoLunga:
            throw ErroreViolazioni(
                Causa::risposta,
                traduci("Have I Been Pwned ha mandato una risposta troppo lunga."));
        case Interruzione::nessuna:
            break;
    }
    // There is no status when no HTTP answer came, for example on a refused connection, and that
    // case falls to the network error below. A 503 throws risposta with "ha risposto 503".
    const QVariant stato = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (stato.isValid() && (stato.toInt() < 200 || stato.toInt() > 299)) {
        throw ErroreViolazioni(Causa::risposta,
                               traduci("Have I Been Pwned ha risposto {0}", stato.toInt()));
    }
    // Covers a transport error even with a 2xx status, and a missing status. errorString is
    // appended to the text.
    if (r->error() != QNetworkReply::NoError || !stato.isValid()) {
        throw ErroreViolazioni(Causa::rete, traduci("Have I Been Pwned non raggiungibile: {0}",
                                                    r->errorString().toStdString()));
    }
    co_return r->readAll();
}

}  // namespace

// The constructor is private, so these two factories are the only way to get the permission that
// violazioniNote takes as its first argument.
std::optional<PermessoViolazioni> PermessoViolazioni::daImpostazioni(
    const Impostazioni& impostazioni) {
    if (!impostazioni.violazioni()) return std::nullopt;
    return PermessoViolazioni();
}

// Besides aborting any request in flight, the flag makes the loop in violazioniNote stop before
// the next request.
void AnnullaViolazioni::annulla() {
    annullato_ = true;
    if (interrompi_) interrompi_();
}

std::string indirizzoViolazioni() {
    const char* ambiente = std::getenv("TOVRIN_PWNED_URL");
    // An empty variable counts as unset. The string is therefore never empty, and back() below is
    // always valid.
    std::string indirizzo =
        ambiente && *ambiente ? std::string(ambiente) : std::string(kIndirizzoViolazioni);
    if (indirizzo.back() != '/') indirizzo += '/';
    return indirizzo;
}

QCoro::Task<std::map<std::string, std::uint64_t>> violazioniNote(PermessoViolazioni,
                                                                 std::vector<VoceViolazioni> voci,
                                                                 OpzioniViolazioni opzioni) {
    // Every key starts at 0, so an entry whose suffix has no line keeps 0.
    std::map<std::string, std::uint64_t> volte;
    std::vector<std::string> prefissi;  // in order of first appearance
    std::map<std::string, std::vector<std::size_t>> perPrefisso;
    // Five entries with prefixes 5BAA6, DC0A5, 5BAA6, 7C4A8, DC0A5 give three prefixes in that
    // first-seen order, and 5BAA6 maps to entries 0 and 2.
    for (std::size_t i = 0; i < voci.size(); ++i) {
        volte[voci[i].chiave] = 0;
        const std::string prefisso = voci[i].impronta.prefisso();
        auto& indici = perPrefisso[prefisso];
        if (indici.empty()) prefissi.push_back(prefisso);
        indici.push_back(i);
    }
    // With no entries, nothing is sent and the address is not even checked.
    if (prefissi.empty()) co_return volte;

    // Only the web: an address of another scheme could read a file of this device.
    const QUrl base(QString::fromStdString(opzioni.indirizzo));
    if (!base.isValid() || (base.scheme() != "https" && base.scheme() != "http")) {
        throw ErroreViolazioni(
            ErroreViolazioni::Causa::rete,
            traduci("Indirizzo di Have I Been Pwned non valido: {0}", opzioni.indirizzo));
    }
    // A manager is made only when the caller gave none. As a coroutine local, it lives across
    // every co_await of the loop.
    std::unique_ptr<QNetworkAccessManager> propria;
    QNetworkAccessManager* rete = opzioni.rete;
    if (!rete) {
        propria = std::make_unique<QNetworkAccessManager>();
        rete = propria.get();
    }
    Orario& orario = opzioni.orario ? *opzioni.orario : orarioDiSistema();
    for (std::size_t k = 0; k < prefissi.size(); ++k) {
        // Checked before each request, so a cancel made before the start sends nothing, and one
        // made between requests stops the next.
        if (opzioni.annulla && opzioni.annulla->annullato()) {
            throw ErroreViolazioni(ErroreViolazioni::Causa::annullato,
                                   traduci("Controllo delle violazioni note annullato."));
        }
        // The prefix is appended as is, so an address given by the caller needs its own trailing
        // '/'.
        const QUrl url(QString::fromStdString(opzioni.indirizzo + prefissi[k]));
        const QByteArray corpo =
            co_await chiedi(*rete, url, orario, opzioni.attesaMassima, opzioni.annulla.get());
        const auto righe = leggiIntervallo(
            std::string_view(corpo.constData(), static_cast<std::size_t>(corpo.size())));
        for (const std::size_t i : perPrefisso[prefissi[k]])
            volte[voci[i].chiave] = volteDi(righe, voci[i].impronta.suffisso());
        // With three prefixes, progress reports (1,3), (2,3) and (3,3).
        if (opzioni.progresso) opzioni.progresso(k + 1, prefissi.size());
    }
    co_return volte;
}

}  // namespace tovrin
