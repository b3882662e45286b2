/*
 * Runs controllo_login on a freshly opened Bunch holding three logins, two of which share "1234".
 * It checks that the report has the repeated and weak sections and that no password text appears
 * anywhere in it. It also checks that the breach service stays off by default and that a step
 * message reaches the page as an event.
 */
#include "app/comandi/comandi_controllo.h"

#include <gtest/gtest.h>

#include "app/comandi/prova_servizi.h"
#include "core/logins/login.h"
#include "replication/sync/gestore.h"

namespace tovrin {
namespace {

using json = nlohmann::json;

class Controllo : public test::ConServizi {
  protected:
    Controllo() { impostaLingua("it"); }

    // Saves a new login whose code and description are both the given name and whose single item
    // is a secret password. It waits for the save to finish.
    void salva(const std::string& codice, const std::string& password) {
        const std::string ora = "2025-11-01T00:00:00.000Z";
        Testata t = nuovaTestata(ora);
        t.codice = codice;
        t.attributo("descrizione").v = codice;
        Corpo corpo;
        Elemento e = nuovoElemento("password", BufferSicuro::daTesto(password), ora);
        e.segreto = true;
        corpo.elementi.push_back(std::move(e));
        test::aspetta(gestore.salva(std::nullopt, t, std::move(corpo)));
    }
};

TEST_F(Controllo, TheReportOfTheOpenBunchWithTheBreachServiceOff) {
    creaAperto("Casa");
    salva("banca", "1234");
    salva("posta", "1234");
    salva("teatro", "cavallo-batteria-graffetta-42-x");
    // Drops the events raised by the saves, so only the check's own steps are searched.
    eventi.clear();
    const json r = chiama("controllo_login");
    std::vector<std::string> sezioni;
    for (const json& s : r["sezioni"])
        sezioni.push_back(s["id"]);
    EXPECT_NE(std::find(sezioni.begin(), sezioni.end(), "ripetute"), sezioni.end()) << r.dump();
    EXPECT_NE(std::find(sezioni.begin(), sezioni.end(), "deboli"), sezioni.end()) << r.dump();
    EXPECT_EQ(r.dump().find("1234"), std::string::npos) << "never a password";
    // Nothing went out: the setting is off by default, and the report says so.
    EXPECT_NE(r["violazioni"].get<std::string>().find("spento"), std::string::npos);
    // Pending Qt events are processed before the step events are looked for.
    QCoreApplication::processEvents();
    const bool passo = std::any_of(eventi.begin(), eventi.end(), [](const auto& e) {
        return e.first == "passo" && e.second["testo"] == "Leggo i login.";
    });
    EXPECT_TRUE(passo) << "the busy dialog hears the steps";
    // A cancel with nothing running does nothing.
    EXPECT_EQ(chiama("annulla_controllo"), nullptr);
}

}  // namespace
}  // namespace tovrin
