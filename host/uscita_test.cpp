/*
 * Checks the quit handshake on a real hidden-platform window. The fixture records exit statuses
 * instead of ending the loop and counts richiestaChiusura emissions. It reaches the guard's
 * commands through a RegistroComandi just as the page would, so answers are compared as the page's
 * JSON text.
 */
#include "host/uscita.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include "host/test_qt.h"

namespace tovrin {
namespace {

using nlohmann::json;

struct Uscita : ::testing::Test {
    // Declared first because members are built in order, and the QWidget below needs the
    // application to exist already.
    QApplication& app = test::applicazione();  // before any widget
    std::vector<int> uscite;
    int richieste = 0;
    GuardiaUscita guardia{[this](int stato) { uscite.push_back(stato); }};
    RegistroComandi registro;
    QWidget finestra;

    Uscita() {
        registro.aggiungi(guardia.comandi());
        QObject::connect(&guardia, &GuardiaUscita::richiestaChiusura, [this] { ++richieste; });
        guardia.sorveglia(&finestra);
        finestra.show();
    }

    // If the command had not finished by the time then() returns, the answer would still read
    // "(nessuna)".
    std::string chiama(const std::string& nome, json argomenti) {
        std::string risposta = "(nessuna)";
        auto fatto = registro.chiama(nome, std::move(argomenti)).then([&](Esito e) {
            risposta = e.perPagina().dump();
        });
        return risposta;
    }
};

TEST_F(Uscita, AWindowClosedBeforeThePageSaidAnythingClosesAtOnce) {
    EXPECT_TRUE(guardia.puoUscire());
    EXPECT_TRUE(finestra.close());
    EXPECT_FALSE(finestra.isVisible());
    EXPECT_EQ(richieste, 0);
}

// Each held close both keeps the window and asks the page once more: two attempts, two requests.
// Allowing the quit afterwards closes the window with no further request and no exit call.
TEST_F(Uscita, WhileThePageHoldsEveryCloseAsksItAndKeepsTheWindow) {
    EXPECT_EQ(chiama("imposta_puo_uscire", {{"valore", false}}), R"({"ok":true,"valore":null})");
    for (int tentativo = 1; tentativo <= 2; ++tentativo) {
        EXPECT_FALSE(finestra.close());
        EXPECT_TRUE(finestra.isVisible());
        EXPECT_EQ(richieste, tentativo);
    }
    chiama("imposta_puo_uscire", {{"valore", true}});
    EXPECT_TRUE(finestra.close());
    EXPECT_EQ(richieste, 2);
    EXPECT_TRUE(uscite.empty());
}

// quit() tries to close the window first; the guard ignores that close, so the loop keeps running
// until exit(7) ends it 100 ms later.
TEST_F(Uscita, AQuitRequestIsHeldLikeAClose) {
    guardia.impostaPuoUscire(false);
    QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
    QTimer::singleShot(100, &app, [] { QCoreApplication::exit(7); });
    // Had the quit gone ahead, the loop would have ended with 0.
    EXPECT_EQ(app.exec(), 7);
    EXPECT_TRUE(finestra.isVisible());
    EXPECT_EQ(richieste, 1);
}

// esci goes through even while the flag is false, exits with 0, and leaves the flag true, so a
// later close is not held either.
TEST_F(Uscita, EsciExitsWithZeroAndIsNotHeld) {
    guardia.impostaPuoUscire(false);
    EXPECT_EQ(chiama("esci", json::object()), R"({"ok":true,"valore":null})");
    EXPECT_EQ(uscite, std::vector<int>{0});
    EXPECT_TRUE(guardia.puoUscire());
    EXPECT_TRUE(finestra.close());
    EXPECT_EQ(richieste, 0);
}

// Both a missing argument and a non-boolean one are refused by the registry before the handler
// runs, so the flag stays false.
TEST_F(Uscita, AMissingValueChangesNothing) {
    guardia.impostaPuoUscire(false);
    EXPECT_EQ(
        chiama("imposta_puo_uscire", json::object()),
        R"({"errore":"comando imposta_puo_uscire: manca l'argomento valore","nome":"ErroreArgomento","ok":false})");
    EXPECT_EQ(
        chiama("imposta_puo_uscire", {{"valore", 1}}),
        R"({"errore":"comando imposta_puo_uscire: l'argomento valore non è un booleano","nome":"ErroreArgomento","ok":false})");
    EXPECT_FALSE(guardia.puoUscire());
}

}  // namespace
}  // namespace tovrin
