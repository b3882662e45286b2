/*
 * Tests the filter-token helpers on their own, then the login-list commands called by name through
 * a test services fixture. The fixtures write logins straight through the gestore, with header
 * attributes and optional items, and delete some. They then check what elenco_login, cerca_login,
 * controlla_per_campo, suggerimenti_per_campo and etichette_per_campo answer. Rows returned by a
 * search are positions, so every check maps them back to codes through a fresh elenco_login. Many
 * checks also confirm that an item's value never appears anywhere in a reply.
 */
#include "app/comandi/comandi_login.h"

#include <gtest/gtest.h>

#include "app/comandi/prova_servizi.h"
#include "app/ricerca/elementi_in_chiaro.h"
#include "core/logins/login.h"
#include "replication/sync/gestore.h"

namespace tovrin {
namespace {

using json = nlohmann::json;

// Each case is field, value, exclude flag and expected token. A value is quoted only when it holds
// a space or a quote, and inner quotes vanish: «la "banca"» excluded becomes -org:="la banca". An
// empty value drops the '=' and gives utente:"".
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
    // The value is streamed after a failure so the failing case can be told apart.
    for (const auto& c : casi)
        EXPECT_EQ(tokenPerValore(c.campo, c.valore, c.escludi), c.token) << c.valore;
}

// Toggling must flip the token's presence each time, and toggling twice must restore the text. A
// token glued to other characters, as in "xstato:eliminato" or "tipo:=carta2", does not count as
// present.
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
        // Whatever the case, one toggle changes whether the token stands in the text.
        EXPECT_NE(tokenPresente(dopo, c.token), tokenPresente(c.testo, c.token)) << dopo;
        // A text ending in a space is excluded: "banca " toggles to "banca stato:eliminato", and
        // toggling back gives "banca" without the trailing space.
        if (!tokenPresente(c.testo, c.token) && !c.testo.ends_with(' ')) {
            EXPECT_EQ(alternaToken(dopo, c.token), c.testo) << "twice";
        }
    }
}

// A cell filter is only ever added, never removed, and a trailing space is not doubled.
TEST(TokenFiltro, ACellFilterIsAddedOnce) {
    // On an empty text the token stands alone, with no leading space.
    EXPECT_EQ(aggiungiToken("", "org:=Banca"), "org:=Banca");
    EXPECT_EQ(aggiungiToken("mario ", "org:=Banca"), "mario org:=Banca");
    // Already present as a whole word, so the text comes back unchanged.
    EXPECT_EQ(aggiungiToken("org:=Banca mario", "org:=Banca"), "org:=Banca mario");
    // Excluding is another token: both stand, and the search says what it says.
    EXPECT_EQ(aggiungiToken("org:=Banca", "-org:=Banca"), "org:=Banca -org:=Banca");
}

// Fixture that saves logins with a descrizione and a tipo and calls commands by name through
// chiama.
class ElencoLogin : public test::ConServizi {
  protected:
    // Saves a new login and returns what gestore.salva resolves to, which the tests pass to
    // elimina as the login's id.
    std::string salva(const std::string& codice, const std::string& descrizione,
                      const std::string& tipo, const std::string& pin = "") {
        // One fixed timestamp for every header and item, so date conditions split all logins the
        // same way.
        const std::string ora = "2026-01-01T00:00:00.000Z";
        Testata t = nuovaTestata(ora);
        t.codice = codice;
        t.attributo("descrizione").v = descrizione;
        t.attributo("tipo").v = tipo;
        Corpo corpo;
        // A pin item is stored only for a non-empty pin, so most logins here have no items.
        if (!pin.empty())
            corpo.elementi.push_back(nuovoElemento("pin", BufferSicuro::daTesto(pin), ora));
        return test::aspetta(gestore.salva(std::nullopt, t, std::move(corpo)));
    }
    // Obsolete items are left out of the search unless asked for.
    json cerca(const std::string& testo, bool obsoleti = false) {
        return chiama("cerca_login", {{"testo", testo}, {"ancheObsoleti", obsoleti}});
    }
    // The codes of the rows a search passes, through the listing they index.
    std::vector<std::string> codici(const json& elenco, const json& esito) {
        std::vector<std::string> c;
        // Each entry of a search's righe is an index into the listing's righe.
        for (const json& i : esito["righe"])
            c.push_back(elenco["righe"][i.get<std::size_t>()]["codice"]);
        return c;
    }
};

// Five logins are saved and one is deleted, then the listing and plain searches are checked
// against them.
TEST_F(ElencoLogin, RowsCarryTheHeaderAndSearchesAnswerTheirPlaces) {
    // Before any Bunch is open, the listing command throws.
    EXPECT_THROW(chiama("elenco_login"), std::runtime_error) << "no Bunch open";
    creaAperto("Casa");
    salva("banca", "Banca Rossi", "conto", "90817");
    salva("posta", "Posta", "email");
    salva("carta", "Carta di credito", "carta di credito");
    salva("carta2", "Seconda carta", "carta di credito");
    // This login's return value is kept because it is the one deleted next.
    const std::string eliminato = salva("vecchio", "Vecchio conto", "conto");
    test::aspetta(gestore.aperta()->elimina(eliminato));

    const json elenco = chiama("elenco_login");
    // The listing holds all five rows, the deleted one included; searches decide what is shown.
    ASSERT_EQ(elenco["righe"].size(), 5u) << "deleted ones too";
    const json& banca = *std::find_if(elenco["righe"].begin(), elenco["righe"].end(),
                                      [](const json& r) { return r["codice"] == "banca"; });
    // In this listing, attr[0] holds the descrizione and attr[4] the tipo.
    EXPECT_EQ(banca["attr"][0], "Banca Rossi");
    EXPECT_EQ(banca["attr"][4], "conto");
    // Rows never carry items, only header fields.
    EXPECT_FALSE(banca.contains("elementi")) << "never an item";

    // An empty search answers the same listing mark and the four live rows.
    json esito = cerca("");
    EXPECT_EQ(esito["elenco"], elenco["elenco"]);
    EXPECT_EQ(esito["vivi"], 4);
    EXPECT_EQ(esito["righe"].size(), 4u) << "the deleted one hidden";
    // "carta" matches codes carta and carta2; no other login has it in a shown field.
    EXPECT_EQ(codici(elenco, cerca("carta")), (std::vector<std::string>{"carta", "carta2"}));
    // The state token reaches the deleted row that a plain search hides.
    EXPECT_EQ(codici(elenco, cerca("stato:eliminato")), (std::vector<std::string>{"vecchio"}));
    EXPECT_EQ(cerca("banca")["evidenzia"], json({"banca"}));
    // Found by an item's value: the row says where, never what.
    const json perPin = cerca("90817");
    EXPECT_EQ(codici(elenco, perPin), (std::vector<std::string>{"banca"}));
    ASSERT_EQ(perPin["trovatoIn"].size(), 1u);
    EXPECT_EQ(perPin["trovatoIn"].begin().value(), "found in «pin»");
    // A /…/ text is a regular expression; the reply still never contains the matched value.
    const json perEspressione = cerca("/9\\d+7/");
    EXPECT_EQ(codici(elenco, perEspressione), (std::vector<std::string>{"banca"}));
    EXPECT_EQ(perEspressione.dump().find("90817"), std::string::npos);
    // An invalid expression gives one warning and then matches every live row instead of none.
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
    // A chip's own token, fed back as the search text, gives the same rows.
    EXPECT_EQ(codici(elenco, cerca(filtri["tipi"][0]["token"])),
              (std::vector<std::string>{"carta", "carta2"}));

    // A change names a new listing: the page knows its places are stale.
    salva("nuovo", "Nuovo", "");
    EXPECT_NE(cerca("")["elenco"], elenco["elenco"]);
}

// Logins with attributes and items of their own, for the per-field search.
class RicercaPerCampo : public ElencoLogin {
  protected:
    // One item to store; obsoleto stamps obsoletoDal with the same fixed time.
    struct Voce {
        std::string etichetta, valore;
        bool obsoleto = false;
    };
    // Like the base salva, but with any attributes and any number of items.
    std::string salva(const std::string& codice,
                      const std::vector<std::pair<std::string, std::string>>& attributi,
                      const std::vector<Voce>& voci = {}) {
        const std::string ora = "2026-01-01T00:00:00.000Z";
        Testata t = nuovaTestata(ora);
        t.codice = codice;
        for (const auto& [nome, valore] : attributi)
            t.attributo(nome).v = valore;
        Corpo corpo;
        for (const Voce& v : voci) {
            corpo.elementi.push_back(
                nuovoElemento(v.etichetta, BufferSicuro::daTesto(v.valore), ora));
            if (v.obsoleto) corpo.elementi.back().obsoletoDal = ora;
        }
        return test::aspetta(gestore.salva(std::nullopt, t, std::move(corpo)));
    }
    json cercaPer(const json& perCampo, const std::string& testo = "") {
        return chiama("cerca_login",
                      {{"testo", testo}, {"ancheObsoleti", false}, {"perCampo", perCampo}});
    }
    // A fresh listing is fetched for each call, so indexes always match the latest state.
    std::vector<std::string> trovati(const json& perCampo, const std::string& testo = "") {
        return codici(chiama("elenco_login"), cercaPer(perCampo, testo));
    }
    // Four logins, with vecchio deleted at once. banca's password item is obsolete, and the label
    // "etichetta rara" exists only on the deleted login.
    void SetUp() override {
        creaAperto("Casa");
        salva("banca",
              {{"descrizione", "Banca Rossi"}, {"organizzazione", "Intesa"}, {"tipo", "conto"}},
              {{"pin", "90817"}, {"password", "vecchia-segreta", true}});
        salva("carta",
              {{"descrizione", "Carta Visa"}, {"organizzazione", "Intesa"}, {"tipo", "carta"}},
              {{"pin", "1234"}, {"cvv", "321"}});
        salva("posta", {{"descrizione", "Posta"}, {"organizzazione", "Gmail"}, {"tipo", "email"}},
              {{"password", "nuova-segreta"}});
        const std::string via =
            salva("vecchio", {{"descrizione", "Vecchio"}, {"organizzazione", "Intesa"}},
                  {{"pin", "1234"}, {"etichetta rara", "x"}});
        test::aspetta(gestore.aperta()->elimina(via));
    }
};

TEST_F(RicercaPerCampo, AttributesAndPairsFilterTheListAndTheChipGetsItsCounts) {
    const std::vector<std::string> tutti{"banca", "carta", "posta"};
    // conti is the expected triple of condition, attribute-condition and pair-condition counts, or
    // null when no per-field search applies.
    const struct {
        const char* caso;
        json perCampo;
        std::vector<std::string> codici;
        json conti;  // condizioni, attributi, coppie; null for no per-field search
    } casi[] = {
        {"none", nullptr, tutti, nullptr},
        {"nothing set",
         {{"attr", {{"descrizione", "  "}}}, {"coppie", {{{"etichetta", ""}, {"valore", ""}}}}},
         tutti,
         nullptr},
        {"an attribute", {{"attr", {{"organizzazione", "intesa"}}}}, {"banca", "carta"}, {1, 1, 0}},
        {"the code", {{"attr", {{"codice", "==posta"}}}}, {"posta"}, {1, 1, 0}},
        {"two attributes, all",
         {{"attr", {{"organizzazione", "intesa"}, {"tipo", "email"}}}},
         {},
         {2, 2, 0}},
        {"two attributes, any",
         {{"attr", {{"organizzazione", "intesa"}, {"tipo", "email"}}}, {"modoAttr", "o"}},
         tutti,
         {2, 2, 0}},
        {"a date", {{"creato", ">2000"}}, tutti, {1, 1, 0}},
        {"two dates", {{"creato", ">2000"}, {"modificato", ">=2100"}}, {}, {2, 2, 0}},
        {"a pair",
         {{"coppie", {{{"etichetta", "PIN"}, {"valore", "1234"}}}}},
         {"carta"},
         {1, 0, 1}},
        {"a label alone",
         {{"coppie", {{{"etichetta", "cvv"}, {"valore", ""}}}}},
         {"carta"},
         {1, 0, 1}},
        {"an obsolete item, left out",
         {{"coppie", {{{"etichetta", ""}, {"valore", "vecchia"}}}}},
         {},
         {1, 0, 1}},
        {"an obsolete item, asked for",
         {{"coppie", {{{"etichetta", ""}, {"valore", "vecchia"}}}}, {"obsoleti", true}},
         {"banca"},
         {1, 0, 1}},
        {"two pairs, any",
         {{"coppie",
           {{{"etichetta", "pin"}, {"valore", "/^9/"}},
            {{"etichetta", "password"}, {"valore", "*"}}}},
          {"modo", "o"}},
         {"banca", "posta"},
         {2, 0, 2}},
        {"attributes and pairs both hold",
         {{"attr", {{"organizzazione", "intesa"}}},
          {"coppie", {{{"etichetta", "password"}, {"valore", ""}}}}},
         {},
         {2, 1, 1}},
    };
    // The same fixed data serves every case. Since all logins were created in 2026, ">2000" keeps
    // all and ">=2100" keeps none. "PIN" still matches the label pin, and only carta survives the
    // 1234 pair because vecchio is deleted.
    for (const auto& c : casi) {
        const json esito = cercaPer(c.perCampo);
        EXPECT_EQ(codici(chiama("elenco_login"), esito), c.codici) << c.caso;
        // Blank attributes and an empty pair count as no per-field search, so perCampo comes back
        // null.
        EXPECT_EQ(esito["perCampo"], c.conti.is_null() ? json(nullptr)
                                                       : json({{"condizioni", c.conti[0]},
                                                               {"attributi", c.conti[1]},
                                                               {"coppie", c.conti[2]}}))
            << c.caso;
        // No obsolete or live password value may leak into any reply.
        EXPECT_EQ(esito.dump().find("segreta"), std::string::npos) << c.caso;
    }
    // With the search text: both must hold, and a deleted login never passes a per-field search.
    EXPECT_EQ(trovati({{"attr", {{"organizzazione", "intesa"}}}}, "carta"),
              (std::vector<std::string>{"carta"}));
    // The deleted vecchio is Intesa, yet the state token combined with any per-field search gives
    // nothing.
    EXPECT_EQ(trovati({{"attr", {{"organizzazione", "intesa"}}}}, "stato:eliminato"),
              (std::vector<std::string>{}));
}

// Each malformed request must throw from both the search and the check. The malformed shapes are:
// a bare string, an unknown or lower-cased attribute name, the label used as an attribute, a
// non-string value, an array for attr, a numeric date, a pair that is not an object, and bad modo,
// modoAttr or obsoleti values.
TEST_F(RicercaPerCampo, AnIllFormedPerFieldSearchIsRefused) {
    const json sbagliati[] = {
        "descrizione",
        {{"attr", {{"urlaccesso", "x"}}}},
        {{"attr", {{"etichetta", "pin"}}}},
        {{"attr", {{"tipo", 3}}}},
        {{"attr", json::array()}},
        {{"creato", 2024}},
        {{"coppie", {{"etichetta", "pin"}}}},
        {{"coppie", {"pin"}}},
        {{"modo", "tutte"}},
        {{"modoAttr", "E"}},
        {{"obsoleti", "sì"}},
    };
    for (const json& p : sbagliati) {
        EXPECT_THROW(cercaPer(p), std::runtime_error) << p.dump();
        EXPECT_THROW(chiama("controlla_per_campo", {{"perCampo", p}}), std::runtime_error)
            << p.dump();
    }
    // Every field the dialog sends, by its own name.
    EXPECT_NO_THROW(
        cercaPer({{"attr", {{"urlAccesso", "x"}, {"paroleChiave", "y"}, {"codice", "z"}}}}));
}

// A good check has no errors and a null message. The counts are: four conditions, namely
// descrizione, note (even a bare "="), creato and the pin pair. The date counts among the three
// attribute conditions, and the blank pair is ignored.
TEST_F(RicercaPerCampo, CheckingBeforeFindingNamesTheBrokenExpressions) {
    const json buono = chiama(
        "controlla_per_campo",
        {{"perCampo",
          {{"attr", {{"descrizione", "/^Banca/"}, {"note", "="}}},
           {"creato", ">2024"},
           {"coppie",
            {{{"etichetta", "pin"}, {"valore", "12"}}, {{"etichetta", ""}, {"valore", ""}}}}}}});
    EXPECT_EQ(buono["errori"], json::array());
    EXPECT_EQ(buono["messaggio"], nullptr);
    EXPECT_EQ(buono["condizioni"], 4);
    EXPECT_EQ(buono["attributi"], 3);
    EXPECT_EQ(buono["coppie"], 1);

    // Three broken expressions, one of them inside a pair value.
    const json cattivo = chiama("controlla_per_campo",
                                {{"perCampo",
                                  {{"attr", {{"descrizione", "/(/"}, {"tipo", "/[a/u"}}},
                                   {"coppie", {{{"etichetta", "pin"}, {"valore", " /)/ "}}}}}}});
    ASSERT_EQ(cattivo["errori"].size(), 3u);
    // Each error starts with the expression itself, as typed but trimmed of surrounding spaces.
    for (const json& e : cattivo["errori"])
        EXPECT_EQ(e.get<std::string>().front(), '/') << e;
    EXPECT_TRUE(cattivo["errori"][2].get<std::string>().starts_with("/)/: "))
        << "as typed, trimmed";
    // The message joins the errors after one prefix, separated by " · ".
    const std::string messaggio = cattivo["messaggio"];
    EXPECT_TRUE(messaggio.starts_with("Invalid expression: /(/: ")) << messaggio;
    EXPECT_NE(messaggio.find(" · /[a/u: "), std::string::npos) << messaggio;
}

// Two more logins widen the suggestions. One has a multi-line organizzazione, the other a padded "
// Gmail ".
TEST_F(RicercaPerCampo, SuggestionsComeMostFrequentFirstAndLabelsFromTheItems) {
    salva("multi",
          {{"descrizione", "Multi"}, {"organizzazione", "Poste\nseconda riga"}, {"tipo", "Èlite"}});
    salva("ancora", {{"descrizione", "Ancora"}, {"organizzazione", " Gmail "}, {"tipo", "elica"}});
    const json s = chiama("suggerimenti_per_campo");
    // There is one key per known attribute name, even for attributes no login sets.
    ASSERT_EQ(s.size(), nomiAttributi.size());
    // By count; ties in Italian order ("Èlite" beside "elica", not after "email"); the deleted
    // login and a value of more lines left out.
    EXPECT_EQ(s["organizzazione"], json({"Gmail", "Intesa"}));
    EXPECT_EQ(s["tipo"], json({"carta", "conto", "elica", "Èlite", "email"}));
    // No login sets utente, so its list is empty but present.
    EXPECT_EQ(s["utente"], json::array());

    // The plaintext item cache size is taken before asking for labels, to prove they were read
    // through it.
    const std::size_t primaInCache = servizi.elementiInChiaro().quanti();
    const json etichette = chiama("etichette_per_campo");
    // Obsolete items count; deleted logins do not.
    EXPECT_EQ(etichette, json({"password", "pin", "cvv"}));
    EXPECT_GT(servizi.elementiInChiaro().quanti(), primaInCache) << "read through the cache";
    EXPECT_EQ(etichette.dump().find("segreta"), std::string::npos);
}
}  // namespace
}  // namespace tovrin
