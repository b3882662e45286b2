/*
 * Tests Canale against a small command table: an echo command, one returning a non-UTF-8 file
 * name, and one that finishes after a timer. Answers and events are captured by parsing the
 * emitted JSON text. Each check then compares JSON values together with the call number the page
 * would see.
 */
#include "host/canale.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTimer>

#include "host/test_qt.h"

namespace tovrin {
namespace {

using nlohmann::json;

struct CanaleProva : ::testing::Test {
    RegistroComandi registro;
    Canale canale{registro};
    std::vector<std::pair<double, json>> risposte;
    std::vector<std::pair<std::string, json>> eventi;

    CanaleProva() {
        test::applicazione();
        registro.aggiungi({
            {"eco",
             {{"x", TipoArgomento::json}},
             TipoRisultato::json,
             GestoreSincrono([](const Argomenti& a) -> Risultato { return a.valoreJson("x"); })},
            {"nome_file",
             {},
             TipoRisultato::json,
             GestoreSincrono([](const Argomenti&) -> Risultato {
                 return json(std::string("a\xff.tovrin"));  // not UTF-8, as disks allow
             })},
            {"piu_tardi",
             {},
             TipoRisultato::json,
             GestoreAsincrono([](Argomenti) -> QCoro::Task<Risultato> {
                 // The timer lives in the coroutine frame, so this answer comes only after the
                 // event loop runs.
                 QTimer timer;
                 timer.setSingleShot(true);
                 timer.start(5);
                 co_await timer;
                 co_return json(true);
             })},
        });
        QObject::connect(&canale, &Canale::risposta, [this](double id, const QString& testo) {
            risposte.emplace_back(id, json::parse(testo.toStdString()));
        });
        QObject::connect(&canale, &Canale::evento, [this](const QString& n, const QString& d) {
            eventi.emplace_back(n.toStdString(), json::parse(d.toStdString()));
        });
    }
};

TEST_F(CanaleProva, AnswersCarryTheCallNumberAndJsonMeaning) {
    canale.chiama(1, "eco", R"({"x":{"n":5,"vuoto":null,"testo":"è"}})");
    // Bad JSON, an unknown name and an invalid byte each still produce an answer, synchronously
    // and in call order.
    canale.chiama(2, "eco", "non json");
    canale.chiama(3, "nessuno", "{}");
    canale.chiama(4, "nome_file", "{}");
    ASSERT_EQ(risposte.size(), 4u);
    EXPECT_EQ(risposte[0].first, 1);
    EXPECT_EQ(risposte[0].second,
              json({{"ok", true}, {"valore", {{"n", 5}, {"vuoto", nullptr}, {"testo", "è"}}}}));
    EXPECT_EQ(risposte[1].second,
              json({{"ok", false}, {"errore", "comando eco: gli argomenti non sono JSON valido"}}));
    EXPECT_EQ(risposte[2].second,
              json({{"ok", false}, {"errore", "comando sconosciuto: nessuno"}}));
    // The invalid byte is replaced with the Unicode replacement character, encoded as UTF-8,
    // instead of the dump failing.
    EXPECT_EQ(risposte[3].second, json({{"ok", true}, {"valore", "a\xef\xbf\xbd.tovrin"}}));
}

TEST_F(CanaleProva, AWaitingCommandAnswersLaterWithItsOwnNumber) {
    canale.chiama(8, "piu_tardi", "{}");
    canale.chiama(9, "eco", R"({"x":1})");
    // Call 9 answers at once while call 8 waits on its timer, so answers can arrive out of call
    // order.
    ASSERT_EQ(risposte.size(), 1u);
    EXPECT_EQ(risposte[0].first, 9);
    // Quits the event loop on the next answer, which can only be call 8's.
    QObject::connect(&canale, &Canale::risposta, [] { QCoreApplication::exit(0); });
    test::applicazione().exec();
    ASSERT_EQ(risposte.size(), 2u);
    EXPECT_EQ(risposte[1], std::make_pair(8.0, json({{"ok", true}, {"valore", true}})));
}

TEST_F(CanaleProva, EventsGoOutByName) {
    canale.emetti("richiesta-chiusura");
    canale.emetti("browser-richiesta", {{"id", 1}, {"msg", {{"tipo", "x"}}}});
    ASSERT_EQ(eventi.size(), 2u);
    // An event sent without data carries JSON null.
    EXPECT_EQ(eventi[0], std::make_pair(std::string("richiesta-chiusura"), json(nullptr)));
    EXPECT_EQ(eventi[1].second["msg"]["tipo"], "x");
}

}  // namespace
}  // namespace tovrin
