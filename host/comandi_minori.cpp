/*
 * Builds the desktop's rows for commands whose real work happens only on the phone, plus the
 * self-test steps. Each row keeps its name, its typed argument list and its JSON answer kind. Its
 * synchronous handler ignores the Argomenti it receives and either throws an Errore with a fixed
 * message, returns null, or returns a fixed JSON object.
 */
#include "host/comandi_minori.h"

namespace tovrin {

using nlohmann::json;

namespace {

using T = TipoArgomento;

// Arguments are checked by the registry before any of these runs; the answers are fixed.
Risultato nulla(const Argomenti&) {
    // Shared by every row that only acknowledges the call; through the registry the page receives
    // {"ok": true, "valore": null}, as the test checks.
    return json(nullptr);
}

}  // namespace

std::vector<Comando> comandiMinori() {
    return {
        {"condividi_testo",
         {{"titolo", T::testo}, {"testo", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([](const Argomenti&) -> Risultato { throw Errore("Solo su Android."); })},
        {"drive_token",
         {{"interattivo", T::booleano}, {"account", T::testoONull}},
         TipoRisultato::json,
         GestoreSincrono([](const Argomenti&) -> Risultato {
             // A thrown Errore reaches the page as ok false with this text as errore and, unlike
             // an argument error, no nome field.
             throw Errore("Google Drive nell'app desktop non è ancora disponibile.");
         })},
        {"drive_dimentica", {{"token", T::testo}}, TipoRisultato::json, GestoreSincrono(nulla)},
        {"autofill_stato",
         {},
         TipoRisultato::json,
         GestoreSincrono([](const Argomenti&) -> Risultato {
             // Both flags are false, whatever was loaded or activated before, because the handlers
             // above and below keep no state.
             return json{{"disponibile", false}, {"attivo", false}};
         })},
        {"autofill_attiva", {}, TipoRisultato::json, GestoreSincrono(nulla)},
        {"autofill_carica",
         {{"voci", T::array}, {"scade", T::intero}},
         TipoRisultato::json,
         GestoreSincrono(nulla)},
        {"autofill_proroga", {{"scade", T::intero}}, TipoRisultato::json, GestoreSincrono(nulla)},
        {"autofill_svuota", {}, TipoRisultato::json, GestoreSincrono(nulla)},
        {"autofill_da_salvare",
         {},
         TipoRisultato::json,
         GestoreSincrono([](const Argomenti&) -> Risultato {
             // Always an empty list of entries, under the same key the phone edition answers with.
             return json{{"voci", json::array()}};
         })},
        {"autoprova_cartella", {}, TipoRisultato::json, GestoreSincrono(nulla)},
        {"autoprova_passo", {{"testo", T::testo}}, TipoRisultato::json, GestoreSincrono(nulla)},
        {"autoprova_fine",
         {{"esito", T::testo}, {"superata", T::booleano}},
         TipoRisultato::json,
         GestoreSincrono(nulla)},
    };
}

}  // namespace tovrin
