/*
 * Checks the completion helpers against small hand-built lists. It covers frequency ranking with
 * Italian tie order, the trimming and dropping of values, the three-pass completion order and its
 * cap, pre-selection, and favourite labels read from JSON.
 */
#include "core/logins/suggerimenti.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin {
namespace {

using Testi = std::vector<std::string>;

// One Testata per value, each with the same fixed timestamp and only the named attribute set.
std::vector<Testata> testateCon(std::string_view attributo, const Testi& valori) {
    std::vector<Testata> testate;
    for (const auto& v : valori) {
        Testata t = nuovaTestata("2024-01-01T00:00:00.000Z");
        t.attributo(attributo).v = v;
        testate.push_back(std::move(t));
    }
    return testate;
}

// The pointers point into testate, so that vector must outlive them and must not grow while they
// are used.
std::vector<const Testata*> puntatori(const std::vector<Testata>& testate) {
    std::vector<const Testata*> p;
    for (const auto& t : testate)
        p.push_back(&t);
    return p;
}

TEST(Suggerimenti, ParoleFrequenti) {
    const auto testate =
        testateCon("paroleChiave", {"banca casa", "casa zebra", "èlite casa", "Elica, banca"});
    // By count, then in Italian order: "èlite" sits next to "elica", not after "zebra".
    EXPECT_EQ(paroleFrequenti(puntatori(testate)),
              (Testi{"casa", "banca", "elica", "èlite", "zebra"}));
}

TEST(Suggerimenti, ValoriFrequenti) {
    const auto testate = testateCon(
        "organizzazione", {"Zeta", " ACME ", "ACME", "Banca\nseconda riga", "", "Ärzte", "acme"});
    // ACME counts twice, once from " ACME ". acme, Ärzte and Zeta tie at one and follow in Italian
    // order, while the empty and two-line values are gone.
    EXPECT_EQ(valoriFrequenti(puntatori(testate), "organizzazione"),
              (Testi{"ACME", "acme", "Ärzte", "Zeta"}));
}

TEST(Suggerimenti, Completamenti) {
    const Testi elenco = {"Abbanca", "home-banking", "Posta", "Banca Intesa",
                          "ban",     "Città",        "banca"};
    struct Caso {
        const char* digitato;
        std::size_t n;
        Testi attesi;
    };
    const std::vector<Caso> casi = {
        // Start first, then the start of a word, then anywhere; the typed text itself is skipped.
        {" ban ", 8, {"Banca Intesa", "banca", "home-banking", "Abbanca"}},
        {"ban", 2, {"Banca Intesa", "banca"}},
        {"citta", 8, {"Città"}},
        {"CITTÀ", 8, {"Città"}},
        {"", 3, {"Abbanca", "home-banking", "Posta"}},
        {"xyz", 8, {}},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(suggerimenti(elenco, c.digitato, c.n), c.attesi) << c.digitato;
    }
}

TEST(Suggerimenti, PrimoSuggerimento) {
    const Testi elenco = {"Abbanca", "home-banking", "Banca"};
    // Index 2 is in range, so it is returned as given. With no index, or with the out-of-range 3,
    // "Abbanca" has no word starting with "ban" but "home-banking" does, giving 1.
    EXPECT_EQ(primoSuggerimento(elenco, "ban", 2), 2);
    EXPECT_EQ(primoSuggerimento(elenco, "ban"), 1);
    EXPECT_EQ(primoSuggerimento(elenco, "ban", 3), 1);
    // "anca" only occurs inside words, and there is no substring pass here.
    EXPECT_EQ(primoSuggerimento(elenco, "anca"), -1);
    EXPECT_EQ(primoSuggerimento({}, "ban"), -1);
}

TEST(Suggerimenti, EtichettePreferite) {
    const nlohmann::ordered_json voci = {
        {"etichetta:pin", {{"t", "2024-01-01T00:00:00.000Z"}, {"preferita", true}}},
        {"etichetta:email", {{"t", "2024-01-01T00:00:00.000Z"}, {"preferita", true}}},
        {"etichetta:èsame", {{"t", "2024-01-01T00:00:00.000Z"}, {"preferita", true}}},
        {"etichetta:password", {{"t", "2024-01-01T00:00:00.000Z"}, {"preferita", false}}},
        {"altro:cvv", {{"t", "2024-01-01T00:00:00.000Z"}, {"preferita", true}}},
    };
    // "password" is not a favourite and "altro:cvv" lacks the prefix; the rest come out in Italian
    // order, with "èsame" between "email" and "pin".
    EXPECT_EQ(etichettePreferite(voci), (Testi{"email", "èsame", "pin"}));
}

}  // namespace
}  // namespace tovrin
