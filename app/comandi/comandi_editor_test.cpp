/*
 * Tests the editor commands through the command registry on a Bunch named "Casa", opened in SetUp.
 * The language is set to Italian in the constructor, so the translated lines can be compared with
 * literal Italian text. `modulo` builds the form the page would send. `salva` sends the values as
 * one dumped JSON text, the way the secret argument arrives.
 */
#include "app/comandi/comandi_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "app/comandi/prova_servizi.h"
#include "core/bunch/cassaforte.h"
#include "replication/sync/gestore.h"

namespace tovrin {
namespace {

using json = nlohmann::json;

class Editor : public test::ConServizi {
  protected:
    Editor() { impostaLingua("it"); }
    void SetUp() override { creaAperto("Casa"); }

    // The form has eleven attributes with the description first, and `obsoleto` is null, so the
    // login is never marked obsolete. `rimessi` is left out, and salva_login defaults it to empty.
    static json modulo(const std::string& codice, const std::string& descrizione, json nuovi,
                       json obsoleti = json::array()) {
        json attributi = json::array();
        for (int i = 0; i < 11; ++i)
            attributi.push_back(i == 0 ? descrizione : "");
        return {{"codice", codice},
                {"attributi", attributi},
                {"obsoleto", nullptr},
                {"nuovi", std::move(nuovi)},
                {"obsoleti", std::move(obsoleti)}};
    }
    std::string salva(const json& rec, const json& m, const json& valori) {
        // The values are dumped to text because salva_login takes them as a single secret string.
        return chiama("salva_login", {{"rec", rec}, {"modulo", m}, {"valori", valori.dump()}});
    }
    // The body is read straight from the open Bunch and the optional is dereferenced unchecked, so
    // this is only for recs that have been saved.
    Corpo corpo(const std::string& rec) { return *gestore.aperta()->corpo(rec); }
};

TEST_F(Editor, TheCodeLineSaysWhatTheSaveWillDo) {
    // "banca" is saved first, so the cases below can see its code as taken, and as free only for
    // its own rec.
    const std::string banca =
        salva(nullptr, modulo("banca", "Banca", json::array()), json::array());
    const struct {
        std::string digitato;
        json rec;
        std::string riga;
        bool valido;
    } casi[] = {
        {"", nullptr,
         "Serve un codice: lo usano i depositi e le importazioni per ritrovare il login.", false},
        {"a!b", nullptr, "Solo lettere minuscole, cifre e . _ - @ + (al massimo 80).", false},
        {"banca", nullptr, "Esiste già un login con il codice «banca».", false},
        {"banca", banca, "Libero.", true},
        {"Due Parole", nullptr, "Sarà salvato come «due-parole».", true},
    };
    for (const auto& c : casi) {
        const json r = chiama("controlla_codice", {{"codice", c.digitato}, {"rec", c.rec}});
        EXPECT_EQ(r["riga"], c.riga) << c.digitato;
        EXPECT_EQ(r["valido"], c.valido) << c.digitato;
    }
    // With only the non-numeric "banca" saved, the next code is "1". After "41" it is "42".
    EXPECT_EQ(chiama("prossimo_codice"), "1");
    salva(nullptr, modulo("41", "Quaranta", json::array()), json::array());
    EXPECT_EQ(chiama("prossimo_codice"), "42");
    EXPECT_EQ(chiama("sembra_segreto", {{"etichetta", " Chiave  SSH server"}}),
              (json{{"etichetta", "chiave ssh server"}, {"segreta", true}}));
    EXPECT_FALSE(chiama("sembra_segreto", {{"etichetta", "zip"}})["segreta"]);
}

TEST_F(Editor, ANewLoginAndAnEditKeepEverySavedItem) {
    const json nuovi = {{{"etichetta", "username"}, {"segreto", false}},
                        {{"etichetta", "password"}, {"segreto", true}},
                        {{"etichetta", "vuoto"}, {"segreto", false}},
                        {{"etichetta", " "}, {"segreto", false}, {"nota", "solo una nota"}}};
    const std::string rec =
        salva(nullptr, modulo("banca", "Banca", nuovi), json{"mario", "s3gr3t0!", "", ""});
    Corpo c = corpo(rec);
    // The third value is "" with no note, so that item is dropped. The fourth is kept for its note
    // and gets the default label.
    ASSERT_EQ(c.elementi.size(), 3u) << "an empty new item without a note is dropped";
    EXPECT_EQ(c.elementi[0].valore.testo(), "mario");
    EXPECT_TRUE(c.elementi[1].segreto);
    EXPECT_EQ(c.elementi[1].valore.testo(), "s3gr3t0!");
    EXPECT_EQ(c.elementi[2].etichetta, "senza etichetta");
    const std::string idPassword = c.elementi[1].id;

    // Replacing the password: the saved one goes obsolete, its value never sent back.
    salva(rec,
          modulo("banca", "Banca", json{{{"etichetta", "password"}, {"segreto", true}}},
                 json{{{"id", idPassword}, {"dal", nullptr}}}),
          json{"nuova!"});
    // After the replacement there are four items: the new password has been added, and the old one
    // is still there.
    c = corpo(rec);
    ASSERT_EQ(c.elementi.size(), 4u);
    // The new one ahead of the obsolete one it replaces.
    EXPECT_EQ(c.elementi[1].valore.testo(), "nuova!");
    EXPECT_TRUE(c.elementi[1].inUso());
    const auto vecchia = std::find_if(c.elementi.begin(), c.elementi.end(),
                                      [&](const Elemento& e) { return e.id == idPassword; });
    ASSERT_NE(vecchia, c.elementi.end());
    EXPECT_FALSE(vecchia->inUso());
    EXPECT_EQ(vecchia->valore.testo(), "s3gr3t0!");

    // The old password back in use: a copy of it, the one in use now obsolete.
    json conRimessa = modulo("banca", "Banca", json::array());
    // `rimessi` is set by hand because modulo() does not build it.
    conRimessa["rimessi"] = json{idPassword};
    salva(rec, conRimessa, json::array());
    c = corpo(rec);
    // Putting the password back adds a copy and removes nothing, so the count goes from four to
    // five.
    ASSERT_EQ(c.elementi.size(), 5u);
    const auto inUso = std::count_if(c.elementi.begin(), c.elementi.end(), [](const Elemento& e) {
        return e.inUso() && e.etichetta == "password";
    });
    EXPECT_EQ(inUso, 1);
    const auto rimessa = std::find_if(c.elementi.begin(), c.elementi.end(), [](const Elemento& e) {
        return e.inUso() && e.etichetta == "password";
    });
    EXPECT_EQ(rimessa->valore.testo(), "s3gr3t0!");
    EXPECT_NE(rimessa->id, idPassword);

    // "[]" gives no values for four new items, so leggiValori throws and the command fails.
    const Esito storto = test::aspetta(comandi.chiama(
        "salva_login",
        {{"rec", rec}, {"modulo", modulo("banca", "Banca", nuovi)}, {"valori", "[]"}}));
    EXPECT_FALSE(storto.riuscito()) << "values that do not match the items";
    // A new login with an empty description is expected to fail.
    const Esito senzaDescrizione = test::aspetta(comandi.chiama(
        "salva_login",
        {{"rec", nullptr}, {"modulo", modulo("x", "", json::array())}, {"valori", "[]"}}));
    EXPECT_FALSE(senzaDescrizione.riuscito());
}

TEST_F(Editor, SuggestionsFavouritesAndTheDice) {
    const json nuovi = {{{"etichetta", "pin"}, {"segreto", true}},
                        {{"etichetta", "zeta"}, {"segreto", false}}};
    // "pin" appears in two logins and "zeta" in one, which fixes their order in the suggestions.
    salva(nullptr, modulo("a", "A", nuovi), json{"1234", "z"});
    salva(nullptr, modulo("b", "B", json{{{"etichetta", "pin"}, {"segreto", true}}}), json{"9"});
    json s = chiama("suggerimenti_editor");
    // In use first by frequency, then the usual ones never used, in Italian order.
    ASSERT_GE(s["etichette"].size(), 4u);
    EXPECT_EQ(s["etichette"][0], "pin");
    EXPECT_EQ(s["etichette"][1], "zeta");
    // "codice utente" is the first of the unused usual labels in Italian order.
    EXPECT_EQ(s["etichette"][2], "codice utente");
    EXPECT_EQ(std::count(s["etichette"].begin(), s["etichette"].end(), "pin"), 1);
    EXPECT_EQ(s["preferite"], json::array());

    // The label is normalised before it is stored, and the answer is the full list of favourites.
    EXPECT_EQ(
        chiama("preferenza_etichetta", {{"etichetta", "  Numero   Carta "}, {"preferita", true}}),
        json{"numero carta"});
    chiama("preferenza_etichetta", {{"etichetta", "email"}, {"preferita", true}});
    // Both favourites come back in the order "email", "numero carta".
    EXPECT_EQ(chiama("suggerimenti_editor")["preferite"], (json{"email", "numero carta"}));
    EXPECT_EQ(chiama("preferenza_etichetta", {{"etichetta", "email"}, {"preferita", false}}),
              json{"numero carta"});

    const json g =
        chiama("genera_password", {{"opzioni", {{"lunghezza", 12}, {"simboli", false}}}});
    const std::string password = g["password"];
    // Without symbols, the generated password is letters and digits only.
    EXPECT_EQ(password.size(), 12u);
    EXPECT_TRUE(std::all_of(password.begin(), password.end(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    EXPECT_GT(g["bit"].get<double>(), 40);
    // A length of 500 is clamped to 64, and with no options the default length of 20 applies.
    EXPECT_EQ(chiama("genera_password", {{"opzioni", {{"lunghezza", 500}}}})["password"]
                  .get<std::string>()
                  .size(),
              64u);
    EXPECT_EQ(chiama("genera_password")["password"].get<std::string>().size(), 20u);
}

TEST_F(Editor, ASeedBeingTypedShowsItsCodeOnlyWhenItIsOne) {
    // A 15-character seed and an otpauth link with `digits=9` must give no code. Valid seeds give
    // a six-digit code with seconds remaining.
    const struct {
        const char* etichetta;
        const char* valore;
        bool seme;
    } casi[] = {
        {"totp", "GEZDGNBVGY3TQOJQ", true},
        {"totp", "GEZDGNBVGY3TQOJ", false},
        {"note", "GEZDGNBVGY3TQOJQ", false},
        {"qualunque", "otpauth://totp/Banca:mario?secret=GEZDGNBVGY3TQOJQ&issuer=Banca", true},
        {"qualunque", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQ&digits=9", false},
    };
    for (const auto& c : casi) {
        const json r =
            chiama("codice_totp_digitato", {{"etichetta", c.etichetta}, {"valore", c.valore}});
        EXPECT_EQ(!r.is_null(), c.seme) << c.etichetta << " " << c.valore;
        if (r.is_null()) continue;
        EXPECT_EQ(r["codice"].get<std::string>().size(), 6u);
        EXPECT_GT(r["secondi"], 0);
    }
    // The issuer and account from the link are joined in `chi`.
    EXPECT_EQ(chiama("codice_totp_digitato",
                     {{"etichetta", "x"},
                      {"valore",
                       "otpauth://totp/Banca:mario?secret=GEZDGNBVGY3TQOJQ&issuer=Banca"}})["chi"],
              "Banca · mario");
}

}  // namespace
}  // namespace tovrin
