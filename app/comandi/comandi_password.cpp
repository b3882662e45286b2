/*
 * Registers cambia_password. The command checks that a Bunch is open and that the new password is
 * strong, then decides whether the old password must be checked. It lets the manager rebuild the
 * Bunch under a new id and has the keeper forget the password kept for the old id. Finally it
 * turns each replica's outcome into JSON for the page. Errors from the manager come back
 * translated.
 */
#include "app/comandi/comandi_password.h"

#include "app/custode/custode.h"
#include "app/messages/messaggi.h"
#include "core/logins/robustezza.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;
using T = TipoArgomento;

}  // namespace

std::vector<Comando> comandiPassword(ServiziApplicazione& s) {
    return {
        Comando{"cambia_password",
                {{"password", T::segreto}, {"nuova", T::segreto}},
                TipoRisultato::json,
                GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
                    // Only the open Bunch can be changed. With nothing open, the command stops
                    // before reading any secret.
                    Cassaforte* c = s.gestore().aperta();
                    if (!c)
                        throw ErroreCassaforte(traduci("Apri il Bunch per cambiarne la password."));
                    BufferSicuro nuova = a.segreto("nuova");
                    // Strength is checked before anything reaches the manager, so a weak password
                    // rewrites nothing.
                    if (!stimaRobustezza(nuova.testo()).forte)
                        throw Errore(traduci(std::string(testoPasswordDebole)));
                    // After an opening by recovery code the old password is not needed; typed
                    // anyway, it is checked like any other.
                    BufferSicuro password = a.segreto("password");
                    std::optional<BufferSicuro> vecchia;
                    // Without a recovery opening, the old password is always passed, even when
                    // empty, so the manager checks it. After a recovery opening, an empty field
                    // passes nothing.
                    if (!c->apertaConRecupero() || !password.empty()) vecchia = std::move(password);
                    // The id is copied now because the change gives the Bunch a new id, and the
                    // keeper must forget the old one.
                    const std::string vecchio = c->id();
                    // Marks the change as the user's own request, as the other user-started
                    // operations here do.
                    s.gestore().daUtente();
                    Gestore::CambioPassword fatto;
                    try {
                        fatto = co_await s.gestore().cambiaPassword(std::move(vecchia),
                                                                    std::move(nuova), s.kdfNuovi());
                    } catch (const ErroreCassaforte& e) {
                        throw ErroreCassaforte(traduci(e.what()));
                    }
                    // The kept password opens only the old Bunch now.
                    if (Custode* custode = s.custode()) {
                        try {
                            std::vector<std::string> ids{vecchio};
                            // A failure to forget is swallowed: the password change has already
                            // happened and must not be reported as failed.
                            co_await custode->dimentica(std::move(ids));
                        } catch (const ErroreCustode&) {
                            // Found wrong at its next use, and forgotten then.
                        }
                    }
                    json repliche = json::array();
                    for (const Gestore::EsitoReplicaCambio& r : fatto.repliche) {
                        json riga = {{"replica", r.replica}, {"esito", r.esito}};
                        // errore appears only when the replica has one. A replaced replica answers
                        // without the field.
                        if (r.errore) riga["errore"] = traduci(*r.errore);
                        repliche.push_back(std::move(riga));
                    }
                    co_return json{{"idNuovo", fatto.idNuovo},
                                   {"login", fatto.login},
                                   {"eliminatiLasciati", fatto.eliminatiLasciati},
                                   {"repliche", std::move(repliche)}};
                })},
    };
}

}  // namespace tovrin
