/*
 * Checks lookup, placeholder replacement, plurals and language switching. The language is one
 * global setting, so each test sets it and the fixture restores Italian afterwards. Expected
 * English texts depend on rows of the built-in catalogue.
 */
#include "app/messages/messaggi.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

// Each test names its language: the choice is the whole program's.
class Messaggi : public ::testing::Test {
  protected:
    // Puts Italian back so a test that switched to English leaves no trace on later tests.
    void TearDown() override { impostaLingua("it"); }
};

// Each case sets its own language, then calls traduciCon directly with an explicit argument list.
TEST_F(Messaggi, Lookup) {
    using Argomenti = std::vector<std::optional<std::string>>;
    struct Caso {
        const char* lingua;
        const char* italiano;
        Argomenti argomenti;
        const char* atteso;
    };
    // Covers untranslated texts, empty argument lists, missing and nullopt arguments, an index too
    // large to read, one-pass replacement, braces that are plain text, and leading zeros ("{00}"
    // reads as argument 0).
    const Caso casi[] = {
        {"en", "Impostazioni", {}, "Settings"},
        {"it", "Impostazioni", {}, "Impostazioni"},
        {"en", "Testo che nessuno ha tradotto", {}, "Testo che nessuno ha tradotto"},
        {"en", "Testo {0} che nessuno ha tradotto", {"x"}, "Testo x che nessuno ha tradotto"},
        // Without arguments nothing is replaced, braces included.
        {"en", "Non riuscito: {0}", {}, "Failed: {0}"},
        {"it", "Non riuscito: {0}", {}, "Non riuscito: {0}"},
        {"en", "Non riuscito: {0}", {"disco pieno"}, "Failed: disco pieno"},
        // A placeholder with no argument, or an empty one, gives nothing.
        {"en", "Ancora debole ({0} bit): {1}", {"40"}, "Still weak (40 bits): "},
        {"it", "Ancora debole ({0} bit): {1}", {"40"}, "Ancora debole (40 bit): "},
        {"en",
         "Ancora debole ({0} bit): {1}",
         {std::nullopt, "usa più parole"},
         "Still weak ( bits): usa più parole"},
        {"it", "{99999999999999999999999}|{1}", {"a", "b"}, "|b"},
        // One pass: what an argument brings in is not replaced again.
        {"en", "Non riuscito: {0}", {"{1}", "mai"}, "Failed: {1}"},
        {"it", "{0}{1}", {"{1}", "{0}"}, "{1}{0}"},
        // Braces that are not a numbered placeholder are text.
        {"it", "{} {x} {-1} { 0} {0 {2", {"a"}, "{} {x} {-1} { 0} {0 {2"},
        {"it", "{{0}}", {"a"}, "{a}"},
        {"it", "{00}+{01}", {"a", "b"}, "a+b"},
    };
    for (const auto& c : casi) {
        impostaLingua(c.lingua);
        EXPECT_EQ(traduciCon(c.italiano, c.argomenti), c.atteso) << c.lingua << " " << c.italiano;
    }
}

// The variadic traduci accepts std::string, string literals, string_view, optionals of text or
// integers, and signed and unsigned integers. An empty optional prints as nothing.
TEST_F(Messaggi, ArgumentsOfEveryKind) {
    impostaLingua("en");
    const std::string testo = "disco";
    const std::optional<std::string> niente;
    const std::optional<int> numero = 40;
    EXPECT_EQ(traduci("Non riuscito: {0}", testo), "Failed: disco");
    EXPECT_EQ(traduci("Non riuscito: {0}", "rete"), "Failed: rete");
    EXPECT_EQ(traduci("Non riuscito: {0}", niente), "Failed: ");
    EXPECT_EQ(traduci("Ancora debole ({0} bit): {1}", numero, std::string_view("poco")),
              "Still weak (40 bits): poco");
    EXPECT_EQ(traduci("Robustezza stimata: {0} bit", -3), "Estimated strength: -3 bits");
    // The largest unsigned 64-bit value must print in full, not wrapped to a negative number.
    EXPECT_EQ(traduci("Robustezza stimata: {0} bit", 18446744073709551615ULL),
              "Estimated strength: 18446744073709551615 bits");
}

// Only n exactly 1 takes the singular: 0, 2 and -1 all take the plural.
TEST_F(Messaggi, Plurals) {
    struct Caso {
        const char* lingua;
        std::int64_t n;
        const char* atteso;
    };
    const Caso casi[] = {
        {"en", 0, "0 replicas to sync"},      {"en", 1, "1 replica to sync"},
        {"en", 2, "2 replicas to sync"},      {"en", -1, "-1 replicas to sync"},
        {"it", 0, "0 repliche da allineare"}, {"it", 1, "1 replica da allineare"},
        {"it", 2, "2 repliche da allineare"},
    };
    for (const auto& c : casi) {
        impostaLingua(c.lingua);
        EXPECT_EQ(plurale(c.n, "{0} replica da allineare", "{0} repliche da allineare"), c.atteso)
            << c.lingua << " " << c.n;
    }
    // A form the same in both numbers is one key.
    impostaLingua("en");
    // Both forms are the same key, so the English row can pluralise ("logins") where Italian does
    // not change.
    EXPECT_EQ(plurale(3, "Importare {0} login?", "Importare {0} login?"), "Import 3 logins?");
}

// Italian is the starting language. Each invalid name must throw and leave English in place; a
// case difference, a region suffix or a trailing space all count as invalid.
TEST_F(Messaggi, LanguageSwitch) {
    EXPECT_EQ(linguaAttuale(), "it");
    impostaLingua("en");
    EXPECT_EQ(linguaAttuale(), "en");
    EXPECT_EQ(traduci("Aiuto"), "Help");
    for (const char* sbagliata : {"", "EN", "en-GB", "fr", "it "}) {
        EXPECT_THROW(impostaLingua(sbagliata), std::invalid_argument) << sbagliata;
        EXPECT_EQ(linguaAttuale(), "en") << sbagliata;
    }
    impostaLingua("it");
    EXPECT_EQ(linguaAttuale(), "it");
    EXPECT_EQ(traduci("Aiuto"), "Aiuto");
}

}  // namespace
}  // namespace tovrin
