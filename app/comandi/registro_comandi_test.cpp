/*
 * Exercises RegistroComandi and Argomenti through chiama. The fixture registers one command that
 * declares every argument type, plus rows that return bytes, throw a foreign exception, throw an
 * Errore or ErroreArgomento, or answer with the wrong result type. Synchronous calls are read at
 * once through chiamaSubito. The asynchronous and thread-pool tests instead run the Qt event loop
 * until a continuation calls exit. chiamate counts handler runs, so a refused call can be shown to
 * have done nothing.
 */
#include "app/comandi/registro_comandi.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>

namespace tovrin {
namespace {

using nlohmann::json;
using T = TipoArgomento;

// Runs a call to its end; a command that does not wait must have ended already.
Esito chiamaSubito(const RegistroComandi& registro, const std::string& nome, json argomenti) {
    // This relies on chiama finishing a synchronous handler's task before it returns, so the
    // then() callback has already stored the Esito.
    std::optional<Esito> esito;
    auto fatto =
        registro.chiama(nome, std::move(argomenti)).then([&](Esito e) { esito = std::move(e); });
    EXPECT_TRUE(esito.has_value()) << nome << " did not answer at once";
    // The fallback keeps the caller working after the EXPECT failure has been recorded.
    return esito.value_or(Esito{std::string("nessuna risposta")});
}

std::string errore(const Esito& esito) {
    const auto* testo = std::get_if<std::string>(&esito.valore);
    // A success maps to a fixed marker, so an unexpected success shows up plainly in a failed
    // comparison.
    return testo ? *testo : "(riuscito)";
}

json valore(const Esito& esito) {
    const json pagina = esito.perPagina();
    // Reads through perPagina, so a byte result or an error gives "(non JSON)".
    return pagina.value("valore", json("(non JSON)"));
}

struct Registro : ::testing::Test {
    int chiamate = 0;
    json ricevuti;
    RegistroComandi registro;

    void SetUp() override {
        registro.aggiungi({
            {"prova",
             {{"testo", T::testo},
              {"forseTesto", T::testoONull},
              {"flag", T::booleano},
              {"numero", T::intero},
              {"forseNumero", T::interoONull},
              {"dati", T::base64Url},
              {"lista", T::array},
              {"nomi", T::arrayDiTesti},
              {"qualsiasi", T::json},
              {"profondita", T::intero, /*opzionale=*/true}},
             TipoRisultato::json,
             GestoreSincrono([this](const Argomenti& a) -> Risultato {
                 // Each argument is read through its own getter, so a wrong conversion or a
                 // mismatch with its declaration would surface here. profondita is declared but
                 // never read.
                 ++chiamate;
                 ricevuti = {
                     {"testo", a.testo("testo")},
                     {"forseTesto", a.testoONull("forseTesto").value_or("<null>")},
                     {"flag", a.booleano("flag")},
                     {"numero", a.intero("numero")},
                     {"forseNumero", a.interoONull("forseNumero").value_or(424242)},
                     {"dati", a.byte("dati")},
                     {"lista", a.valoreJson("lista")},
                     {"nomi", a.arrayDiTesti("nomi")},
                     {"qualsiasi", a.valoreJson("qualsiasi")},
                 };
                 return json(nullptr);
             })},
            {"leggi", {}, TipoRisultato::byte, GestoreSincrono([](const Argomenti&) -> Risultato {
                 // The test of outcomes expects these three bytes to reach the page as "-_8A".
                 return Byte{0xfb, 0xff, 0x00};
             })},
            {"rotto", {}, TipoRisultato::json, GestoreSincrono([](const Argomenti&) -> Risultato {
                 // The text includes a path, and the outcomes test checks that none of it reaches
                 // the page.
                 throw std::runtime_error("/home/qualcuno/segreto: dettaglio interno");
             })},
            {"rifiuta", {}, TipoRisultato::json, GestoreSincrono([](const Argomenti&) -> Risultato {
                 throw Errore("__non_trovato__");
             })},
            {"rifiuta_per_classe",
             {},
             TipoRisultato::json,
             GestoreSincrono(
                 [](const Argomenti&) -> Risultato { throw ErroreArgomento("manca qualcosa"); })},
            {"sbaglia_tipo",
             {},
             TipoRisultato::byte,
             GestoreSincrono([](const Argomenti&) -> Risultato { return json(1); })},
        });
    }

    static json validi() {
        // dati is "-_8A", the base64url text that the first test expects to decode to 0xfb 0xff
        // 0x00.
        return {{"testo", "t"},      {"forseTesto", nullptr},  {"flag", true},
                {"numero", 7},       {"forseNumero", nullptr}, {"dati", "-_8A"},
                {"lista", {1, "a"}}, {"nomi", {"x", "y"}},     {"qualsiasi", {{"k", 1}}}};
    }
};

TEST_F(Registro, ValidArgumentsReachTheHandlerConverted) {
    const Esito esito = chiamaSubito(registro, "prova", validi());
    ASSERT_TRUE(esito.riuscito()) << errore(esito);
    EXPECT_EQ(chiamate, 1);
    EXPECT_EQ(ricevuti["forseTesto"], "<null>");
    EXPECT_EQ(ricevuti["numero"], 7u);
    EXPECT_EQ(ricevuti["forseNumero"], 424242u);
    EXPECT_EQ(ricevuti["dati"], json({0xfb, 0xff, 0x00}));
    EXPECT_EQ(ricevuti["nomi"], json({"x", "y"}));
    EXPECT_EQ(esito.perPagina(), json({{"ok", true}, {"valore", nullptr}}));
}

TEST_F(Registro, BadArgumentsFailNamingArgumentAndCommandAndDoNothing) {
    struct Caso {
        const char* argomento;
        json valore;  // discarded: the argument is left out
        const char* errore;
    };
    // A discarded value marks the argument as removed from the call rather than set.
    const Caso casi[] = {
        {"testo", json::value_t::discarded, "comando prova: manca l'argomento testo"},
        {"testo", nullptr, "comando prova: l'argomento testo non è un testo"},
        {"testo", 3, "comando prova: l'argomento testo non è un testo"},
        {"forseTesto", json::value_t::discarded, "comando prova: manca l'argomento forseTesto"},
        {"forseTesto", false, "comando prova: l'argomento forseTesto non è un testo o null"},
        {"flag", "true", "comando prova: l'argomento flag non è un booleano"},
        {"flag", 1, "comando prova: l'argomento flag non è un booleano"},
        {"numero", -1, "comando prova: l'argomento numero non è un intero senza segno"},
        {"numero", 1.5, "comando prova: l'argomento numero non è un intero senza segno"},
        {"numero", 18446744073709551616.0,
         "comando prova: l'argomento numero non è un intero senza segno"},
        {"numero", "7", "comando prova: l'argomento numero non è un intero senza segno"},
        {"forseNumero", json::value_t::discarded, "comando prova: manca l'argomento forseNumero"},
        {"dati", "a+b/", "comando prova: l'argomento dati non è un testo base64url"},
        {"dati", "Q", "comando prova: l'argomento dati non è un testo base64url"},
        {"dati", json::array({1, 2}), "comando prova: l'argomento dati non è un testo base64url"},
        {"lista", json::object(), "comando prova: l'argomento lista non è un array"},
        {"nomi", json::array({"a", 1}), "comando prova: l'argomento nomi non è un array di testi"},
        {"qualsiasi", json::value_t::discarded, "comando prova: manca l'argomento qualsiasi"},
        {"profondita", "3", "comando prova: l'argomento profondita non è un intero senza segno"},
    };
    // Each case starts from the valid set and changes exactly one argument, so the message must
    // name that argument.
    for (const Caso& c : casi) {
        json argomenti = validi();
        if (c.valore.is_discarded())
            argomenti.erase(c.argomento);
        else
            argomenti[c.argomento] = c.valore;
        EXPECT_EQ(errore(chiamaSubito(registro, "prova", argomenti)), c.errore) << c.argomento;
    }
    // Zero handler runs across every case shows that verifica rejects before the handler is
    // called.
    EXPECT_EQ(chiamate, 0);
}

TEST_F(Registro, IntegersFromJavaScriptAndOptionalArguments) {
    struct Caso {
        json numero;
        json profondita;  // discarded: left out
        std::uint64_t atteso;
    };
    const Caso casi[] = {
        {0, json::value_t::discarded, 0},
        {json(9007199254740993u), nullptr, 9007199254740993u},  // beyond a double's integers
        {1e15, 3, 1000000000000000u},                           // a whole float counts
        {json(18446744073709551615u), 0, 18446744073709551615u},
    };
    for (const Caso& c : casi) {
        json argomenti = validi();
        argomenti["numero"] = c.numero;
        if (!c.profondita.is_discarded()) argomenti["profondita"] = c.profondita;
        const Esito esito = chiamaSubito(registro, "prova", argomenti);
        ASSERT_TRUE(esito.riuscito()) << errore(esito);
        EXPECT_EQ(ricevuti["numero"].get<std::uint64_t>(), c.atteso);
    }
}

TEST_F(Registro, ArgumentsMustBeAnObjectAndExtraOnesAreIgnored) {
    // A JSON array is not an object, so controlla refuses it before reading any argument.
    EXPECT_EQ(errore(chiamaSubito(registro, "prova", json::array())),
              "comando prova: gli argomenti non sono un oggetto JSON");
    // No arguments at all reads as an empty object.
    EXPECT_EQ(errore(chiamaSubito(registro, "prova", nullptr)),
              "comando prova: manca l'argomento testo");
    json argomenti = validi();
    argomenti["inatteso"] = 1;
    // The extra key is never looked at, because verifica walks only the declared arguments.
    EXPECT_TRUE(chiamaSubito(registro, "prova", argomenti).riuscito());
}

TEST_F(Registro, OutcomesAsThePageReceivesThem) {
    EXPECT_EQ(chiamaSubito(registro, "leggi", {}).perPagina(),
              json({{"ok", true}, {"byte", "-_8A"}}));
    // A plain Errore gives an error without a "nome" key.
    EXPECT_EQ(chiamaSubito(registro, "rifiuta", {}).perPagina(),
              json({{"ok", false}, {"errore", "__non_trovato__"}}));
    // One of our named errors carries its class, for the page to word apart.
    EXPECT_EQ(chiamaSubito(registro, "rifiuta_per_classe", {}).perPagina(),
              json({{"ok", false}, {"errore", "manca qualcosa"}, {"nome", "ErroreArgomento"}}));
    // A foreign exception's text is not passed on: it may hold anything.
    EXPECT_EQ(errore(chiamaSubito(registro, "rotto", {})), "comando rotto non riuscito");
    // Answering JSON from a row declared byte ends in the generic message, like a foreign
    // exception.
    EXPECT_EQ(errore(chiamaSubito(registro, "sbaglia_tipo", {})),
              "comando sbaglia_tipo non riuscito");
    EXPECT_EQ(errore(chiamaSubito(registro, "nessuno", {})), "comando sconosciuto: nessuno");
}

TEST_F(Registro, ANameIsRegisteredOnce) {
    // The duplicate is refused with logic_error, and the existing leggi row stays in place.
    EXPECT_THROW(
        registro.aggiungi(
            {{"leggi", {}, TipoRisultato::json, GestoreSincrono([](const Argomenti&) -> Risultato {
                  return json(nullptr);
              })}}),
        std::logic_error);
    EXPECT_NE(registro.trova("leggi"), nullptr);
    // Lookup is exact, so a change of case finds nothing.
    EXPECT_EQ(registro.trova("lEggi"), nullptr);
}

TEST_F(Registro, AsynchronousHandlersAnswerWhenTheirWorkEnds) {
    auto& app = *QCoreApplication::instance();
    registro.aggiungi({
        {"attendi",
         {{"ms", T::intero}},
         TipoRisultato::json,
         GestoreAsincrono([](Argomenti a) -> QCoro::Task<Risultato> {
             // The timer lives in the coroutine frame across the co_await.
             QTimer timer;
             timer.setSingleShot(true);
             timer.start(static_cast<int>(a.intero("ms")));
             co_await timer;
             co_return json("fatto");
         })},
        {"fallisci_dopo",
         {},
         TipoRisultato::json,
         GestoreAsincrono([](Argomenti) -> QCoro::Task<Risultato> {
             QTimer timer;
             timer.setSingleShot(true);
             timer.start(1);
             co_await timer;
             throw Errore("Errore di rete (rete)");
         })},
    });
    std::vector<std::string> ordine;
    // attendi waits 30 ms, fallisci_dopo fails after 1 ms, and the continuations are held in
    // variables.
    auto primo = registro.chiama("attendi", {{"ms", 30}}).then([&](Esito e) {
        ordine.push_back(valore(e).get<std::string>());
    });
    auto secondo = registro.chiama("fallisci_dopo", {}).then([&](Esito e) {
        ordine.push_back(errore(e));
        // Exit is scheduled about 60 ms after fallisci_dopo fails, around 61 ms in total. By then
        // the 30 ms attendi has already answered.
        QTimer::singleShot(60, &app, [] { QCoreApplication::exit(0); });
    });
    // Without ms, this third call fails in verifica and answers before chiama returns.
    auto terzo = registro.chiama("attendi", {}).then([&](Esito e) { ordine.push_back(errore(e)); });
    // The argument error answers at once; the two waits interleave on the loop.
    ASSERT_EQ(ordine, std::vector<std::string>{"comando attendi: manca l'argomento ms"});
    // Runs the loop until the exit scheduled by the second continuation.
    app.exec();
    // The failure at 1 ms comes before "fatto" at 30 ms, though attendi was called first.
    EXPECT_EQ(ordine, (std::vector<std::string>{"comando attendi: manca l'argomento ms",
                                                "Errore di rete (rete)", "fatto"}));
}

TEST_F(Registro, BlockingHandlersRunOnThePoolAndKeepTheirErrorText) {
    auto& app = *QCoreApplication::instance();
    const QThread* principale = QThread::currentThread();
    // This is atomic because it is written on a pool thread and read on this one.
    std::atomic<const QThread*> dove = nullptr;
    registro.aggiungi({
        {"blocca",
         {{"n", T::intero}},
         TipoRisultato::byte,
         nelPool([&dove](const Argomenti& a) -> Risultato {
             dove = QThread::currentThread();
             // With n = 2 the handler answers with two 0x2a bytes, which the page receives as
             // "Kio".
             return Byte(a.intero("n"), 0x2a);
         })},
        {"blocca_e_fallisci", {}, TipoRisultato::json, nelPool([](const Argomenti&) -> Risultato {
             throw Errore("lock non riuscito (/x): busy");
         })},
        {"blocca_e_rompi", {}, TipoRisultato::json, nelPool([](const Argomenti&) -> Risultato {
             throw std::out_of_range("interno");
         })},
    });
    std::vector<json> esiti;
    auto raccogli = [&](Esito e) {
        esiti.push_back(e.perPagina());
        // The loop is left only after all three pool calls have answered.
        if (esiti.size() == 3) QCoreApplication::exit(0);
    };
    auto a = registro.chiama("blocca", {{"n", 2}}).then(raccogli);
    auto b = registro.chiama("blocca_e_fallisci", {}).then(raccogli);
    auto c = registro.chiama("blocca_e_rompi", {}).then(raccogli);
    app.exec();
    // A different thread shows that the handler did not run on the event-loop thread.
    EXPECT_NE(dove.load(), principale);
    ASSERT_EQ(esiti.size(), 3u);
    std::vector<json> attesi{
        {{"ok", true}, {"byte", "Kio"}},
        {{"ok", false}, {"errore", "lock non riuscito (/x): busy"}},
        {{"ok", false}, {"errore", "comando blocca_e_rompi non riuscito"}},
    };
    // Pool completion order is not fixed, so both lists are sorted before comparing.
    std::sort(esiti.begin(), esiti.end());
    std::sort(attesi.begin(), attesi.end());
    EXPECT_EQ(esiti, attesi);
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// Checks that a segreto argument reaches the handler through a BufferSicuro, and that no refusal's
// message contains the secret's text.
TEST(Segreti, ASecretArgumentArrivesInGuardedMemoryAndNeverInAnError) {
    RegistroComandi registro;
    std::string ricevuto;
    registro.aggiungi({{"entra",
                        {{"chi", TipoArgomento::testo}, {"parola", TipoArgomento::segreto}},
                        TipoRisultato::json,
                        GestoreSincrono([&](const Argomenti& a) -> Risultato {
                            const BufferSicuro parola = a.segreto("parola");
                            ricevuto = std::string(parola.testo());
                            return nullptr;
                        })}});
    const auto esito = [&](nlohmann::json argomenti) {
        Esito e;
        // This reads e at once, relying on the synchronous handler completing the task inside
        // chiama.
        registro.chiama("entra", std::move(argomenti)).then([&](Esito r) { e = std::move(r); });
        return e;
    };
    EXPECT_TRUE(esito({{"chi", "Ada"}, {"parola", "segretissima"}}).riuscito());
    EXPECT_EQ(ricevuto, "segretissima");
    // The three bad calls are a missing chi, a non-string parola, and a chi of the wrong type.
    // Each fails in verifica, whose messages name only the argument and its type.
    for (const nlohmann::json& male :
         {nlohmann::json{{"parola", "segretissima"}}, nlohmann::json{{"chi", "Ada"}, {"parola", 7}},
          nlohmann::json{{"chi", 1}, {"parola", "segretissima"}}}) {
        const Esito e = esito(male);
        ASSERT_FALSE(e.riuscito());
        EXPECT_EQ(std::get<std::string>(e.valore).find("segretissima"), std::string::npos);
    }
}

}  // namespace
}  // namespace tovrin
