/*
 * Tests the card commands against a real manager and an open Bunch. The fixture saves one login
 * with a plain item and a secret one and remembers the item ids and the first version. Each test
 * drives commands through `chiama` and reads the result back through `scheda_login`. Some tests
 * write through `gestore` directly, to create concurrent versions or add a seed.
 */
#include "app/comandi/comandi_scheda.h"

#include <gtest/gtest.h>

#include "app/comandi/prova_servizi.h"
#include "core/bunch/cassaforte.h"
#include "core/logins/login.h"
#include "core/logins/tempo.h"
#include "replication/sync/gestore.h"

namespace tovrin {
namespace {

using json = nlohmann::json;

class Scheda : public test::ConServizi {
  protected:
    // The language is set in the constructor, before any message is produced.
    Scheda() { impostaLingua("it"); }

    // The only login saved here, so `elenco().front()` below is its row and `primaVersione` is its
    // first version.
    void SetUp() override {
        creaAperto("Casa");
        const std::string ora = "2025-11-01T00:00:00.000Z";
        Testata t = nuovaTestata(ora);
        t.codice = "banca";
        t.attributo("descrizione").v = "Banca";
        Corpo corpo;
        corpo.elementi.push_back(nuovoElemento("utente", BufferSicuro::daTesto("mario"), ora));
        Elemento pin = nuovoElemento("pin", BufferSicuro::daTesto("90817"), ora);
        pin.segreto = true;
        corpo.elementi.push_back(std::move(pin));
        idUtente = corpo.elementi[0].id;
        idPin = corpo.elementi[1].id;
        rec = test::aspetta(gestore.salva(std::nullopt, t, std::move(corpo)));
        primaVersione = gestore.aperta()->elenco().front().versione;
    }

    // A null `versione` asks for the current version.
    json scheda(const json& versione = nullptr) {
        return chiama("scheda_login", {{"rec", rec}, {"versione", versione}});
    }
    // Matches on label and state: with `inUso` true only an item whose `obsoletoDal` is null
    // matches. Returns the first match, or JSON null when there is none.
    static json elemento(const json& s, const std::string& etichetta, bool inUso = true) {
        for (const json& e : s["elementi"])
            if (e["etichetta"] == etichetta && e["obsoletoDal"].is_null() == inUso) return e;
        return nullptr;
    }

    std::string rec, idUtente, idPin, primaVersione;
};

TEST_F(Scheda, ASecretReachesThePageOnlyWhenAskedFor) {
    json s = scheda();
    ASSERT_TRUE(s["trovato"]);
    EXPECT_EQ(s["testata"]["codice"], "banca");
    EXPECT_EQ(elemento(s, "utente")["valore"], "mario");
    EXPECT_FALSE(elemento(s, "pin").contains("valore"));
    // Searches the whole dumped answer, so the secret is absent from every field, not just
    // `valore`.
    EXPECT_EQ(s.dump().find("90817"), std::string::npos);
    EXPECT_EQ(chiama("valore_elemento", {{"rec", rec}, {"elemento", idPin}}), "90817");

    // The reserved mode hides even what is not secret.
    chiama("imposta_impostazione", {{"chiave", "riservata"}, {"valore", true}});
    EXPECT_FALSE(elemento(scheda(), "utente").contains("valore"));

    EXPECT_EQ(chiama("scheda_login", {{"rec", "nessuno"}}), (json{{"trovato", false}}));
}

TEST_F(Scheda, ReplacingDeclaringObsoleteAndPuttingBackNeverLoseAnItem) {
    chiama("sostituisci_elemento", {{"rec", rec},
                                    {"elemento", idPin},
                                    {"valore", "11223"},
                                    {"dal", "2025-11-10"},
                                    {"nota", "  nuova banca  "}});
    json s = scheda();
    const json vecchio = elemento(s, "pin", false);
    const json nuovo = elemento(s, "pin");
    // A date-only `dal` comes back normalised to a full timestamp.
    EXPECT_EQ(vecchio["obsoletoDal"], "2025-11-10T00:00:00.000Z");
    EXPECT_EQ(nuovo["nota"], "nuova banca");
    EXPECT_TRUE(nuovo["segreto"]) << "the label's secrecy goes on";
    EXPECT_EQ(chiama("valore_elemento", {{"rec", rec}, {"elemento", nuovo["id"]}}), "11223");
    EXPECT_EQ(chiama("valore_elemento", {{"rec", rec}, {"elemento", idPin}}), "90817");

    // An unreadable date means now.
    chiama("obsoleto_elemento", {{"rec", rec}, {"elemento", idUtente}, {"dal", "ieri"}});
    s = scheda();
    EXPECT_EQ(elemento(s, "utente"), nullptr);
    // "ieri" cannot be read, so the obsolescence date is the fixture clock's now.
    EXPECT_EQ(elemento(s, "utente", false)["obsoletoDal"], isoDaMs(orario.adessoMs()));

    chiama("rimetti_elemento", {{"rec", rec}, {"elemento", idUtente}});
    s = scheda();
    EXPECT_EQ(elemento(s, "utente")["valore"], "mario");
    EXPECT_NE(elemento(s, "utente")["id"], idUtente) << "a new item with the same value";
    EXPECT_NE(elemento(s, "utente", false), nullptr) << "the obsolete one stays";
    // Putting an item back adds a new one, so the count goes up instead of the old item changing
    // state.
    EXPECT_EQ(s["elementi"].size(), 4u) << "two pins and two utente";

    // What is obsolete cannot be replaced or declared again.
    const Esito e = test::aspetta(
        comandi.chiama("obsoleto_elemento", {{"rec", rec}, {"elemento", idPin}, {"dal", nullptr}}));
    EXPECT_FALSE(e.riuscito());
}

TEST_F(Scheda, APastVersionIsShownAsSuchAndNotEditable) {
    chiama("sostituisci_elemento",
           {{"rec", rec}, {"elemento", idPin}, {"valore", "11223"}, {"dal", nullptr}});
    // The first version still has only the two original items, and it is marked past and
    // read-only.
    const json passata = scheda(primaVersione);
    ASSERT_TRUE(passata["passata"].is_object());
    EXPECT_FALSE(passata["modificabile"]);
    EXPECT_EQ(passata["elementi"].size(), 2u);
    EXPECT_TRUE(scheda()["modificabile"]);
    EXPECT_TRUE(scheda()["passata"].is_null());
    EXPECT_EQ(
        chiama("valore_elemento", {{"rec", rec}, {"elemento", idPin}, {"versione", primaVersione}}),
        "90817");
    // An unknown version gives `versioneMancante`, not `trovato` false, since the row itself
    // exists.
    EXPECT_EQ(scheda("nessuna-versione")["versioneMancante"], true);
}

TEST_F(Scheda, RestoringAPastVersionKeepsTheItemsAddedSince) {
    chiama("sostituisci_elemento",
           {{"rec", rec}, {"elemento", idPin}, {"valore", "11223"}, {"dal", nullptr}});
    const json versioni = chiama("versioni_login", {{"rec", rec}});
    // The replacement made a second version, and the current one is listed first.
    ASSERT_EQ(versioni.size(), 2u);
    EXPECT_TRUE(versioni[0]["corrente"]);
    chiama("ripristina_login", {{"rec", rec}, {"versione", primaVersione}});
    const json s = scheda();
    EXPECT_EQ(chiama("valore_elemento", {{"rec", rec}, {"elemento", elemento(s, "pin")["id"]}}),
              "90817");
    // utente, the restored pin in use, and both pins it had in between, obsolete.
    EXPECT_EQ(s["elementi"].size(), 4u);
    // A restore is a new save, so it adds a version instead of rewinding the list.
    EXPECT_EQ(chiama("versioni_login", {{"rec", rec}}).size(), 3u);
}

TEST_F(Scheda, ADeletedLoginShowsItsLastWriteAndComesBack) {
    chiama("elimina_login", {{"rec", rec}});
    json s = scheda();
    EXPECT_TRUE(s["eliminato"]);
    EXPECT_FALSE(s["modificabile"]);
    ASSERT_EQ(s["elementi"].size(), 2u);
    // `s["versione"]` is the last write `scheda` picked for the deleted login, and it works as the
    // version for `valore_elemento`.
    EXPECT_EQ(
        chiama("valore_elemento", {{"rec", rec}, {"elemento", idPin}, {"versione", s["versione"]}}),
        "90817");
    chiama("ripristina_login", {{"rec", rec}});
    s = scheda();
    EXPECT_FALSE(s["eliminato"]);
    EXPECT_EQ(s["elementi"].size(), 2u);
}

TEST_F(Scheda, DuplicatingObsoletingAndEditingAnAttribute) {
    const std::string copia = chiama("duplica_login", {{"rec", rec}});
    const json c = chiama("scheda_login", {{"rec", copia}});
    // The copy's code comes from `prossimoCodice` over the live codes.
    EXPECT_EQ(c["testata"]["codice"], "1");
    EXPECT_EQ(c["testata"]["attr"][0]["v"], "Banca (copia)");
    EXPECT_EQ(c["elementi"].size(), 2u);

    chiama("obsoleto_login", {{"rec", rec}, {"obsoleto", true}, {"dal", nullptr}});
    // A null `dal` records an unknown date, not now.
    EXPECT_TRUE(scheda()["testata"]["obsoleto"]["dal"].is_null()) << "since an unknown date";
    chiama("obsoleto_login", {{"rec", rec}, {"obsoleto", false}});
    EXPECT_TRUE(scheda()["testata"]["obsoleto"].is_null());

    // The stored value is trimmed, and `prima` was empty because the attribute had never been set.
    EXPECT_EQ(chiama("salva_attributo",
                     {{"rec", rec}, {"attributo", "organizzazione"}, {"valore", " Intesa "}}),
              (json{{"salvato", true}, {"prima", ""}}));
    EXPECT_EQ(chiama("salva_attributo",
                     {{"rec", rec}, {"attributo", "organizzazione"}, {"valore", "Intesa"}}),
              (json{{"salvato", false}}));
    const json storia = chiama("storia_attributo", {{"rec", rec}, {"attributo", "organizzazione"}});
    ASSERT_FALSE(storia.empty());
    EXPECT_EQ(storia[0]["v"], "Intesa");
    EXPECT_TRUE(storia[0]["corrente"]);
    // An attribute name outside the known list is refused.
    const Esito e = test::aspetta(comandi.chiama(
        "salva_attributo", {{"rec", rec}, {"attributo", "colore"}, {"valore", "blu"}}));
    EXPECT_FALSE(e.riuscito());
}

TEST_F(Scheda, KeepingTheCurrentVersionTakesTheItemsOfTheConcurrentOne) {
    // Two saves over the same version: the second lands beside the first.
    const Testata t = *gestore.aperta()->testataLogin(rec);
    Corpo a = *gestore.aperta()->corpo(rec);
    a.elementi.push_back(
        nuovoElemento("email", BufferSicuro::daTesto("a@b.it"), "2025-11-02T00:00:00.000Z"));
    Corpo b = *gestore.aperta()->corpo(rec);
    b.elementi.push_back(
        nuovoElemento("iban", BufferSicuro::daTesto("IT00"), "2025-11-02T00:00:00.000Z"));
    OpzioniSalva primo;
    primo.base = primaVersione;
    test::aspetta(gestore.salva(rec, t, std::move(a), primo));
    test::aspetta(gestore.salva(rec, t, std::move(b), primo));
    ASSERT_GT(scheda()["conflitti"], 0) << "concurrent versions";

    // Side by side: the current one first, each item marked where the versions disagree, and
    // a secret's value never in the answer.
    const json confronto = chiama("confronta_versioni", {{"rec", rec}});
    ASSERT_EQ(confronto["versioni"].size(), 2u);
    EXPECT_TRUE(confronto["versioni"][0]["corrente"]);
    // The saves changed only the bodies, so no header field differs.
    EXPECT_EQ(confronto["diversi"], json::array());
    for (const json& v : confronto["versioni"]) {
        for (const json& e : v["elementi"]) {
            const bool comune = e["etichetta"] == "utente" || e["etichetta"] == "pin";
            // Only items both sides have count as common; `email` and `iban` exist on one side
            // each.
            EXPECT_EQ(e["diverso"], !comune) << e["etichetta"];
            if (e["etichetta"] == "pin") {
                EXPECT_FALSE(e.contains("valore"));
            }
        }
    }

    chiama("tieni_questa", {{"rec", rec}});
    const json s = scheda();
    EXPECT_EQ(s["conflitti"], 0);
    // After keeping the current version, each item from either side is present, in use or
    // obsolete.
    EXPECT_NE(elemento(s, "email", true).is_null() && elemento(s, "email", false).is_null(), true);
    EXPECT_NE(elemento(s, "iban", true).is_null() && elemento(s, "iban", false).is_null(), true);
}

TEST_F(Scheda, ASeedShowsItsLiveCodeNeverItself) {
    Testata t = *gestore.aperta()->testataLogin(rec);
    Corpo corpo = *gestore.aperta()->corpo(rec);
    // RFC 6238's SHA-1 seed, "12345678901234567890".
    const std::string seme = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    Elemento e = nuovoElemento("totp", BufferSicuro::daTesto(seme), "2025-11-02T00:00:00.000Z");
    // Saved in the clear (an import may do so): still a seed, still never sent unasked.
    e.segreto = false;
    const std::string id = e.id;
    corpo.elementi.push_back(std::move(e));
    test::aspetta(gestore.salva(rec, t, std::move(corpo)));

    const json s = scheda();
    // Shows only the number of digits of the live code.
    EXPECT_EQ(elemento(s, "totp")["totp"]["cifre"], 6);
    EXPECT_EQ(s.dump().find(seme), std::string::npos);
    const json codice = chiama("codice_totp", {{"rec", rec}, {"elemento", id}});
    EXPECT_EQ(codice["codice"].get<std::string>().size(), 6u);
    EXPECT_EQ(codice["periodo"], 30);
    // The remaining seconds lie within one 30-second period.
    EXPECT_GT(codice["secondi"], 0);
    EXPECT_LE(codice["secondi"], 30);
    EXPECT_FALSE(elemento(s, "pin").contains("totp"));
    // Asking for a code from an item that is not a seed fails.
    EXPECT_FALSE(test::aspetta(comandi.chiama("codice_totp", {{"rec", rec}, {"elemento", idPin}}))
                     .riuscito());
}

}  // namespace
}  // namespace tovrin
