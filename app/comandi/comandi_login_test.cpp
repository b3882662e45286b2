#include "app/comandi/comandi_login.h"

#include <gtest/gtest.h>

#include "app/comandi/prova_servizi.h"
#include "core/logins/login.h"
#include "replication/sync/gestore.h"

namespace tovrin {
namespace {

using json = nlohmann::json;

TEST(TokenFiltro, AValueIsQuotedOnlyWhenItMustBe) {
    const struct {
        std::string_view campo, valore;
        bool escludi;
        std::string_view token;
    } casi[] = {
        {"tipo", "carta", false, "tipo:=carta"},
        {"tipo", "carta di credito", false, "tipo:=\"carta di credito\""},
        {"org", "la \"banca\"", true, "-org:=\"la banca\""},
        {"org", "a\"b", false, "org:=\"ab\""},
        {"utente", "", false, "utente:\"\""},
        {"utente", "", true, "-utente:\"\""},
    };
    for (const auto& c : casi)
        EXPECT_EQ(tokenPerValore(c.campo, c.valore, c.escludi), c.token) << c.valore;
}

TEST(TokenFiltro, PressingAChipTwiceGivesTheTextBack) {
    const struct {
        std::string_view testo, token, dopo;
    } casi[] = {
        {"", "stato:eliminato", "stato:eliminato"},
        {"banca", "stato:eliminato", "banca stato:eliminato"},
        {"banca ", "stato:eliminato", "banca stato:eliminato"},
        {"stato:eliminato banca", "stato:eliminato", "banca"},
        {"banca stato:eliminato", "stato:eliminato", "banca"},
        {"a stato:eliminato b", "stato:eliminato", "a b"},
        // Part of another word is not the token.
        {"xstato:eliminato", "stato:eliminato", "xstato:eliminato stato:eliminato"},
        {"tipo:=carta2", "tipo:=carta", "tipo:=carta2 tipo:=carta"},
    };
    for (const auto& c : casi) {
        const std::string dopo = alternaToken(c.testo, c.token);
        EXPECT_EQ(dopo, c.dopo) << c.testo;
        EXPECT_NE(tokenPresente(dopo, c.token), tokenPresente(c.testo, c.token)) << dopo;
        if (!tokenPresente(c.testo, c.token) && !c.testo.ends_with(' ')) {
            EXPECT_EQ(alternaToken(dopo, c.token), c.testo) << "twice";
        }
    }
}

class ElencoLogin : public test::ConServizi {
  protected:
    std::string salva(const std::string& codice, const std::string& descrizione,
                      const std::string& tipo, const std::string& pin = "") {
        const std::string ora = "2026-01-01T00:00:00.000Z";
        Testata t = nuovaTestata(ora);
        t.codice = codice;
        t.attributo("descrizione").v = descrizione;
        t.attributo("tipo").v = tipo;
        Corpo corpo;
        if (!pin.empty())
            corpo.elementi.push_back(nuovoElemento("pin", BufferSicuro::daTesto(pin), ora));
        return test::aspetta(gestore.salva(std::nullopt, t, std::move(corpo)));
    }
    json cerca(const std::string& testo, bool obsoleti = false) {
        return chiama("cerca_login", {{"testo", testo}, {"ancheObsoleti", obsoleti}});
    }
    // The codes of the rows a search passes, through the listing they index.
    std::vector<std::string> codici(const json& elenco, const json& esito) {
        std::vector<std::string> c;
        for (const json& i : esito["righe"])
            c.push_back(elenco["righe"][i.get<std::size_t>()]["codice"]);
        return c;
    }
};

TEST_F(ElencoLogin, RowsCarryTheHeaderAndSearchesAnswerTheirPlaces) {
    EXPECT_THROW(chiama("elenco_login"), std::runtime_error) << "no Bunch open";
    creaAperto("Casa");
    salva("banca", "Banca Rossi", "conto", "90817");
    salva("posta", "Posta", "email");
    salva("carta", "Carta di credito", "carta di credito");
    salva("carta2", "Seconda carta", "carta di credito");
    const std::string eliminato = salva("vecchio", "Vecchio conto", "conto");
    test::aspetta(gestore.aperta()->elimina(eliminato));

    const json elenco = chiama("elenco_login");
    ASSERT_EQ(elenco["righe"].size(), 5u) << "deleted ones too";
    const json& banca = *std::find_if(elenco["righe"].begin(), elenco["righe"].end(),
                                      [](const json& r) { return r["codice"] == "banca"; });
    EXPECT_EQ(banca["attr"][0], "Banca Rossi");
    EXPECT_EQ(banca["attr"][4], "conto");
    EXPECT_FALSE(banca.contains("elementi")) << "never an item";

    json esito = cerca("");
    EXPECT_EQ(esito["elenco"], elenco["elenco"]);
    EXPECT_EQ(esito["vivi"], 4);
    EXPECT_EQ(esito["righe"].size(), 4u) << "the deleted one hidden";
    EXPECT_EQ(codici(elenco, cerca("carta")), (std::vector<std::string>{"carta", "carta2"}));
    EXPECT_EQ(codici(elenco, cerca("stato:eliminato")), (std::vector<std::string>{"vecchio"}));
    EXPECT_EQ(cerca("banca")["evidenzia"], json({"banca"}));
    // Found by an item's value: the row says where, never what.
    const json perPin = cerca("90817");
    EXPECT_EQ(codici(elenco, perPin), (std::vector<std::string>{"banca"}));
    ASSERT_EQ(perPin["trovatoIn"].size(), 1u);
    EXPECT_EQ(perPin["trovatoIn"].begin().value(), "found in «pin»");
    const json perEspressione = cerca("/9\\d+7/");
    EXPECT_EQ(codici(elenco, perEspressione), (std::vector<std::string>{"banca"}));
    EXPECT_EQ(perEspressione.dump().find("90817"), std::string::npos);
    EXPECT_EQ(cerca("/(/")["avvisi"].size(), 1u);
    EXPECT_EQ(cerca("/(/")["righe"].size(), 4u) << "a broken expression filters nothing";

    // The quick filters: the most frequent types first, and which are in the text.
    const json filtri = cerca("tipo:=\"carta di credito\"")["filtri"];
    EXPECT_EQ(filtri["vivi"], 4);
    EXPECT_EQ(filtri["eliminati"]["n"], 1);
    ASSERT_EQ(filtri["tipi"].size(), 3u);
    EXPECT_EQ(filtri["tipi"][0]["valore"], "carta di credito");
    EXPECT_EQ(filtri["tipi"][0]["n"], 2);
    EXPECT_TRUE(filtri["tipi"][0]["premuto"]);
    EXPECT_FALSE(filtri["tipi"][1]["premuto"]);
    EXPECT_EQ(codici(elenco, cerca(filtri["tipi"][0]["token"])),
              (std::vector<std::string>{"carta", "carta2"}));

    // A change names a new listing: the page knows its places are stale.
    salva("nuovo", "Nuovo", "");
    EXPECT_NE(cerca("")["elenco"], elenco["elenco"]);
}

}  // namespace
}  // namespace tovrin
