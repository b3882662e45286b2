/*
 * Checks the identifier helpers against fixed cases: the shape and randomness of shared logins,
 * round trips of private logins and their tails, the boundaries proprietarioRec enforces, deposit
 * logins that depend only on their inputs, and which maps are reserved to administrators.
 */
#include "core/bunch/identificativi.h"

#include <gtest/gtest.h>

#include "core/crypto/codifiche.h"

namespace tovrin {
namespace {

TEST(Identificativi, LoginRecords) {
    const std::string a = nuovoRec();
    EXPECT_EQ(a.size(), 16U);
    EXPECT_TRUE(b64Valido(a, 12));
    // Two draws of 12 random bytes are expected to differ.
    EXPECT_NE(a, nuovoRec());

    const std::string privato = recPrivato("u0123456789abcdef0123");
    EXPECT_TRUE(privato.starts_with("~p.u0123456789abcdef0123."));
    EXPECT_EQ(proprietarioRec(privato), "u0123456789abcdef0123");
    EXPECT_EQ(proprietarioRec(recPrivato("fondatore")), "fondatore");
    EXPECT_FALSE(nomeMappa(privato));
    // The tail of a generated private login is the last 16 characters of the whole identifier.
    EXPECT_EQ(codaRecPrivato(privato), privato.substr(privato.size() - 16));
    EXPECT_EQ(codaRecPrivato(recPrivato("fondatore", "MTA0Yzg2NzEwMDUy")), "MTA0Yzg2NzEwMDUy");
    // A shared login has no "~p." prefix, so it has no tail.
    EXPECT_EQ(codaRecPrivato("MTA0Yzg2NzEwMDUy"), "");

    struct Caso {
        std::string rec;
        std::optional<std::string> proprietario;
    };
    // A 40-character owner passes and 41 characters fail. An empty owner or tail, a second dot, a
    // '+' outside the alphabet, a map record and a shared login all give no owner.
    const Caso casi[] = {
        {"~p.fondatore.abc", "fondatore"},
        {"~p." + std::string(40, 'a') + ".x", std::string(40, 'a')},
        {"~p." + std::string(41, 'a') + ".x", std::nullopt},
        {"~p..abc", std::nullopt},
        {"~p.fondatore.", std::nullopt},
        {"~p.fondatore.a.b", std::nullopt},
        {"~p.fond+tore.abc", std::nullopt},
        {"~utenti", std::nullopt},
        {"abcdefghijklmnop", std::nullopt},
    };
    for (const auto& c : casi)
        EXPECT_EQ(proprietarioRec(c.rec), c.proprietario) << c.rec;
}

TEST(Identificativi, DepositRecordsAreTheSameOnEveryDevice) {
    // The same Bunch and code give the same login; changing only the code changes it.
    const std::string rec = recDeposito("AAECAwQFBgcICQoLDA0ODw", "banca.rossi");
    EXPECT_EQ(rec, recDeposito("AAECAwQFBgcICQoLDA0ODw", "banca.rossi"));
    EXPECT_NE(rec, recDeposito("AAECAwQFBgcICQoLDA0ODw", "banca.bianchi"));
    EXPECT_EQ(rec.size(), 16U);
    // base64url of the fingerprint's hex text, cut to 16 characters.
    EXPECT_EQ(rec, "MTA0Yzg2NzEwMDUy");
}

TEST(Identificativi, Maps) {
    EXPECT_EQ(recMappa(mappe::kUtenti), "~utenti");
    EXPECT_EQ(nomeMappa("~sorelle"), "sorelle");
    EXPECT_FALSE(nomeMappa("sorelle"));
    EXPECT_TRUE(mappaDegliAmministratori(mappe::kDepositi));
    EXPECT_TRUE(mappaDegliAmministratori(mappe::kGettoni));
    EXPECT_TRUE(mappaDegliAmministratori(mappe::kServizi));
    // Preferences and users are outside the administrators' set.
    EXPECT_FALSE(mappaDegliAmministratori(mappe::kPreferenze));
    EXPECT_FALSE(mappaDegliAmministratori(mappe::kUtenti));
}

}  // namespace
}  // namespace tovrin
