#pragma once

#include <QObject>
#include <memory>

#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"
#include "app/custode/portachiavi_qt.h"
#include "host/appunti.h"
#include "host/attivita.h"
#include "host/biometria/verifica_polkit.h"
#include "host/canale.h"
#include "host/dialoghi.h"
#include "host/indirizzi.h"
#include "host/sessione_sistema.h"
#include "host/stampa.h"
#include "host/uscita.h"

class QWebChannel;
namespace tovrin {
class ArchivioRegistro;
class RisposteBrowser;
class ServerPonte;
class Custode;
class Fabbrica;
class Gestore;
class GoogleDrive;
class Registro;
}  // namespace tovrin
class QWebEngineProfile;
class QWebEngineView;

namespace tovrin {

// Application mode: the command table, the quit handshake and the one window that shows
// the page. Lives as long as the event loop runs.
class Desktop : public QObject {
    Q_OBJECT

  public:
    // Throws when the program cannot be put together. In test mode the dialogs answer from
    // the file named by TOVRIN_TEST_SCELTE.
    explicit Desktop(bool modoProva);

    ~Desktop() override;

    // Shows the window and loads the page; avviata(false) when the page cannot load.
    void mostra();

  signals:
    void avviata(bool riuscita);

  private:
    void avviaPonte();
    void avviaGoogle();

    PercorsiConsegnati consegnati_;
    // This device's registry and settings, the sync engine, and the services over them.
    std::unique_ptr<ArchivioRegistro> archivio_;
    std::unique_ptr<Registro> dispositivo_;
    std::unique_ptr<Fabbrica> fabbrica_;
    std::unique_ptr<Gestore> gestore_;
    // The password keeper over the system's store and its check of the user.
    PortachiaviQt portachiavi_;
    VerificaPolkit verifica_;
    std::unique_ptr<Custode> custode_;
    std::unique_ptr<ServiziApplicazione> servizi_;
    // Google Drive, when this build or environment has a client: its permissions in their own
    // service of the system's store.
    PortachiaviQt portachiaviGoogle_;
    std::unique_ptr<GoogleDrive> google_;
    // The browser extension's requests, answered from the open Bunch over the bridge's socket.
    std::unique_ptr<RisposteBrowser> risposte_;
    std::unique_ptr<ServerPonte> ponte_;
    RegistroComandi registro_;
    GuardiaUscita guardia_;
    std::unique_ptr<Dialoghi> dialoghi_;
    BrowserDiSistema browser_;
    LavagnaQt lavagna_;
    Appunti appunti_;
    Canale canale_;
    std::unique_ptr<SguardoAttivita> attivita_;
    std::unique_ptr<SessioneSistema> sessione_;
    QWebChannel* webChannel_;
    QWebEngineProfile* profilo_;
    std::unique_ptr<QWebEngineView> finestra_;
    std::unique_ptr<Stampa> stampa_;
};

}  // namespace tovrin
