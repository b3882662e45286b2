/*
 * Checks the catalogue validation and the placeholder scanner. Each fault case is expected to
 * yield exactly one problem line that contains the given text. Sound texts must yield none.
 */
#include "app/messages/catalogo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tovrin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The catalogue built into the program must itself pass every check.
TEST(Catalogo, TheCatalogueBuiltInIsSound) {
    ASSERT_FALSE(testoCatalogo().empty());
    EXPECT_THAT(problemiCatalogo(testoCatalogo()), IsEmpty());
}

// ElementsAre with one matcher also asserts that no second fault is reported for the same text.
TEST(Catalogo, FaultsFound) {
    struct Caso {
        const char* testo;
        const char* problema;  // nullptr: none
    };
    const Caso casi[] = {
        {R"({"Apri «{0}»": "Open “{0}”", "{0} e {1}": "{0} and {1}"})", nullptr},
        {R"({})", nullptr},
        {R"({"Aiuto": "Help", "Aiuto": "Help"})", "chiave ripetuta: «Aiuto»"},
        {R"({"Aiuto": "Help", "Aiut\u006f": "Help"})", "chiave ripetuta: «Aiuto»"},
        {R"({"Riga\nriga": "Line"})", "chiave su più righe"},
        {R"({"Riga\rriga": "Line"})", "chiave su più righe"},
        {R"({"": "x"})", "chiave vuota"},
        {R"({"Aiuto": ""})", "testo inglese vuoto per «Aiuto»"},
        {R"({"Apri «{0}»": "Open «{0}»"})", "« » nel testo inglese di «Apri «{0}»»"},
        {R"({"Apri {0}": "Open {1}"})", "segnaposto diversi"},
        {R"({"Apri {0}": "Open"})", "segnaposto diversi"},
        {R"({"Apri": "Open {0}"})", "segnaposto diversi"},
        {R"({"{0} e {1}": "{1} and {0}"})", "segnaposto diversi"},
        {R"({"{0} e {0}": "{0}"})", "segnaposto diversi"},
        {R"({"{0}": "{00}"})", "segnaposto diversi"},
        {R"({"Aiuto": 3})", "il testo di «Aiuto» è un numero"},
        {R"({"Aiuto": null})", "il testo di «Aiuto» è null"},
        {R"({"Aiuto": ["Help"]})", "il testo di «Aiuto» è un array"},
        {R"({"Aiuto": {"en": "Help"}})", "il testo di «Aiuto» è un oggetto"},
        {R"(["Aiuto", "Help"])", "è un array, non un oggetto"},
        {R"("Aiuto")", "è una stringa, non un oggetto"},
        {R"({"Aiuto": "Help",})", "non è JSON"},
        {R"({"Aiuto": "Help"} {})", "non è JSON"},
        {"", "non è JSON"},
    };
    for (const auto& c : casi) {
        const auto problemi = problemiCatalogo(c.testo);
        if (c.problema == nullptr) {
            EXPECT_THAT(problemi, IsEmpty()) << c.testo;
        } else {
            EXPECT_THAT(problemi, ElementsAre(HasSubstr(c.problema))) << c.testo;
        }
    }
}

// Walks the scanner as the catalogue check does, resuming one past each "{". For each hit it
// checks that inizio and lunghezza cover exactly "{digits}". For "{{2}}" this finds only "2", and
// in "}{4}{" the stray braces are skipped.
TEST(Catalogo, Placeholders) {
    struct Caso {
        const char* testo;
        std::vector<std::string> cifre;
    };
    const Caso casi[] = {
        {"nessuno", {}},   {"{0}", {"0"}},         {"a {1} b {0}", {"1", "0"}},
        {"{{2}}", {"2"}},  {"{} {x} {-1} {3", {}}, {"{12}{007}", {"12", "007"}},
        {"{ 1}{1 }{", {}}, {"}{4}{", {"4"}},
    };
    for (const auto& c : casi) {
        std::vector<std::string> trovate;
        const std::string_view testo = c.testo;
        for (auto s = prossimoSegnaposto(testo); s; s = prossimoSegnaposto(testo, s->inizio + 1)) {
            EXPECT_EQ(testo.substr(s->inizio, s->lunghezza), "{" + std::string(s->cifre) + "}");
            trovate.emplace_back(s->cifre);
        }
        EXPECT_EQ(trovate, c.cifre) << c.testo;
    }
}

}  // namespace
}  // namespace tovrin
