#include <gtest/gtest.h>

#include <regex>

#include "core/bunch/blocco_recupero.h"
#include "core/bunch/codice_recupero.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"
#include "testing/errore_di.h"

namespace tovrin {
namespace {

constexpr std::string_view kBunch = "AAECAwQFBgcICQoLDA0ODw";
// 32 characters of the alphabet and the check group of them, as computed by hand.
constexpr std::string_view kCodice = "0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ-NNT1";

TEST(CodiceRecupero, ANewCodeIsNineGroupsOfFourThatCheck) {
    const BufferSicuro a = nuovoCodiceRecupero();
    const BufferSicuro b = nuovoCodiceRecupero();
    static const std::regex forma("^([0-9A-HJKMNP-TV-Z]{4}-){8}[0-9A-HJKMNP-TV-Z]{4}$");
    EXPECT_TRUE(std::regex_match(std::string(a.testo()), forma)) << a.testo();
    EXPECT_TRUE(codiceRecuperoValido(a.testo()));
    EXPECT_NE(a.testo(), b.testo());
    EXPECT_EQ(gruppoControllo("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), "NNT1");
}

TEST(CodiceRecupero, WhatAPersonTypesIsReadAsTheCode) {
    struct Caso {
        std::string scritto;
        bool valido;
    };
    const Caso casi[] = {
        {std::string(kCodice), true},
        {"0123 4567 89ab cdef ghjk mnpq rstv wxyz nnt1", true},
        // O, I, L and U copied by hand for 0, 1, 1 and V; dots, underscores, NBSP, tabs.
        {"O123.4567_89AB\u00A0CDEF\tGHJK-MNPQ-RSTu-WXYZ-NNTl", true},
        {"O123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ-NNTi", true},
        {"0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ-NNT2", false},    // the check group
        {"1123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ-NNT1", false},    // one character off
        {"0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ", false},         // no check group
        {"0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ-NNT1-0", false},  // one too many
        {"0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYè-NNT1", false},
        {"", false},
    };
    for (const Caso& c : casi)
        EXPECT_EQ(codiceRecuperoValido(c.scritto), c.valido) << c.scritto;
    EXPECT_EQ(formattaCodice("0123456789abcdefghjkmnpqrstvwxyznnt1").testo(), kCodice);
    EXPECT_EQ(normalizzaCodiceRecupero(" o1-iL u ").testo(), "0111V");
}

struct BloccoDiRecupero : ::testing::Test {
    const BufferSicuro kek = BufferSicuro::casuale(32);
    const std::string utente = "u0123456789abcdef0123";
};

TEST_F(BloccoDiRecupero, TheCodeOpensTheBlockInAnyWrittenForm) {
    const BloccoRecuperoNuovo fatto =
        creaBloccoRecupero(kBunch, kek, kCodice, "2026-12-14T10:00:00.000Z", kKdfMinimo);
    EXPECT_TRUE(fatto.file.nome.starts_with("rec/"));
    const auto letto = leggiBloccoRecupero(fatto.file.nome, fatto.file.dati, kBunch);
    ASSERT_TRUE(letto);
    EXPECT_EQ(letto->numero, "NNT1");
    EXPECT_EQ(letto->titolare(), "fondatore");
    EXPECT_EQ(letto->kdf, kKdfMinimo);
    const auto aperta = apriBloccoRecupero(*letto, "0123456789abcdefghjkmnpqrstvwxyzNNT1");
    ASSERT_TRUE(aperta);
    EXPECT_EQ(aperta->testo(), kek.testo());
    // Another code with the same number does not open it.
    EXPECT_FALSE(
        apriBloccoRecupero(*letto, formattaCodice("1123456789ABCDEFGHJKMNPQRSTVWXYZNNT1").testo()));
    EXPECT_FALSE(apriBloccoRecupero(*letto, nuovoCodiceRecupero().testo()));
    // Nothing of the code or the key is in the file.
    const std::string testo(fatto.file.dati.begin(), fatto.file.dati.end());
    EXPECT_EQ(testo.find("0123456789"), std::string::npos);
    EXPECT_EQ(testo.find(aBase64Url(kek)), std::string::npos);
}

TEST_F(BloccoDiRecupero, AnInvitedUsersBlockIsBoundToTheirId) {
    const BloccoRecuperoNuovo fatto =
        creaBloccoRecupero(kBunch, kek, kCodice, "2026-12-14T10:00:00.000Z", kKdfMinimo, utente);
    auto letto = leggiBloccoRecupero(fatto.file.nome, fatto.file.dati, kBunch);
    ASSERT_TRUE(letto);
    EXPECT_EQ(letto->titolare(), utente);
    ASSERT_TRUE(apriBloccoRecupero(*letto, kCodice));
    // The same block claimed for someone else, or for the founder, opens for nobody.
    letto->utente = "u99999999999999999999";
    EXPECT_FALSE(apriBloccoRecupero(*letto, kCodice));
    letto->utente.reset();
    EXPECT_FALSE(apriBloccoRecupero(*letto, kCodice));

    EXPECT_EQ(test::erroreDi(
                  [&] { creaBloccoRecupero(kBunch, kek, kCodice, "x", kKdfMinimo, "fondatore"); }),
              "ErroreCassaforte: Id utente non valido.");
    EXPECT_EQ(
        test::erroreDi([&] { creaBloccoRecupero(kBunch, kek, "0123-NNT1", "x", kKdfMinimo); }),
        "ErroreCassaforte: Codice di recupero non valido.");
    // A block readers would pass over is never made, so its sheet is never printed.
    for (const ParametriKdf p : {ParametriKdf{9, 8192}, ParametriKdf{1, 2147483648LL}}) {
        EXPECT_EQ(test::erroreDi([&] { creaBloccoRecupero(kBunch, kek, kCodice, "x", p); }),
                  "ErroreCassaforte: Parametri della chiave di recupero non accettabili.");
    }
}

TEST_F(BloccoDiRecupero, OnlyAWellFormedBlockOfThisBunchIsRead) {
    const BloccoRecuperoNuovo fatto =
        creaBloccoRecupero(kBunch, kek, kCodice, "2026-12-14T10:00:00.000Z", kKdfMinimo);
    const nlohmann::ordered_json buono = nlohmann::ordered_json::parse(fatto.file.dati);
    // Each case rewrites one field; the file is renamed after its new fingerprint.
    const std::vector<std::pair<std::string, std::function<void(nlohmann::ordered_json&)>>> casi = {
        {"formato", [](auto& j) { j["formato"] = "tovrin-recupero/2"; }},
        {"bunch", [](auto& j) { j["bunch"] = "altro"; }},
        {"avvolta", [](auto& j) { j["avvolta"] = 3; }},
        {"ops 0", [](auto& j) { j["kdf"]["ops"] = 0; }},
        {"ops 9", [](auto& j) { j["kdf"]["ops"] = 9; }},
        {"mem", [](auto& j) { j["kdf"]["mem"] = 4096; }},
        {"mem 2 GiB", [](auto& j) { j["kdf"]["mem"] = 2147483648LL; }},
        {"sale", [](auto& j) { j["kdf"]["sale"] = "?"; }},
        {"utente", [](auto& j) { j["utente"] = "fondatore"; }},
    };
    for (const auto& [nome, cambia] : casi) {
        nlohmann::ordered_json j = buono;
        cambia(j);
        const Byte dati = fileCanonico(j);
        EXPECT_FALSE(leggiBloccoRecupero(improntaDi(dati) + ".json", dati, kBunch)) << nome;
    }
    // A name that is not the bytes' fingerprint.
    EXPECT_FALSE(leggiBloccoRecupero(std::string(32, 'a') + ".json", fatto.file.dati, kBunch));
    EXPECT_FALSE(leggiBloccoRecupero(fatto.file.nome, testoInByte("{"), kBunch));
}

}  // namespace
}  // namespace tovrin
