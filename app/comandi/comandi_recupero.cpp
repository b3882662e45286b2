/*
 * Recovery-key commands that share one pending code. recupero_nuovo makes a code for the open
 * Bunch and stores it with that Bunch's id. recupero_confronta and recupero_attiva compare the
 * typed-back number with it, and a successful activation, recupero_annulla or a lock clears it.
 * The pending state is a shared_ptr captured by the handlers and by the lock callback, so it
 * outlives each call. recupero_controlla uses no pending state and only reads a code being typed.
 */
#include "app/comandi/comandi_recupero.h"

#include <memory>

#include "app/messages/messaggi.h"
#include "app/tools/qr_recupero.h"
#include "core/bunch/codice_recupero.h"
#include "core/crypto/impronte.h"
#include "core/logins/tempo.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;
using T = TipoArgomento;

// A code shown on a sheet and not activated yet, for the Bunch it was made for.
struct CodiceInAttesa {
    // The Bunch the code was made for. Activation is refused while any other Bunch is open.
    std::string idBunch;
    // Empty when no code is waiting.
    std::optional<BufferSicuro> codice;
};

// The number is the normalized code after its first kCaratteriSegreti characters. It is the part
// the person types back to confirm.
std::string numeroDi(const BufferSicuro& codice) {
    const BufferSicuro normale = normalizzaCodiceRecupero(codice.testo());
    return std::string(normale.testo().substr(kCaratteriSegreti));
}

}  // namespace

std::vector<Comando> comandiRecupero(ServiziApplicazione& s) {
    // Shared by the handlers below. The lock callback resets it, so no pending code survives a
    // lock.
    auto inAttesa = std::make_shared<CodiceInAttesa>();
    s.suBlocco([inAttesa] { *inAttesa = {}; });
    return {
        {"recupero_nuovo",
         {},
         TipoRisultato::json,
         GestoreSincrono([&s, inAttesa](const Argomenti&) -> Risultato {
             Cassaforte* c = s.gestore().aperta();
             if (!c)
                 throw ErroreCassaforte(
                     traduci("Apri il Bunch per crearne la chiave di recupero."));
             BufferSicuro codice = nuovoCodiceRecupero();
             // The QR and the number come from the normalized form; the sheet also shows the code
             // as generated.
             const BufferSicuro normale = normalizzaCodiceRecupero(codice.testo());
             const SimboloQr qr = simboloQr(normale.testo());
             const auto voce = s.registro().voce(c->id());
             json sheet = {
                 {"codice", codice.testo()},
                 {"numero", std::string(normale.testo().substr(kCaratteriSegreti))},
                 {"etichetta", voce ? voce->etichetta : c->testata().value("etichetta", "")},
                 {"impronta", improntaBunch(c->id())},
                 {"creata", isoDaMs(s.gestore().orario().adessoMs())},
                 {"qr", {{"lato", qr.moduli + 2 * kMargineQr}, {"percorso", percorsoSvg(qr)}}},
                 {"conRecupero", c->apertaConRecupero()},
             };
             *inAttesa = {c->id(), std::move(codice)};
             return sheet;
         })},
        {"recupero_attiva",
         {{"conferma", T::testo}, {"password", T::segreto}},
         TipoRisultato::json,
         GestoreAsincrono([&s, inAttesa](Argomenti a) -> QCoro::Task<Risultato> {
             Cassaforte* c = s.gestore().aperta();
             // Refused when no code waits, nothing is open, or the open Bunch is not the one the
             // sheet was made for.
             if (!inAttesa->codice || !c || c->id() != inAttesa->idBunch)
                 throw Errore(traduci("Niente da attivare: crea di nuovo la chiave."));
             const std::string numero = numeroDi(*inAttesa->codice);
             const BufferSicuro conferma = normalizzaCodiceRecupero(a.testo("conferma"));
             // Both sides are normalized, so differences the normalizer removes do not cause a
             // mismatch.
             if (conferma.testo() != numero)
                 throw Errore(traduci("L'ultimo gruppo non corrisponde a quello del foglio."));
             BufferSicuro password = a.segreto("password");
             std::optional<BufferSicuro> perAprire;
             // Same rule as the password change: after a recovery opening, an empty password
             // passes nothing.
             if (!c->apertaConRecupero() || !password.empty()) perAprire = std::move(password);
             // Kept until it is written: a failure leaves the sheet valid for another try.
             BufferSicuro codice = inAttesa->codice->copia();
             s.gestore().daUtente();
             Gestore::RecuperoAttivato fatto;
             try {
                 fatto = co_await s.gestore().creaRecupero(std::move(perAprire), std::move(codice));
             } catch (const ErroreCassaforte& e) {
                 throw ErroreCassaforte(traduci(e.what()));
             }
             *inAttesa = {};
             json restano = json::array();
             for (const Gestore::RecuperoAttivato::Resta& r : fatto.restano) {
                 // Each replica the new code did not fully reach is listed, either with its error
                 // or as a folder replica that keeps its old blocks.
                 restano.push_back(
                     r.errore ? traduci("{0}: {1}", r.replica, traduci(*r.errore))
                              : traduci("{0} (replica a cartella: i blocchi vecchi restano, ma "
                                        "il foglio vecchio apre solo se è lo stesso codice)",
                                        r.replica));
             }
             co_return json{{"numero", numero}, {"restano", std::move(restano)}};
         })},
        {"recupero_controlla",
         {{"codice", T::segreto}},
         TipoRisultato::json,
         GestoreSincrono([](const Argomenti& a) -> Risultato {
             const BufferSicuro codice = a.segreto("codice");
             const BufferSicuro normale = normalizzaCodiceRecupero(codice.testo());
             // caratteri is the normalized length, while valido is judged on the text as typed.
             return json{{"caratteri", normale.size()},
                         {"valido", codiceRecuperoValido(codice.testo())}};
         })},
        {"recupero_confronta",
         {{"conferma", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([inAttesa](const Argomenti& a) -> Risultato {
             // False whenever no code is waiting, so the page never sees a match without a sheet.
             const bool uguale =
                 inAttesa->codice && normalizzaCodiceRecupero(a.testo("conferma")).testo() ==
                                         numeroDi(*inAttesa->codice);
             return json{{"uguale", uguale}};
         })},
        {"recupero_annulla",
         {},
         TipoRisultato::json,
         GestoreSincrono([inAttesa](const Argomenti&) -> Risultato {
             *inAttesa = {};
             return json::object();
         })},
    };
}

}  // namespace tovrin
