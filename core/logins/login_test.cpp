/*
 * Tests for the login model: new headers and the JSON they write, item ids, reading headers and
 * bodies in both stored layouts (version 2 and the earlier records with other field names), the
 * body's JSON text and its round trip, scrubbing of parsed JSON, and the ISO time conversions of
 * tempo.h. Many checks compare key order as well as values, because the writers emit ordered JSON
 * and the order is part of the stored form. Reading back what was written must give an equal
 * header or equal items, so no field is lost on the way.
 */
#include "core/logins/login.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logins/tempo.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

// The fixed "now" passed as `ora`; DateIso pins its value as 1714979289010 ms, which is also the
// id prefix checked in IdentificativoDiElemento.
constexpr const char* ora = "2024-05-06T07:08:09.010Z";

// Names of an ordered_json object in stored order, so a test can check the order a writer emits
// and not only which keys exist.
std::vector<std::string> chiavi(const Json& oggetto) {
    std::vector<std::string> k;
    for (const auto& [nome, _] : oggetto.items())
        k.push_back(nome);
    return k;
}

// A fresh header writes only the six keys it always has (no obsoleto, origine or unknown fields),
// and each attribute is empty and stamped with `ora`.
TEST(Login, NuovaTestataInJson) {
    const Json j = testataInJson(nuovaTestata(ora));
    EXPECT_EQ(chiavi(j), (std::vector<std::string>{"v", "codice", "attr", "etichette", "creato",
                                                   "modificato"}));
    EXPECT_EQ(chiavi(j["attr"]),
              std::vector<std::string>(nomiAttributi.begin(), nomiAttributi.end()));
    EXPECT_EQ(j["attr"]["note"], (Json{{"v", ""}, {"t", ora}}));
    EXPECT_EQ(j["codice"], "");
    EXPECT_EQ(j["creato"], ora);
    EXPECT_EQ(j["modificato"], ora);
}

// Two ids made from the same `ora` share the base-36 millisecond prefix; the four characters after
// it still make them differ, and only lower-case base-36 digits appear.
TEST(Login, IdentificativoDiElemento) {
    const std::string a = nuovoIdElemento(ora);
    const std::string b = nuovoIdElemento(ora);
    const std::string ms = "lvume0fm";  // 1714979289010 in base 36
    ASSERT_EQ(a.size(), ms.size() + 4);
    EXPECT_EQ(a.substr(0, ms.size()), ms);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

TEST(Login, TestataVersione2) {
    const Json grezza = {
        {"v", 2},
        {"codice", " Banca  Uno "},
        {"attr",
         {{"descrizione", {{"v", "Banca"}, {"t", "2024-01-02T00:00:00.000Z"}}},
          {"note", {{"v", "riga"}}},
          {"sconosciuto", {{"v", "x"}, {"t", ora}}}}},
        {"etichette", {"Password", "", "  "}},
        {"creato", "2024-01-01T00:00:00.000Z"},
        {"modificato", "2024-01-02T00:00:00.000Z"},
        {"futuro", {{"a", 1}}},
        {"obsoleto", {{"dal", "2024-01-01"}, {"dichiarato", "2024-01-02T00:00:00.000Z"}}},
        {"origine", "deposito: Anna"},
    };
    // A version 2 header is read without its body, so null is passed.
    const Testata t = normalizzaTestata(grezza, nullptr, ora);
    // normalizzaCodice trims, lower-cases and turns the run of two spaces into one "-".
    EXPECT_EQ(t.codice, "banca-uno");
    EXPECT_EQ(t.attributo("descrizione"), (Attributo{"Banca", "2024-01-02T00:00:00.000Z"}));
    // An attribute without "t" takes the header's `creato`, not `ora`; a missing attribute (utente
    // below) gets an empty value with the same time.
    EXPECT_EQ(t.attributo("note"), (Attributo{"riga", "2024-01-01T00:00:00.000Z"}));
    EXPECT_EQ(t.attributo("utente"), (Attributo{"", "2024-01-01T00:00:00.000Z"}));
    // The blank labels normalise to empty strings and are dropped; "Password" becomes "password".
    EXPECT_EQ(t.etichette, std::vector<std::string>{"password"});
    ASSERT_TRUE(t.obsoleto);
    EXPECT_EQ(t.obsoleto->dal, "2024-01-01");
    EXPECT_EQ(t.origine, "deposito: Anna");

    // Unknown fields go back after the known ones; unknown attributes are dropped.
    const Json scritta = testataInJson(t);
    EXPECT_EQ(chiavi(scritta),
              (std::vector<std::string>{"v", "codice", "attr", "etichette", "creato", "modificato",
                                        "obsoleto", "origine", "futuro"}));
    EXPECT_EQ(scritta["futuro"], (Json{{"a", 1}}));
    EXPECT_FALSE(scritta["attr"].contains("sconosciuto"));
    // Writing and reading again gives an equal Testata, so unknown fields and attribute times
    // survive.
    EXPECT_EQ(normalizzaTestata(scritta, nullptr, ora), t);
}

// An earlier-version record: old names map onto attributes (proprietario to utente, soggetto to
// entita, url to urlAccesso, verifica to secondoLivello, parole to paroleChiave), some attributes
// come from the body, and items marked with `scadenza` count as obsolete.
TEST(Login, RecordDiVersionePrecedente) {
    const Json testata = {
        {"descrizione", " Città di Prova "},
        {"organizzazione", "ACME "},
        {"proprietario", "Mario Rossi"},
        {"soggetto", "home banking"},
        {"tipo", "portale"},
        {"url", " https://banca.example/ "},
        {"parole", "Banca, Conto;banca"},
        {"creato", "2019-03-04T05:06:07.000Z"},
        {"modificato", "2021-01-01T10:00:00.000Z"},
        {"obsoleto", true},
    };
    const Json corpo = {
        {"urlDocumentazione", "https://docs.example/"},
        {"verifica", "SMS"},
        {"istruzioni", "Prima il codice"},
        {"note", "nota lunga"},
        {"elementi",
         {{{"etichetta", "Password"}, {"valore", "vecchia"}, {"scadenza", "2020-06-01"}},
          {{"etichetta", "PIN "}, {"valore", "1234"}, {"segreto", 1}, {"modo", "mnemonico"}},
          {{"etichetta", "password"}, {"valore", "nuova"}, {"segreto", true}, {"nota", "n"}},
          {{"etichetta", "Carta"}, {"valore", "x"}, {"scadenza", "fra poco"}},
          {{"id", "abc"}, {"etichetta", "Utente"}, {"valore", 42}, {"inserito", ora}}}},
    };

    // The body is passed because part of the header is built from it.
    const Testata t = normalizzaTestata(testata, corpo, ora);
    // codiceDaTesto drops the accent and joins the words with "-": "Città di Prova" gives
    // "citta-di-prova".
    EXPECT_EQ(t.codice, "citta-di-prova");
    EXPECT_EQ(t.creato, "2019-03-04T05:06:07.000Z");
    EXPECT_EQ(t.modificato, "2021-01-01T10:00:00.000Z");
    // Every attribute is trimmed and takes `modificato` as its time; "Banca, Conto;banca" goes
    // through paroleUnite and loses the repeated word.
    const std::vector<std::pair<std::string, std::string>> attesi = {
        {"descrizione", "Città di Prova"},
        {"organizzazione", "ACME"},
        {"utente", "Mario Rossi"},
        {"entita", "home banking"},
        {"tipo", "portale"},
        {"urlAccesso", "https://banca.example/"},
        {"urlDocumentazione", "https://docs.example/"},
        {"secondoLivello", "SMS"},
        {"istruzioni", "Prima il codice"},
        {"paroleChiave", "banca conto"},
        {"note", "nota lunga"},
    };
    for (const auto& [nome, valore] : attesi) {
        EXPECT_EQ(t.attributo(nome), (Attributo{valore, "2021-01-01T10:00:00.000Z"})) << nome;
    }
    // Only items without `scadenza` give labels, in body order: the first "password" and "Carta"
    // are left out.
    EXPECT_EQ(t.etichette, (std::vector<std::string>{"pin", "password", "utente"}));
    // A plain `true` becomes an obsolescence without `dal`, declared at `modificato`.
    EXPECT_EQ(t.obsoleto, (Obsolescenza{std::nullopt, "2021-01-01T10:00:00.000Z"}));

    // The header's `modificato` is the default time for items that carry none.
    const Corpo c = normalizzaCorpo(corpo, t.modificato);
    ASSERT_EQ(c.elementi.size(), 5u);
    const auto& [scaduta, pin, password, carta, utente] =
        std::tie(c.elementi[0], c.elementi[1], c.elementi[2], c.elementi[3], c.elementi[4]);
    // Items without an id get "v1-" and their index in the body.
    EXPECT_EQ(scaduta.id, "v1-0");
    EXPECT_EQ(scaduta.etichetta, "password");
    EXPECT_EQ(scaduta.valore.testo(), "vecchia");
    // The date-only `scadenza` becomes midnight UTC; `dichiarato` and `inserito` take the default
    // time.
    EXPECT_EQ(scaduta.obsoletoDal, "2020-06-01T00:00:00.000Z");
    EXPECT_EQ(scaduta.dichiarato, t.modificato);
    EXPECT_EQ(scaduta.inserito, t.modificato);
    EXPECT_EQ(pin.id, "v1-1");
    EXPECT_EQ(pin.etichetta, "pin");
    // A numeric `segreto` of 1 counts as true, and "mnemonico" is kept.
    EXPECT_TRUE(pin.segreto);
    EXPECT_EQ(pin.modo, "mnemonico");
    EXPECT_TRUE(pin.inUso());
    EXPECT_EQ(password.nota, "n");
    EXPECT_EQ(password.modo, "chiaro");
    // A date that does not parse: obsolete since the default time.
    EXPECT_EQ(carta.obsoletoDal, t.modificato);
    EXPECT_EQ(utente.id, "abc");
    // A numeric value is stored as its text, and an item's own id and `inserito` are kept.
    EXPECT_EQ(utente.valore.testo(), "42");
    EXPECT_EQ(utente.inserito, ora);
    EXPECT_FALSE(utente.segreto);
}

// With no dates, both times fall back to `ora`; "!!" holds no a-z or 0-9, so the code is "login";
// with no body there are no labels.
TEST(Login, RecordPrecedenteSenzaDate) {
    const Testata t = normalizzaTestata(Json{{"descrizione", "!!"}}, nullptr, ora);
    EXPECT_EQ(t.creato, ora);
    EXPECT_EQ(t.modificato, ora);
    EXPECT_EQ(t.codice, "login");
    EXPECT_FALSE(t.obsoleto);
    EXPECT_TRUE(t.etichette.empty());
}

// In a version 2 body an empty `inserito` takes the default time and an empty `notaT` becomes
// absent.
TEST(Login, CorpoVersione2) {
    const Json corpo = {
        {"v", 2},
        {"elementi",
         {{{"id", "x1"},
           {"etichetta", "Password"},
           {"valore", "s"},
           {"inserito", ""},
           {"notaT", ""},
           {"obsoletoDal", "2024-01-01T00:00:00.000Z"},
           {"dichiarato", ora},
           {"origine", "import"},
           {"scadenza", "2020-01-01"}}}},
    };
    const Corpo c = normalizzaCorpo(corpo, "2023-01-01T00:00:00.000Z");
    ASSERT_EQ(c.elementi.size(), 1u);
    const Elemento& e = c.elementi[0];
    EXPECT_EQ(e.inserito, "2023-01-01T00:00:00.000Z");
    EXPECT_FALSE(e.notaT);
    // Version 2 items keep their own dates; `scadenza` means nothing there.
    EXPECT_EQ(e.obsoletoDal, "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(e.dichiarato, ora);
    EXPECT_EQ(e.origine, "import");
}

TEST(Login, TestoDelCorpo) {
    Corpo c;
    // The value mixes a quote, a backslash, a newline, the control byte 0x01 and multi-byte
    // characters, all of which must survive the text round trip.
    Elemento a = nuovoElemento("Password", BufferSicuro::daTesto("a\"b\\c\n\x01é😀"), ora);
    a.segreto = true;
    a.nota = "riga\tdue";
    a.notaT = ora;
    Elemento b = nuovoElemento("PIN", BufferSicuro::daTesto(""), ora);
    b.obsoletoDal = "2024-01-01T00:00:00.000Z";
    b.dichiarato = ora;
    b.origine = "deposito: X";
    c.elementi.push_back(std::move(a));
    c.elementi.push_back(std::move(b));

    const BufferSicuro testo = testoCorpo(c);
    const Json letto = Json::parse(testo.testo());
    EXPECT_EQ(chiavi(letto), (std::vector<std::string>{"v", "elementi"}));
    // The second item shows what is written: an empty `nota` and a false `segreto` are present, an
    // absent `notaT` is not.
    EXPECT_EQ(chiavi(letto["elementi"][1]),
              (std::vector<std::string>{"id", "etichetta", "valore", "modo", "segreto", "nota",
                                        "inserito", "obsoletoDal", "dichiarato", "origine"}));
    EXPECT_EQ(letto["elementi"][0]["valore"], "a\"b\\c\n\x01é😀");
    // The control byte appears escaped in the raw text, not as itself.
    EXPECT_NE(testo.testo().find("\\u0001"), std::string_view::npos);

    // Every item carries its own times, so the default time is never used here.
    const Corpo riletto = normalizzaCorpo(letto, "ignorato");
    ASSERT_EQ(riletto.elementi.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(stessoElemento(riletto.elementi[i], c.elementi[i])) << i;
    }
    // An empty body writes exactly the version and an empty array.
    EXPECT_EQ(testoCorpo(Corpo{}).testo(), R"({"v":2,"elementi":[]})");
}

// Each string, nested ones included, is overwritten in place with NUL bytes of its own length;
// numbers stay as they were.
TEST(Login, AzzeraJson) {
    Json j = {{"a", "segreto"}, {"b", {1, "altro"}}};
    azzeraJson(j);
    EXPECT_EQ(j["a"], std::string(7, '\0'));
    EXPECT_EQ(j["b"][1], std::string(5, '\0'));
    EXPECT_EQ(j["b"][0], 1);
}

// Date-only means midnight UTC, seconds may be missing, an offset is subtracted (09:08 at +02:00
// is 07:08Z), and ".01" is 10 ms; 1714953600000 plus 7 h 8 min 9.010 s (25689010 ms) gives
// 1714979289010.
TEST(Tempo, DateIso) {
    EXPECT_EQ(isoDaMs(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(isoDaMs(1714979289010), ora);
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> casi = {
        {ora, 1714979289010},
        {"2024-05-06", 1714953600000},
        {"2024-05-06T07:08", 1714979280000},
        {"2024-05-06T09:08:09.01+02:00", 1714979289010},
        {"2024-02-29", 1709164800000},
        {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"06/05/2024", std::nullopt},
        {"2024-05-06T07:08:09Zx", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [testo, ms] : casi)
        EXPECT_EQ(msDaIso(testo), ms) << testo;
}

}  // namespace
}  // namespace tovrin
