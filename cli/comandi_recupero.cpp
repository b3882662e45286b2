#include "cli/comandi_recupero.h"

#include <iostream>

#include "app/messages/messaggi.h"
#include "cli/comandi.h"
#include "cli/password.h"
#include "cli/testo.h"
#include "core/bunch/codice_recupero.h"
#include "core/logins/robustezza.h"

namespace tovrin::cli {

QCoro::Task<int> recupero(Sessione& s, const Riga& riga) {
    if (riga.posizionali[0] != "crea")
        throw ErroreUso(traduci("Azione sconosciuta per recupero: {0}.", riga.posizionali[0]));
    Riga perAprire = riga;
    perAprire.posizionali.erase(perAprire.posizionali.begin());
    Cassaforte* c = co_await s.apri(perAprire, true);
    // Opened with a code, the key comes without the password; otherwise it is asked again,
    // as the window asks it.
    std::optional<BufferSicuro> p;
    if (!c->apertaConRecupero()) p = password(perAprire, false);
    const Gestore::RecuperoAttivato fatto = co_await s.gestore().creaRecupero(std::move(p));
    s.avvisaMancate();
    std::cout << fatto.codice.testo() << '\n';
    const BufferSicuro normale = normalizzaCodiceRecupero(fatto.codice.testo());
    std::cerr << senzaControlli(traduci(
                     "Chiave di recupero n. {0} attiva: conserva il codice in un posto sicuro.",
                     std::string(normale.testo().substr(kCaratteriSegreti))))
              << '\n';
    for (const Gestore::RecuperoAttivato::Resta& r : fatto.restano) {
        // The engine's error text, translated like every other.
        std::cerr << senzaControlli(
                         r.errore ? traduci("{0}: i blocchi vecchi restano: {1}", r.replica,
                                            traduci(*r.errore))
                                  : traduci("{0} (replica a cartella: i blocchi vecchi restano, "
                                            "ma il foglio vecchio apre solo se è lo stesso "
                                            "codice)",
                                            r.replica))
                  << '\n';
    }
    co_return kFatto;
}

QCoro::Task<int> cambiaPassword(Sessione& s, const Riga& riga) {
    const ParametriKdf kdf = kdfDaRiga(riga);
    Cassaforte* c = co_await s.apri(riga, true);
    std::optional<BufferSicuro> vecchia;
    if (!c->apertaConRecupero()) vecchia = password(riga, false);
    BufferSicuro nuova = nuovaPassword(riga);
    // The strength rule before anything is read again or written.
    if (!stimaRobustezza(nuova.testo()).forte) {
        nuova.azzera();
        throw Errore(traduci(std::string(testoPasswordDebole)));
    }
    const Gestore::CambioPassword fatto =
        co_await s.gestore().cambiaPassword(std::move(vecchia), std::move(nuova), kdf);
    for (const Gestore::EsitoReplicaCambio& r : fatto.repliche) {
        std::cout << senzaControlli(r.replica) << '\t' << r.esito;
        if (r.errore) std::cout << '\t' << senzaControlli(traduci(*r.errore));
        std::cout << '\n';
    }
    std::cout << "id: " << senzaControlli(fatto.idNuovo) << '\n';
    std::cerr << senzaControlli(traduci(
                     "Password cambiata: {0} login nel Bunch nuovo. Gli altri dispositivi devono "
                     "aggiungere una replica del Bunch nuovo e aprirlo con la password nuova.",
                     fatto.login))
              << '\n';
    co_return kFatto;
}

}  // namespace tovrin::cli
