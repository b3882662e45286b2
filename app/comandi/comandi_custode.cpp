/*
 * Gives the page three commands over the optional password keeper: whether the system can check
 * the user, which Bunch ids keep a password, and forgetting them. With no keeper set, the status
 * is false, the list is empty and forgetting returns null without doing anything.
 */
#include "app/comandi/comandi_custode.h"

#include "app/custode/custode.h"
#include "app/messages/messaggi.h"
#include "replication/registry/registro.h"

namespace tovrin {

namespace {

using json = nlohmann::json;
using T = TipoArgomento;

}  // namespace

std::vector<Comando> comandiCustode(ServiziApplicazione& s) {
    return {
        {"biometria_stato",
         {},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti) -> QCoro::Task<Risultato> {
             // The && short-circuits, so disponibile() is only awaited when a keeper exists.
             const bool si = s.custode() && co_await s.custode()->disponibile();
             // No name for the system's check: the page says "l'impronta".
             co_return json{{"disponibile", si}, {"tipo", ""}};
         })},
        {"biometria_conservati",
         {},
         TipoRisultato::json,
         GestoreSincrono([&s](const Argomenti&) -> Risultato {
             return s.custode() ? json(s.custode()->conservati()) : json::array();
         })},
        {"biometria_dimentica",
         {{"bunch", T::json, true}},
         TipoRisultato::json,
         GestoreAsincrono([&s](Argomenti a) -> QCoro::Task<Risultato> {
             Custode* custode = s.custode();
             if (!custode) co_return json(nullptr);
             // Without a list, every kept password.
             std::vector<std::string> ids;
             // Any "bunch" value that is not an array means every kept id. Non-string entries of
             // an array are skipped, so an empty array passes an empty list.
             if (const json& bunch = a.valoreJson("bunch"); bunch.is_array()) {
                 for (const json& id : bunch)
                     if (id.is_string()) ids.push_back(id.get<std::string>());
             } else {
                 ids = custode->conservati();
             }
             try {
                 co_await custode->dimentica(std::move(ids));
             } catch (const ErroreCustode& e) {
                 // On failure, the error is rethrown with the ids still kept turned into their
                 // registry labels, falling back to the bare id. In the test, "altro" has no
                 // registry entry and shows as «altro».
                 std::string nomi;
                 for (const std::string& id : e.restano()) {
                     const auto voce = s.registro().voce(id);
                     if (!nomi.empty()) nomi += ", ";
                     nomi += traduci("«{0}»", voce ? voce->etichetta : id);
                 }
                 throw ErroreCustode(traduci("{0} — restano conservate: {1}.", e.what(), nomi));
             }
             co_return json(nullptr);
         })},
    };
}

}  // namespace tovrin
