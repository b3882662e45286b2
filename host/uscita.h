#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <vector>

#include "app/comandi/registro_comandi.h"

namespace tovrin {

// The quit handshake. The page reports whether the program may close now (nothing waits
// to be written, no editor holds unsaved text); while it may not, a close of the window or
// a quit request is cancelled and the page is asked instead, so nothing typed is lost.
class GuardiaUscita : public QObject {
    Q_OBJECT

  public:
    // esci ends the event loop with the given status; tests put their own.
    explicit GuardiaUscita(std::function<void(int)> esci = {}, QObject* genitore = nullptr);

    bool puoUscire() const noexcept { return puoUscire_.load(); }
    void impostaPuoUscire(bool valore) noexcept { puoUscire_.store(valore); }

    // Holds the close events of the window; a quit request reaches the window the same way.
    void sorveglia(QObject* finestra);
    // The page's own way out: the quit that follows is not held.
    void esci();

    // imposta_puo_uscire and esci.
    std::vector<Comando> comandi();

  signals:
    void richiestaChiusura();

  protected:
    bool eventFilter(QObject* oggetto, QEvent* evento) override;

  private:
    // Starts true, so a window closed before the page has said anything closes at once.
    std::atomic<bool> puoUscire_{true};
    std::function<void(int)> esci_;
};

}  // namespace tovrin
