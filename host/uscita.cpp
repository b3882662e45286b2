/*
 * Holds window closes while the page says it cannot quit yet and signals the page instead. Its two
 * commands let the page set that flag or leave through esci, which clears the hold before exiting
 * with status 0.
 */
#include "host/uscita.h"

#include <QCoreApplication>
#include <QEvent>

namespace tovrin {

GuardiaUscita::GuardiaUscita(std::function<void(int)> esci, QObject* genitore)
    : QObject(genitore), esci_(std::move(esci)) {
    // Without an injected function, leaving ends the Qt event loop.
    if (!esci_) esci_ = [](int stato) { QCoreApplication::exit(stato); };
}

void GuardiaUscita::sorveglia(QObject* finestra) {
    finestra->installEventFilter(this);
}

bool GuardiaUscita::eventFilter(QObject* oggetto, QEvent* evento) {
    // While quitting is not allowed, a close is ignored and consumed here so the window stays
    // open, and the page is told through richiestaChiusura.
    if (evento->type() == QEvent::Close && !puoUscire()) {
        evento->ignore();
        emit richiestaChiusura();
        return true;
    }
    return QObject::eventFilter(oggetto, evento);
}

void GuardiaUscita::esci() {
    // The flag goes true first, so a close that follows the exit is not held again.
    impostaPuoUscire(true);
    esci_(0);
}

std::vector<Comando> GuardiaUscita::comandi() {
    return {
        {"imposta_puo_uscire",
         {{"valore", TipoArgomento::booleano}},
         TipoRisultato::json,
         GestoreSincrono([this](const Argomenti& a) -> Risultato {
             impostaPuoUscire(a.booleano("valore"));
             return nlohmann::json(nullptr);
         })},
        {"esci", {}, TipoRisultato::json, GestoreSincrono([this](const Argomenti&) -> Risultato {
             esci();
             return nlohmann::json(nullptr);
         })},
    };
}

}  // namespace tovrin
