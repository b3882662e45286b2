#pragma once

#include <QObject>
#include <memory>

#include "app/comandi/registro_comandi.h"
#include "host/appunti.h"
#include "host/canale.h"
#include "host/dialoghi.h"
#include "host/indirizzi.h"
#include "host/uscita.h"

class QWebChannel;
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

    // The paths the dialogs handed out, for the application layer to check.
    const PercorsiConsegnati& percorsiConsegnati() const { return consegnati_; }
    ~Desktop() override;

    // For the lock, which clears a secret still in the clipboard.
    Appunti& appunti() { return appunti_; }

    // Shows the window and loads the page; avviata(false) when the page cannot load.
    void mostra();

  signals:
    void avviata(bool riuscita);

  private:
    RegistroComandi registro_;
    GuardiaUscita guardia_;
    PercorsiConsegnati consegnati_;
    std::unique_ptr<Dialoghi> dialoghi_;
    BrowserDiSistema browser_;
    LavagnaQt lavagna_;
    Appunti appunti_;
    Canale canale_;
    QWebChannel* webChannel_;
    QWebEngineProfile* profilo_;
    std::unique_ptr<QWebEngineView> finestra_;
};

}  // namespace tovrin
