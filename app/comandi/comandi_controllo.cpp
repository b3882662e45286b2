/*
 * Exposes the login check of the open Bunch as two window commands sharing one ControlloInCorso.
 * controllo_login stores a fresh cancel token there and runs controllaBunchAperto, forwarding each
 * step to servizi.passo. annulla_controllo fires whichever token is stored at that moment.
 */
#include "app/comandi/comandi_controllo.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/tools/controllo_aperto.h"
#include "app/tools/controllo_login.h"
#include "app/tools/violazioni_rete.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

// The check running now, so a cancel reaches it.
struct ControlloInCorso {
    std::shared_ptr<AnnullaViolazioni> annulla;
};

QCoro::Task<json> controlla(ServiziApplicazione& servizi, std::shared_ptr<ControlloInCorso> stato) {
    auto annulla = std::make_shared<AnnullaViolazioni>();
    stato->annulla = annulla;
    OpzioniControllo opzioni;
    opzioni.violazioni = PermessoViolazioni::daImpostazioni(servizi.impostazioni());
    opzioni.rete.annulla = annulla;
    opzioni.rete.orario = &servizi.gestore().orario();
    // servizi is captured by reference and must outlive the check.
    opzioni.passo = [&servizi](const std::string& testo) { servizi.passo(testo); };
    std::optional<Rapporto> rapporto;
    try {
        rapporto = co_await controllaBunchAperto(servizi.gestore(), std::move(opzioni));
    } catch (const ErroreViolazioni& e) {
        // Only a cancellation is swallowed, leaving rapporto empty. Any other breach error reaches
        // the caller.
        if (e.causa() != ErroreViolazioni::Causa::annullato) throw;
    }
    // The slot is cleared only if it still holds this run's token, so a check started meanwhile
    // keeps its own.
    if (stato->annulla == annulla) stato->annulla.reset();
    if (!rapporto) co_return json{{"annullato", true}};
    co_return rapportoInJson(*rapporto);
}

}  // namespace

std::vector<Comando> comandiControllo(ServiziApplicazione& servizi) {
    // One state is created per command set and shared by both handlers.
    auto stato = std::make_shared<ControlloInCorso>();
    return {
        {"controllo_login",
         {},
         TipoRisultato::json,
         GestoreAsincrono([&servizi, stato](Argomenti) -> QCoro::Task<Risultato> {
             json rapporto = co_await controlla(servizi, stato);
             co_return rapporto;
         })},
        {"annulla_controllo",
         {},
         TipoRisultato::json,
         GestoreSincrono([stato](const Argomenti&) -> Risultato {
             // With nothing running, the slot is empty and the cancel is a no-op returning null.
             if (stato->annulla) stato->annulla->annulla();
             return nullptr;
         })},
    };
}

}  // namespace tovrin
