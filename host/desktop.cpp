/*
 * Puts the desktop program together: the device registry in the data folder, the sync engine,
 * services and password keeper, optional Google Drive and the browser bridge. The window's page is
 * served from Qt resources under the app's own scheme and talks to C++ through a web channel
 * object. The constructor wires service callbacks for events, locking, clipboard, activity and the
 * system session to the channel and clipboard, and registers the command table in avviaPonte.
 * mostra then loads the page.
 */
#include "host/desktop.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/comandi/risposte_browser.h"
#include "app/custode/custode.h"
#include "app/google/google_drive.h"
#include "app/messages/messaggi.h"
#include "host/comandi_pagina.h"
#include "host/configurazione.h"
#include "host/dialoghi_qt.h"
#include "host/ponte_browser/percorso_ponte.h"
#include "host/ponte_browser/server_ponte.h"
#include "host/schema.h"
#include "replication/places/fabbrica.h"
#include "replication/registry/archivio_registro.h"
#include "replication/registry/cartella_dati.h"
#include "replication/registry/registro.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

// Serves the page's files under the custom scheme. Only GET requests to host app are answered.
// risorsaPer maps the path to a resource path and MIME type; any other method or host fails as
// denied, and an unknown or unreadable path fails as not found.
class GestoreSchema : public QWebEngineUrlSchemeHandler {
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* richiesta) override {
        const QUrl url = richiesta->requestUrl();
        if (richiesta->requestMethod() != "GET" || url.host() != "app") {
            richiesta->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const auto risorsa = risorsaPer(url.path());
        // With no resource the QFile gets an empty path. The || below short-circuits, so open is
        // not even attempted.
        QFile file(risorsa ? risorsa->percorso : QString());
        if (!risorsa || !file.open(QIODevice::ReadOnly)) {
            richiesta->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The whole file is read into memory. The buffer is parented to the request, so Qt frees
        // it together with the job.
        auto* contenuto = new QBuffer(richiesta);
        contenuto->setData(file.readAll());
        contenuto->open(QIODevice::ReadOnly);
        richiesta->reply(risorsa->tipo, contenuto);
    }
};

// The page holds the web channel, so it must never become another site: a link the user
// follows or a redirect would hand every command to that site.
class PaginaApplicazione : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    // The navigation type and main-frame flag are ignored: every request, from a link, a redirect
    // or a frame, is accepted only on kSchema with host app.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        return url.scheme() == kSchema && url.host() == "app";
    }
};

}  // namespace

// Members are built in their declaration order in the header, not in this list's order. That order
// makes archivio_ exist before dispositivo_ and custode_, portachiavi_ and verifica_ exist before
// custode_, and registro_ exist before canale_.
Desktop::Desktop(bool modoProva)
    : archivio_([] {
          // The data folder is created before ArchivioRegistro opens it.
          const std::string cartella = cartellaDati();
          creaCartella(cartella);
          return std::make_unique<ArchivioRegistro>(cartella);
      }()),
      dispositivo_(std::make_unique<Registro>(*archivio_)),
      fabbrica_(std::make_unique<Fabbrica>()),
      gestore_(std::make_unique<Gestore>(*dispositivo_, *fabbrica_)),
      custode_(std::make_unique<Custode>(portachiavi_, verifica_, *archivio_)),
      servizi_(std::make_unique<ServiziApplicazione>(
          *dispositivo_, *gestore_, *fabbrica_, consegnati_, orarioDiSistema(), linguaDiSistema())),
      portachiaviGoogle_(QString::fromLatin1(AccessoGoogle::kServizioPortachiavi)),
      appunti_(lavagna_, orarioDiSistema()),
      canale_(registro_),
      webChannel_(new QWebChannel(this)),
      profilo_(new QWebEngineProfile(this)) {
    // Checked before any window exists; the throw makes construction fail, and the members built
    // so far are destroyed.
    if (!QFile::exists(":/assets/index.html") || !QFile::exists(":/qtwebchannel/qwebchannel.js"))
        throw std::runtime_error("risorse della pagina mancanti");

    // A close request on the window becomes the "richiesta-chiusura" event on the channel, which
    // leaves the answer to the page.
    connect(&guardia_, &GuardiaUscita::richiestaChiusura, this,
            [this] { canale_.emetti("richiesta-chiusura"); });

    // The page reaches the channel object under the name "tovrin".
    webChannel_->registerObject(QStringLiteral("tovrin"), &canale_);
    // The handler is parented to the profile and lives as long as the profile.
    profilo_->installUrlSchemeHandler(kSchema, new GestoreSchema(profilo_));

    finestra_ = std::make_unique<QWebEngineView>();
    // The page uses the custom profile, so the scheme handler applies. It is owned by the view and
    // gets the web channel before anything is loaded.
    auto* pagina = new PaginaApplicazione(profilo_, finestra_.get());
    pagina->setWebChannel(webChannel_);
    finestra_->setPage(pagina);
    finestra_->setObjectName(kEtichettaFinestra);
    finestra_->setWindowTitle(kNomeProdotto);
    // The page names the open Bunch in its title; the window shows it.
    connect(pagina, &QWebEnginePage::titleChanged, finestra_.get(), &QWidget::setWindowTitle);
    finestra_->resize(kLarghezza, kAltezza);
    finestra_->setMinimumSize(kLarghezzaMinima, kAltezzaMinima);
    guardia_.sorveglia(finestra_.get());

    // Created after the window because the native selector uses it as parent. In test mode the
    // factory lambda is never called.
    dialoghi_ = std::make_unique<Dialoghi>(
        selettorePer(modoProva, [this] { return std::make_unique<SelettoreQt>(finestra_.get()); }),
        consegnati_);
    stampa_ = std::make_unique<Stampa>(*finestra_, *dialoghi_, modoProva);
    // Must precede avviaPonte, whose command table dereferences dialoghi_ and servizi_, and which
    // needs the keeper already set on the services.
    servizi_->impostaCustode(custode_.get());
    avviaGoogle();
    avviaPonte();
    // The clipboard test commands are added only in test mode, on top of the page's table.
    if (modoProva) registro_.aggiungi(comandiProvaAppunti(lavagna_));
    servizi_->suEvento(
        [this](std::string_view nome, const nlohmann::json& dati) { canale_.emetti(nome, dati); });
    // A secret copied from the Bunch goes with its keys.
    servizi_->suBlocco([this] { appunti_.svuotaSeSegreto(); });
    // A secret goes through copiaSegreto with its delay; any other value is copied as plain text.
    // The page is told the result through the notice from avvisoCopia.
    servizi_->impostaAppunti([this](BufferSicuro valore, bool segreto, std::chrono::seconds dopo) {
        const bool copiato = segreto ? appunti_.copiaSegreto(std::move(valore), dopo)
                                     : appunti_.copia(valore.testo());
        return avvisoCopia(copiato, segreto, dopo);
    });
    // Installed on the application instance, so it sees the events of every object and reports
    // each one as activity to the automatic lock.
    attivita_ =
        std::make_unique<SguardoAttivita>([this] { servizi_->bloccoAutomatico().attivita(); });
    QCoreApplication::instance()->installEventFilter(attivita_.get());
    // A locked screen or a machine going to sleep locks the Bunch, as stillness does.
    sessione_ = std::make_unique<SessioneSistema>(QDBusConnection::systemBus());
    connect(sessione_.get(), &SessioneSistema::daBloccare, this,
            [this] { servizi_->bloccoAutomatico().bloccaPerSistema(); });
    // Once the program is gone nobody would clear it, and managers were told to skip it.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { appunti_.svuotaSeSegreto(); });

    // window.close() from the page goes through the same handshake as the window's button.
    connect(pagina, &QWebEnginePage::windowCloseRequested, finestra_.get(), &QWidget::close);
}

// Leaves google_ null, and the services without Drive, when the configuration throws or reports no
// client. Only the throwing case prints a message to stderr.
void Desktop::avviaGoogle() {
    ConfigurazioneGoogle configurazione;
    try {
        configurazione = configurazioneGoogle();
    } catch (const Errore& e) {
        // A wrong address in the environment: Drive is left out, the rest works.
        std::fprintf(stderr, "tovrin: Google Drive non disponibile: %s\n", e.what());
        return;
    }
    if (!configurazione.disponibile()) return;
    // Reads the environment, with nullopt for an unset variable and a copy of the value otherwise.
    const Ambiente ambiente = [](const char* nome) -> std::optional<std::string> {
        const char* v = std::getenv(nome);
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
    google_ = std::make_unique<GoogleDrive>(
        std::move(configurazione), portachiaviGoogle_, *archivio_, orarioDiSistema(),
        apriBrowserGoogle(ambiente, [this](const std::string& indirizzo) {
            // The address is parsed in StrictMode before the system browser opens it.
            browser_.apri(QUrl(QString::fromStdString(indirizzo), QUrl::StrictMode));
        }));
    google_->collega(*fabbrica_);
    // Once the user has given consent in the browser, the window is restored and brought to the
    // front.
    google_->dopoConsenso([this] {
        finestra_->showNormal();
        finestra_->raise();
        finestra_->activateWindow();
    });
    servizi_->impostaGoogle(google_.get());
}

// risposte_ must exist before comandiPagina, which takes its commands. The table is registered
// even when no socket path is available and the bridge is skipped.
void Desktop::avviaPonte() {
    risposte_ = std::make_unique<RisposteBrowser>(*servizi_, *archivio_);
    risposte_->suPrimoPiano([this] {
        finestra_->showNormal();
        finestra_->raise();
        finestra_->activateWindow();
    });
    registro_.aggiungi(
        comandiPagina(guardia_, *dialoghi_, browser_, appunti_, *servizi_, *risposte_));
    const std::optional<std::string> percorso = percorsoSocket();
    if (!percorso) return;
    // Each message from the extension and its atteso callback are forwarded to risposte_, whose
    // answer is returned to the server.
    ponte_ = std::make_unique<ServerPonte>(
        *percorso,
        [this](nlohmann::json messaggio, std::function<bool()> atteso) {
            return risposte_->rispondi(std::move(messaggio), std::move(atteso));
        },
        orarioDiSistema());
    // A second window of the same user serves no bridge: the first one answers.
    if (ponte_->avvia() != ServerPonte::Avvio::inAscolto) ponte_.reset();
}

// The page goes before its profile; the bridge before the answers it calls.
Desktop::~Desktop() {
    // The bridge goes first, then printing and the window with its page. The profile, a child of
    // this object, is destroyed only after this body. The event filter is removed before attivita_
    // is freed, and the sync engine stops retrying and closes while the registry it uses is still
    // alive.
    ponte_.reset();
    stampa_.reset();
    finestra_.reset();
    QCoreApplication::instance()->removeEventFilter(attivita_.get());
    gestore_->fermaRiprova();
    gestore_->chiudi();
}

// The connection is single-shot and made before load, so avviata is emitted once, for the first
// load to finish.
void Desktop::mostra() {
    auto* pagina = finestra_->page();
    connect(
        pagina, &QWebEnginePage::loadFinished, this,
        [this](bool riuscita) { emit avviata(riuscita); }, Qt::SingleShotConnection);
    finestra_->show();
    pagina->load(QUrl(kIndirizzoPagina));
}

}  // namespace tovrin
