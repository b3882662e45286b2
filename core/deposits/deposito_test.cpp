/*
 * Exercises the deposit path end to end. normalizzaDeposito must reject malformed or foreign
 * records and rebuild each entry field by field. Key files are created, read back under their
 * fingerprint name, and opened with the Bunch key. Records are sealed to a public key and opened
 * by trying each pair in turn, and drop codes are parsed against this Bunch. Every input is built
 * from kBunch and kOra, so the Bunch checks and the default creation time are predictable.
 */
#include <gtest/gtest.h>

#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "core/deposits/chiave_deposito.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

// The other-Bunch cases use an id of the same length made of a different letter.
constexpr std::string_view kBunch = "AAAAAAAAAAAAAAAAAAAAAA";
// Passed as `ora`, it becomes the creation time of any record that carries none.
constexpr std::string_view kOra = "2025-03-01T10:00:00.000Z";

// Smallest record that passes the header checks; `da` is blank, so normalization falls back to
// "sconosciuto".
Json record(Json login) {
    return {{"formato", "tovrin-deposito/1"},
            {"cassaforte", kBunch},
            {"da", "  "},
            {"login", std::move(login)}};
}

// Returns the message normalizzaDeposito raises for r, or an empty string when r is accepted, so
// each case is a single EXPECT_EQ.
std::string errore(const Json& r) {
    try {
        normalizzaDeposito(r, kBunch, kOra);
    } catch (const ErroreDeposito& e) {
        return e.what();
    }
    return "";
}

TEST(Deposito, RefusesWhatIsNotADepositForThisBunch) {
    Json altroBunch = record(Json::array());
    altroBunch["cassaforte"] = "BBBBBBBBBBBBBBBBBBBBBB";
    Json senzaLogin = record(Json::array());
    senzaLogin.erase("login");
    // Checks run in the order format, Bunch, login list, then each entry. Entries count from 1, so
    // the array-valued code in the second entry reports "Voce 2". A code of 1.5 is refused because
    // it is not whole.
    const std::vector<std::pair<Json, std::string>> casi = {
        {Json::array(), "Non è un deposito tovrin."},
        {altroBunch, "Il deposito è per un altro Bunch."},
        {senzaLogin, "Deposito senza login."},
        {record({{{"se", "aggiungi"}, {"codice", " "}}}),
         "Voce 1: per aggiungere elementi serve il codice del login."},
        {record({{{"codice", "a"}}, {{"codice", Json::array()}}}), "Voce 2: codice non valido."},
        {record({{{"codice", 1.5}}}), "Voce 1: codice non valido."},
    };
    for (const auto& [r, atteso] : casi)
        EXPECT_EQ(errore(r), atteso) << r.dump();
}

TEST(Deposito, RebuildsEachEntryFromTheFieldsItMayCarry) {
    // Entry 1 covers conversions: integer code 42, an unknown attribute, a non-string attribute, a
    // string among the elementi, "ieri" as a date and a boolean creato. Entry 2 has no code at
    // all.
    const Json r = record({{{"codice", 42},
                            {"se", "crea"},
                            {"attr", {{"descrizione", "Banca"}, {"ignoto", "x"}, {"note", 3}}},
                            {"elementi",
                             {{{"etichetta", "pin"},
                               {"valore", "0042"},
                               {"modo", "mnemonico"},
                               {"segreto", true},
                               {"obsoletoDal", "ieri"},
                               {"inserito", "2024-01-02"}},
                              "non un elemento"}},
                            {"creato", true},
                            {"modificato", "2024-05-06T07:08:09Z"},
                            {"obsoleto", "2024-06-01"}},
                           {{"elementi", Json::array()}, {"obsoleto", true}}});
    const RecordDeposito d = normalizzaDeposito(r, kBunch, kOra);
    EXPECT_EQ(d.da, "sconosciuto");
    EXPECT_EQ(d.creato, kOra);
    ASSERT_EQ(d.login.size(), 2u);
    const Voce& v = d.login[0];
    EXPECT_EQ(v.codice, "42");
    EXPECT_FALSE(v.provvisorio);
    EXPECT_EQ(v.se, Voce::Se::crea);
    EXPECT_EQ(v.attr[0], "Banca");
    // Attributes that got no string value in the entry stay empty.
    EXPECT_EQ(v.attr[10], "");
    ASSERT_EQ(v.elementi.size(), 1u);
    EXPECT_EQ(v.elementi[0].valore.testo(), "0042");
    EXPECT_EQ(v.elementi[0].modo, "mnemonico");
    EXPECT_EQ(v.elementi[0].segreto, true);
    // "ieri" does not read as a date, so it is dropped rather than kept as text.
    EXPECT_FALSE(v.elementi[0].obsoletoDal);
    EXPECT_EQ(v.elementi[0].inserito, "2024-01-02");
    // A boolean creato is neither a date nor text, so the entry has none.
    EXPECT_FALSE(v.creato);
    EXPECT_EQ(v.modificato, "2024-05-06T07:08:09Z");
    EXPECT_EQ(std::get<std::string>(v.obsoleto), "2024-06-01");
    // Without a code, the code is settled when the deposit is applied.
    EXPECT_TRUE(d.login[1].provvisorio);
    EXPECT_EQ(d.login[1].se, Voce::Se::creaOAggiungi);
    EXPECT_TRUE(std::get<bool>(d.login[1].obsoleto));
}

// A key file is accepted only under its fingerprint name and opens only with the same Bunch key
// and id. A sealed deposit opens with the matching pair wherever that pair sits in the list.
TEST(Deposito, OpensWithTheBunchKeyItWasSealedToOnly) {
    const BufferSicuro chiave = BufferSicuro::casuale(32);
    const std::string legame = "tovrin/1|dep|" + std::string(kBunch);
    const ChiaveDepositoNuova nuova = creaChiaveDeposito(kBunch, chiave, legame);
    const auto file = leggiChiaveDeposito(nuova.nome, nuova.byte);
    ASSERT_TRUE(file);
    // A name that is not the fingerprint of the bytes (its first digit changed).
    const std::string altro = (nuova.nome[0] == '0' ? "1" : "0") + nuova.nome.substr(1);
    EXPECT_FALSE(leggiChiaveDeposito(altro, nuova.byte));
    const auto coppia = apriChiaveDeposito(*file, kBunch, chiave, legame);
    ASSERT_TRUE(coppia);
    EXPECT_FALSE(apriChiaveDeposito(*file, kBunch, BufferSicuro::casuale(32), legame));
    EXPECT_FALSE(apriChiaveDeposito(*file, "BBBBBBBBBBBBBBBBBBBBBB", chiave, legame));

    RecordDeposito r = normalizzaDeposito(
        record({{{"codice", "7"},
                 {"elementi", {{{"etichetta", "password"}, {"valore", "s3gr\"eta"}}}}}}),
        kBunch, kOra);
    r.da = "Anna";
    const Byte sigillato = sigillaDeposito(file->pubblica, r);
    std::vector<CoppiaChiavi> coppie;
    coppie.push_back(coppiaBox());  // a stranger's key first: skipped
    // The private half is copied, so the pair from apriChiaveDeposito stays usable for the checks
    // below.
    coppie.push_back(CoppiaChiavi{coppia->pubblica, coppia->privata.copia()});
    const RecordDeposito aperto = apriDeposito(coppie, sigillato, kBunch, kOra);
    EXPECT_EQ(aperto.da, "Anna");
    ASSERT_EQ(aperto.login.size(), 1u);
    EXPECT_EQ(aperto.login[0].elementi[0].valore.testo(), "s3gr\"eta");

    // Only the stranger's pair is left, so no pair opens the deposit.
    coppie.erase(coppie.begin() + 1);
    EXPECT_THROW(apriDeposito(coppie, sigillato, kBunch, kOra), ErroreDeposito);
    std::vector<CoppiaChiavi> sue;
    sue.push_back(CoppiaChiavi{coppia->pubblica, coppia->privata.copia()});
    try {
        // The right pair decrypts it, but the record inside names kBunch, so normalization rejects
        // it with the other-Bunch message.
        apriDeposito(sue, sigillato, "BBBBBBBBBBBBBBBBBBBBBB", kOra);
        ADD_FAILURE();
    } catch (const ErroreDeposito& e) {
        EXPECT_STREQ(e.what(), "Il deposito è per un altro Bunch.");
    }
}

TEST(Deposito, DropCodeMustNameThisBunch) {
    const std::string chiave(43, 'k');
    // Spaces before the code and the trailing newline are dropped; the key part comes back exactly
    // as written.
    EXPECT_EQ(
        chiaveDaCodiceBuca("  tovrin-buca/1:" + std::string(kBunch) + ":" + chiave + "\n", kBunch),
        chiave);
    // A key one character short fails the format check, while a well-formed code for another Bunch
    // gets its own message.
    const std::vector<std::pair<std::string, std::string>> casi = {
        {"tovrin-buca/1:" + std::string(kBunch) + ":" + chiave.substr(1),
         "Codice di deposito non valido (atteso «tovrin-buca/1:…»)."},
        {"tovrin-buca/1:BBBBBBBBBBBBBBBBBBBBBB:" + chiave,
         "Il codice di deposito è di un altro Bunch."},
    };
    for (const auto& [codice, atteso] : casi) {
        try {
            chiaveDaCodiceBuca(codice, kBunch);
            ADD_FAILURE() << codice;
        } catch (const ErroreDeposito& e) {
            EXPECT_EQ(e.what(), atteso);
        }
    }
}

}  // namespace
}  // namespace tovrin
