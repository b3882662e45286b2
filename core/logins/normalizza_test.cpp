/*
 * Table tests that pin normalisation to the page's JavaScript behaviour: which characters count as
 * white space, the full lower-case mapping, NFC composition, code validity by Unicode category and
 * code-point count, codes derived from descriptions, the next numeric code, and splitting of
 * keywords.
 */
#include "core/logins/normalizza.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovrin {
namespace {

using Coppie = std::vector<std::pair<std::string, std::string>>;

TEST(Normalizza, Etichetta) {
    const Coppie casi = {
        {"  Codice   PIN  ", "codice pin"},
        {"a\tb\nc", "a b c"},
        // The page's white space: NBSP, the ideographic space and the BOM.
        {"\u00A0Nome\u3000Utente\uFEFF", "nome utente"},
        // NEL is not white space there.
        {"\u0085X", "\u0085x"},
        {"Cafe\u0301", "caf\u00E9"},
        {"ΟΔΟΣ ΣΑΣ", "οδος σας"},
        {"İstanbul", "i\u0307stanbul"},
        {"ǅ", "ǆ"},
        {"", ""},
    };
    for (const auto& [testo, atteso] : casi)
        EXPECT_EQ(normalizzaEtichetta(testo), atteso) << testo;
}

TEST(Normalizza, Codice) {
    // NBSP is white space too, so it becomes "-"; the decomposed accent is composed before
    // anything else.
    const Coppie casi = {
        {"Banca Intesa", "banca-intesa"},
        {"  Mio   Codice ", "mio-codice"},
        {"A\u00A0B", "a-b"},
        {"Cafe\u0301 1", "caf\u00E9-1"},
        {"ΟΔΟΣ", "οδος"},
    };
    for (const auto& [testo, atteso] : casi)
        EXPECT_EQ(normalizzaCodice(testo), atteso) << testo;
}

TEST(Normalizza, CodiceValido) {
    auto ripeti = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i)
            r += s;
        return r;
    };
    const std::vector<std::pair<std::string, bool>> casi = {
        {"1", true},
        {"1234567890", true},
        {"mario.rossi", true},
        {"banca-intesa", true},
        {"mario@posta", true},
        {"a_b+c", true},
        {"1a.", true},
        {ripeti("a", 80), true},
        {ripeti("a", 81), false},
        // The limit counts code points, not bytes.
        {ripeti("\u00E9", 80), true},
        {ripeti("\u00E9", 81), false},
        {".abc", false},
        {"-abc", false},
        {"", false},
        {"Abc", false},
        {"a b", false},
        {"a!", false},
        {"x\n", false},
        {"İ", false},
        // What "İ" becomes in lower case: the combining dot is not allowed.
        {"i\u0307", false},
        {"e\u0301", false},
        {"ǅ", false},  // title case
        {"ʰ", false},  // modifier letter
        {"ß", true},
        {"字", true},
        {"٣", true},  // Arabic-Indic digit
        {"Ⅻ", true},  // letter number
        {"½", true},
        {"\xFF", false},
    };
    for (const auto& [codice, valido] : casi)
        EXPECT_EQ(codiceValido(codice), valido) << codice;
}

TEST(Normalizza, CodiceDaTesto) {
    const Coppie casi = {
        {"Città di Prova", "citta-di-prova"},
        {"  Ötzi's Über-Konto!! ", "otzi-s-uber-konto"},
        {"Straße 12", "stra-e-12"},
        {"İ", "i"},
        {"", "login"},
        {"!!!", "login"},
        {"日本", "login"},
        {"ﬁ", "login"},
        // Cut at 60 characters, then no trailing "-".
        {std::string(59, 'a') + " bcd", std::string(59, 'a')},
    };
    for (const auto& [testo, atteso] : casi)
        EXPECT_EQ(codiceDaTesto(testo), atteso) << testo;
}

TEST(Normalizza, ProssimoCodice) {
    // "a9" is not all digits and "1234567890123456" has 16 digits, so 12 is the largest and 13
    // follows; signs, dots and spaces disqualify a code.
    const std::vector<std::pair<std::vector<std::string>, std::string>> casi = {
        {{"7", "12", "a9", "1234567890123456"}, "13"},
        {{}, "1"},
        {{"0"}, "1"},
        {{"007"}, "8"},
        {{"-5", "1.5", " 3", "3 "}, "1"},
        {{"999999999999999"}, "1000000000000000"},
    };
    for (const auto& [codici, atteso] : casi)
        EXPECT_EQ(prossimoCodice(codici), atteso);
}

TEST(Normalizza, DividiParole) {
    // Separators may repeat or mix; a text of separators only yields no words.
    const std::vector<std::pair<std::string, std::vector<std::string>>> casi = {
        {"Casa, LAVORO;banca  casa", {"casa", "lavoro", "banca"}},
        {"\u00A0a\u3000b\uFEFF", {"a", "b"}},
        {",,; ;", {}},
        {"ΣΑΣ", {"σας"}},
    };
    for (const auto& [testo, attese] : casi)
        EXPECT_EQ(dividiParole(testo), attese) << testo;
    // Repeated words are dropped after lower case, so "CASA" matches "Casa".
    EXPECT_EQ(paroleUnite(" Casa,lavoro ; CASA "), "casa lavoro");
}

}  // namespace
}  // namespace tovrin
