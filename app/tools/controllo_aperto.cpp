/*
 * Runs the login check on the Bunch open in the engine. One block reads and decrypts every login
 * in use, builds the local report and, only with leave, the breach digests, so the decrypted
 * bodies are gone before the first co_await. The breach service is then asked through
 * violazioniNote. Its answers go into the report with aggiungiViolazioni, and any failure other
 * than a cancel goes in with violazioniNonRiuscite. Steps go to the optional passo callback, which
 * also reports the network progress.
 */
#include "app/tools/controllo_aperto.h"

#include <utility>
#include <vector>

#include "app/messages/messaggi.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/errori.h"
#include "replication/sync/gestore.h"

namespace tovrin {

QCoro::Task<Rapporto> controllaBunchAperto(Gestore& gestore, OpzioniControllo opzioni) {
    Cassaforte* c = gestore.aperta();
    // Thrown before any step is reported, so passo sees nothing.
    if (!c) throw ErroreCassaforte(traduci("Nessun Bunch aperto."));
    // Captures opzioni by reference; opzioni is a by-value coroutine parameter living in the
    // frame, so the reference holds across suspensions.
    const auto passo = [&opzioni](const std::string& testo) {
        if (opzioni.passo) opzioni.passo(testo);
    };
    passo(traduci("Leggo i login."));

    Rapporto rapporto;
    std::vector<VoceViolazioni> voci;
    {
        std::vector<LoginDaControllare> logins;
        for (const VoceElenco& v : c->elenco(false)) {
            if (v.eliminato || !v.testata || v.testata->obsoleto) continue;
            std::optional<Corpo> corpo = c->corpo(v.rec);
            // A body that does not decrypt is skipped silently, not reported.
            if (!corpo) continue;
            logins.push_back({v.rec, v.testata, std::move(*corpo)});
        }
        rapporto = controlloLogin(logins, gestore.orario().adessoMs());
        // The digests are made while the values are still in memory; later only the digests
        // travel.
        if (opzioni.violazioni) voci = vociPerViolazioni(logins);
        // The decrypted values go here, before any wait: the Bunch may lock meanwhile.
    }
    // Without leave, violazioni keeps its default, spento.
    if (!opzioni.violazioni) co_return rapporto;

    passo(traduci("Chiedo a Have I Been Pwned (solo l'inizio delle impronte)…"));
    // Only rete is moved out; opzioni.passo stays, because the passo lambda still reads it.
    OpzioniViolazioni rete = std::move(opzioni.rete);
    if (!rete.orario) rete.orario = &gestore.orario();
    rete.progresso = [passo, suo = std::move(rete.progresso)](std::size_t fatte,
                                                              std::size_t totali) {
        if (suo) suo(fatte, totali);
        passo(traduci("Have I Been Pwned: {0} di {1}", fatte, totali));
    };
    try {
        const auto volte =
            co_await violazioniNote(*opzioni.violazioni, std::move(voci), std::move(rete));
        aggiungiViolazioni(rapporto, volte);
    } catch (const ErroreViolazioni& e) {
        // A cancel ends the whole check; any other breach error is kept in the report beside the
        // local results.
        if (e.causa() == ErroreViolazioni::Causa::annullato) throw;
        violazioniNonRiuscite(rapporto, e.what());
    }
    co_return rapporto;
}

}  // namespace tovrin
