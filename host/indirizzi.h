#pragma once

#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/comandi/registro_comandi.h"

namespace tovrin {

// The address as a web page's, or nullopt. Only http and https with a host: javascript:,
// file:, data: and the like would run or show something of this machine instead.
std::optional<QUrl> indirizzoWeb(std::string_view testo);

// Platform layer: hands a web address to the user's browser. Throws Errore when nothing
// could be started.
class Browser {
  public:
    virtual ~Browser() = default;
    virtual void apri(const QUrl& indirizzo) const = 0;
};

// Outside macOS the program named by BROWSER when it is set, started directly with the
// address as its one argument (a shell would read the address's ; and $); otherwise the
// desktop's opener.
class BrowserDiSistema : public Browser {
  public:
    struct Azioni {
        std::function<std::optional<std::string>(const char* variabile)> ambiente;
        // Starts a program without waiting for it; false when it cannot start.
        std::function<bool(const QString& programma, const QStringList& argomenti)> avvia;
        std::function<bool(const QUrl& indirizzo)> apriDesktop;
    };
    static Azioni azioniReali();

    explicit BrowserDiSistema(Azioni azioni = azioniReali());
    void apri(const QUrl& indirizzo) const override;

  private:
    Azioni azioni_;
};

// apri_indirizzo.
std::vector<Comando> comandiIndirizzi(const Browser& browser);

}  // namespace tovrin
