/*
 * Runs every row of comandiMinori through a real RegistroComandi and compares the page-shaped
 * answer with the exact JSON expected. The cases cover the fixed answers and the argument errors
 * the registry raises before a handler is reached: a missing argument, a negative value for an
 * unsigned integer and a text where a boolean is listed.
 */
#include "host/comandi_minori.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using nlohmann::json;

// Works only because these handlers are synchronous: the continuation passed to then has already
// stored the Esito by the time chiama returns. If no answer arrived, the test fails here and a
// placeholder Esito is returned so the comparison below still runs and reports the command.
Esito chiamaSubito(const RegistroComandi& registro, const std::string& nome, json argomenti) {
    std::optional<Esito> esito;
    auto fatto =
        registro.chiama(nome, std::move(argomenti)).then([&](Esito e) { esito = std::move(e); });
    EXPECT_TRUE(esito.has_value()) << nome;
    return esito.value_or(Esito{std::string("nessuna risposta")});
}

TEST(ComandiMinori, FixedDesktopAnswers) {
    RegistroComandi registro;
    registro.aggiungi(comandiMinori());
    // Each case pairs a call with the exact JSON the page would be sent.
    struct Caso {
        const char* comando;
        json argomenti;
        json pagina;
    };
    // The answer every null-returning handler produces, reused by most cases.
    const json nulla = {{"ok", true}, {"valore", nullptr}};
    const Caso casi[] = {
        {"condividi_testo",
         {{"titolo", "t"}, {"testo", "x"}},
         {{"ok", false}, {"errore", "Solo su Android."}}},
        {"drive_token",
         {{"interattivo", true}, {"account", nullptr}},
         {{"ok", false}, {"errore", "Google Drive nell'app desktop non è ancora disponibile."}}},
        {"drive_token",
         {{"interattivo", false}, {"account", "a@b.c"}},
         {{"ok", false}, {"errore", "Google Drive nell'app desktop non è ancora disponibile."}}},
        {"drive_dimentica", {{"token", "x"}}, nulla},
        {"autofill_stato",
         json::object(),
         {{"ok", true}, {"valore", {{"disponibile", false}, {"attivo", false}}}}},
        {"autofill_attiva", json::object(), nulla},
        {"autofill_carica",
         {{"voci", json::array({{{"a", 1}}})}, {"scade", 1700000000000u}},
         nulla},
        {"autofill_proroga", {{"scade", 1}}, nulla},
        {"autofill_svuota", json::object(), nulla},
        {"autofill_da_salvare",
         json::object(),
         {{"ok", true}, {"valore", {{"voci", json::array()}}}}},
        {"autoprova_cartella", json::object(), nulla},
        {"autoprova_passo", {{"testo", "passo"}}, nulla},
        {"autoprova_fine", {{"esito", "ok"}, {"superata", true}}, nulla},
        // Arguments are checked before the fixed answer.
        {"drive_token",
         {{"account", nullptr}},
         {{"ok", false},
          {"errore", "comando drive_token: manca l'argomento interattivo"},
          {"nome", "ErroreArgomento"}}},
        {"condividi_testo",
         {{"titolo", "t"}},
         {{"ok", false},
          {"errore", "comando condividi_testo: manca l'argomento testo"},
          {"nome", "ErroreArgomento"}}},
        {"autofill_carica",
         {{"voci", json::array()}, {"scade", -5}},
         {{"ok", false},
          {"errore", "comando autofill_carica: l'argomento scade non è un intero senza segno"},
          {"nome", "ErroreArgomento"}}},
        {"autoprova_fine",
         {{"esito", "ok"}, {"superata", "sì"}},
         {{"ok", false},
          {"errore", "comando autoprova_fine: l'argomento superata non è un booleano"},
          {"nome", "ErroreArgomento"}}},
    };
    // The streamed command and arguments make a failing case name itself in the output.
    for (const Caso& c : casi)
        EXPECT_EQ(chiamaSubito(registro, c.comando, c.argomenti).perPagina(), c.pagina)
            << c.comando << " " << c.argomenti;
}

}  // namespace
}  // namespace tovrin
