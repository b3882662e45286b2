/*
 * Tests the search language by parsing texts and comparing each term's description with the
 * expected one. It also checks how compiled expressions treat flags, how a runaway pattern is
 * stopped and reported, which warning lines a search produces in each interface language, which
 * words are highlighted, and which state aliases resolve to which state. Most cases are
 * parameterised, so each row is one input with its expected output. The warning test changes the
 * interface language and restores Italian before it ends.
 */
#include "app/ricerca/ricerca.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app/messages/messaggi.h"

namespace tovrin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Parses the text and turns each term into its description, keeping their order, so a case
// compares readable strings rather than Termine fields. For example, "banca mario" gives {"testo
// «banca»", "testo «mario»"}.
std::vector<std::string> descritti(std::string_view testo) {
    std::vector<std::string> d;
    for (const auto& t : analizzaRicerca(testo))
        d.push_back(descriviTermine(t));
    return d;
}

// One parsing case: the typed text and the descriptions its terms must produce, in order. An empty
// list means the text yields no terms at all.
struct CasoAnalisi {
    const char* testo;
    std::vector<std::string> termini;
};

class Analisi : public ::testing::TestWithParam<CasoAnalisi> {};

// ElementsAreArray checks both the number of terms and their order. The streamed text names the
// input that failed.
TEST_P(Analisi, GivesTheTermsInOrder) {
    EXPECT_THAT(descritti(GetParam().testo), ElementsAreArray(GetParam().termini))
        << GetParam().testo;
}

// The help dialog's examples, one by one.
INSTANTIATE_TEST_SUITE_P(
    EsempiDellAiuto, Analisi,
    ::testing::Values(
        CasoAnalisi{"banca mario", {"testo «banca»", "testo «mario»"}},
        CasoAnalisi{R"(/^\d{5}$/)", {R"(testo /^\d{5}$/)"}},
        CasoAnalisi{R"("home banking")", {"testo «home banking»"}},
        CasoAnalisi{"-test", {"-testo «test»"}},
        CasoAnalisi{"org:banca", {"campo organizzazione contiene «banca»"}},
        CasoAnalisi{R"(tipo:="carta di credito")", {"campo tipo uguale «carta di credito»"}},
        CasoAnalisi{R"(utente:*  utente:"")", {"campo utente pieno", "campo utente vuoto"}},
        CasoAnalisi{"etichetta:pin", {"campo etichetta contiene «pin»"}},
        CasoAnalisi{"parole:=banca", {"campo paroleChiave uguale «banca»"}},
        CasoAnalisi{"creato>2024  modificato<2025-06",
                    {"data creato > 2024", "data modificato < 2025-06"}},
        CasoAnalisi{"stato:obsoleto", {"campo stato contiene «obsoleto»"}}));

// Token shapes. The rows cover folding, aliases, dates, quotes, expressions and compile errors.
// For example, "org>banca mario" keeps only «mario", because a comparison on a field that is not a
// date drops the token. "creato>2024-6" is dropped because 2024-6 is none of YYYY, YYYY-MM or
// YYYY-MM-DD. An errore term loses its leading "-".
INSTANTIATE_TEST_SUITE_P(
    FormeDeiGettoni, Analisi,
    ::testing::Values(
        // Folding: accents and capitals, in values and in field names.
        CasoAnalisi{"Perché ÀNCORA", {"testo «perche»", "testo «ancora»"}},
        CasoAnalisi{"Entità:Acmé", {"campo entita contiene «acme»"}},
        CasoAnalisi{"-org:banca", {"-campo organizzazione contiene «banca»"}},
        // A comparison after a field that is not a date drops the token; after ":" it is text.
        CasoAnalisi{"org>banca mario", {"testo «mario»"}},
        CasoAnalisi{"org:>banca", {"campo organizzazione contiene «>banca»"}},
        CasoAnalisi{"org:=Banca", {"campo organizzazione uguale «banca»"}},
        CasoAnalisi{R"(org:"*")", {"campo organizzazione pieno"}},
        // English and Italian aliases.
        CasoAnalisi{
            "owner:ada subject:x type:y access:z docs:w mfa:sms",
            {"campo utente contiene «ada»", "campo entita contiene «x»", "campo tipo contiene «y»",
             "campo urlAccesso contiene «z»", "campo urlDocumentazione contiene «w»",
             "campo secondoLivello contiene «sms»"}},
        CasoAnalisi{"2fa:app tag:casa kw:a item:pin id:12 instructions:x notes:n",
                    {"campo secondoLivello contiene «app»", "campo paroleChiave contiene «casa»",
                     "campo paroleChiave contiene «a»", "campo etichetta contiene «pin»",
                     "campo codice contiene «12»", "campo istruzioni contiene «x»",
                     "campo note contiene «n»"}},
        CasoAnalisi{"STATUS:Obsolete e:=eliminati",
                    {"campo stato contiene «obsolete»", "campo stato uguale «eliminati»"}},
        // Dates: year, month or day, with every operator; anything else is a plain condition
        // or, with a comparison, dropped.
        CasoAnalisi{"creato:2024-06 created:=2024-06-01 variato>=2025-01-31 modified<=2025",
                    {"data creato : 2024-06", "data creato : 2024-06-01",
                     "data modificato >= 2025-01-31", "data modificato <= 2025"}},
        CasoAnalisi{"creato:ieri creato>2024-6 -modificato<2024",
                    {"campo creato contiene «ieri»", "-data modificato < 2024"}},
        // Unknown fields: the whole token, folded, as text.
        CasoAnalisi{"foo:Bar", {"testo «foo:bar»"}},
        CasoAnalisi{"http://Example.com/x", {"testo «http://example.com/x»"}},
        CasoAnalisi{R"(-foo:"A b")", {"-testo «foo:a b»"}}, CasoAnalisi{"foo>3", {"testo «foo>3»"}},
        // A field with nothing after it is a word.
        CasoAnalisi{"utente: ada", {"testo «utente:»", "testo «ada»"}},
        // Quotes: the closing one may be missing; an empty phrase is nothing.
        CasoAnalisi{R"(a "b  c)", {"testo «a»", "testo «b  c»"}},
        CasoAnalisi{R"(org:"Banca d'Italia)", {"campo organizzazione contiene «banca d'italia»"}},
        CasoAnalisi{R"("" x)", {"testo «x»"}}, CasoAnalisi{"  \t ", {}},
        CasoAnalisi{"-", {"testo «-»"}}, CasoAnalisi{"--x", {"-testo «-x»"}},
        // Expressions: on a field; on a date or state field, or an unknown one, the token is
        // text; a slash that never closes, or a literal glued to more text, is a word.
        CasoAnalisi{"org:/Ban+ca/", {"campo organizzazione regex /Ban+ca/"}},
        CasoAnalisi{"-etichetta:/^pin$/u", {"-campo etichetta regex /^pin$/u"}},
        CasoAnalisi{"creato:/2024/ -stato:/Obs/ foo:/x/",
                    {"testo «creato:/2024/»", "-testo «stato:/obs/»", "testo «foo:/x/»"}},
        CasoAnalisi{"/abc", {"testo «/abc»"}}, CasoAnalisi{"/a/b/", {"testo «/a/b/»"}},
        CasoAnalisi{"/a/B", {"testo «/a/b»"}},
        CasoAnalisi{R"(/a\/b c/i x)", {R"(testo /a\/b c/i)", "testo «x»"}},
        // Expressions that do not compile, never negated.
        CasoAnalisi{"/(/", {"errore /(/: U_REGEX_MISMATCHED_PAREN"}},
        CasoAnalisi{"-/[a/ b", {"errore /[a/: U_REGEX_MISSING_CLOSE_BRACKET", "testo «b»"}},
        CasoAnalisi{"org:/(/", {"errore /(/: U_REGEX_MISMATCHED_PAREN"}},
        CasoAnalisi{"/a/z /a/ii /a/v",
                    {"errore /a/z: U_REGEX_INVALID_FLAG", "errore /a/ii: U_REGEX_INVALID_FLAG",
                     "errore /a/v: U_REGEX_INVALID_FLAG"}},
        CasoAnalisi{R"(/\q/)", {R"(errore /\q/: U_REGEX_BAD_ESCAPE_SEQUENCE)"}}));

// One flag case: the expression source, its flags, the subject text, and whether trova must find a
// match.
struct CasoFlag {
    const char* sorgente;
    const char* flag;
    const char* testo;
    bool trova;
};

class Flag : public ::testing::TestWithParam<CasoFlag> {};

// compila answers a variant. std::get throws unless it holds the expression, so every source in
// these rows must compile.
TEST_P(Flag, FollowTheScriptsRules) {
    const auto& c = GetParam();
    auto re = std::get<std::shared_ptr<Espressione>>(Espressione::compila(c.sorgente, c.flag));
    EXPECT_EQ(re->trova(std::string_view(c.testo)), c.trova)
        << "/" << c.sorgente << "/" << c.flag << " on " << c.testo;
}

// For example, "abc" with no flags finds "xABCx", because no flags means "i" and the match may sit
// anywhere. "Abc" with only "u" is case sensitive, because any given flag replaces the implicit
// "i".
INSTANTIATE_TEST_SUITE_P(
    Espressioni, Flag,
    ::testing::Values(
        // No flags: "i". Any flag given replaces it, "g" and "y" included.
        CasoFlag{"abc", "", "xABCx", true}, CasoFlag{"Abc", "u", "abc", false},
        CasoFlag{"Abc", "u", "Abc", true}, CasoFlag{"abc", "g", "ABC", false},
        CasoFlag{"abc", "gy", "abc", true}, CasoFlag{"abc", "iu", "ABC", true},
        CasoFlag{"a.c", "s", "a\nc", true}, CasoFlag{"a.c", "", "a\nc", false},
        CasoFlag{"^b", "m", "a\nb", true}, CasoFlag{"^b", "", "a\nb", false},
        // Unicode throughout: a letter is a letter, an astral character one character.
        CasoFlag{R"(^\p{L}+$)", "", "Perché", true}, CasoFlag{"^.$", "", "😀", true},
        CasoFlag{"ÉTÉ", "", "été", true}));

// Two nested-quantifier patterns run on 32 letters followed by "!". The trailing "!" stops the
// anchored "$" from matching, so the engine tries many ways of splitting the letters. Each search
// must give up and answer false.
TEST(Espressione, APathologicalPatternStopsCountsAsNotMatchingAndIsReported) {
    auto termini = analizzaRicerca("/^(a+)+$/ -/^(b+)+$/");
    ASSERT_EQ(termini.size(), 2u);
    const std::string a(32, 'a');
    const std::string b(32, 'b');
    const auto inizio = std::chrono::steady_clock::now();
    EXPECT_FALSE(termini[0].re->trova(a + "!"));
    EXPECT_FALSE(termini[1].re->trova(b + "!"));
    // The two-second bound checks that both searches were stopped rather than left to explore
    // every split.
    EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::seconds(2));
    // Stopped, it stays false even where it would match, until the next run.
    EXPECT_TRUE(termini[0].re->interrotta());
    // A stopped expression answers false even for "aaa", which the pattern matches.
    EXPECT_FALSE(termini[0].re->trova(std::string_view("aaa")));
    // Both stopped patterns share one line, joined by " · ". The negated one is shown without its
    // "-".
    EXPECT_THAT(avvisiRicerca(termini),
                ElementsAre("Espressione troppo lenta o complessa (interrotta): /^(a+)+$/ · "
                            "/^(b+)+$/"));
    // nuovaCorsa clears the stop, so the same expression matches "aaa" again.
    termini[0].re->nuovaCorsa();
    EXPECT_TRUE(termini[0].re->trova(std::string_view("aaa")));
}

// The two errore terms share one warning line, with each literal followed by the engine's error.
// The valid word between them adds nothing.
TEST(Avvisi, InvalidExpressionsShareOneLineInTheInterfaceLanguage) {
    const auto termini = analizzaRicerca("/(/ banca /a/x");
    EXPECT_THAT(avvisiRicerca(termini),
                ElementsAre("Espressione non valida (ignorata): /(/: U_REGEX_MISMATCHED_PAREN · "
                            "/a/x: U_REGEX_INVALID_FLAG"));
    // Switching the language changes only the leading words. The literals and error names stay as
    // they are.
    impostaLingua("en");
    EXPECT_THAT(avvisiRicerca(termini),
                ElementsAre("Invalid expression (ignored): /(/: U_REGEX_MISMATCHED_PAREN · "
                            "/a/x: U_REGEX_INVALID_FLAG"));
    // Italian is restored, because the other tests' expected texts are Italian.
    impostaLingua("it");
    // Valid expressions and plain words give no lines at all, not an empty one.
    EXPECT_THAT(avvisiRicerca(analizzaRicerca("banca /x/")), IsEmpty());
}

// Only «banca», «acme» (folded from org:Acmé), «due parole» and «carta» (from an uguale condition)
// remain. The negated word, the stato condition, both expressions and utente:* (which has no text)
// are left out.
TEST(Evidenza, TakesPlainTextsNeverNegatedExpressionsOrStates) {
    const auto termini = analizzaRicerca(
        R"(Banca -test org:Acmé stato:attivo /x/ "due parole" utente:* etichetta:/p/ tipo:=carta)");
    EXPECT_THAT(paroleDaEvidenziare(termini), ElementsAre("banca", "acme", "due parole", "carta"));
}

// English and plural aliases map to the singular Italian state. "obs" is not completed to a state
// and stays as typed, and a state word stays itself.
TEST(Stati, AliasesMeanTheirState) {
    const std::pair<const char*, const char*> casi[] = {{"obsoleti", "obsoleto"},
                                                        {"obsolete", "obsoleto"},
                                                        {"attivi", "attivo"},
                                                        {"active", "attivo"},
                                                        {"conflitti", "conflitto"},
                                                        {"conflict", "conflitto"},
                                                        {"eliminati", "eliminato"},
                                                        {"deleted", "eliminato"},
                                                        {"depositati", "depositato"},
                                                        {"deposited", "depositato"},
                                                        {"obs", "obs"},
                                                        {"eliminato", "eliminato"}};
    for (const auto& [parola, stato] : casi)
        EXPECT_EQ(statoDaParola(parola), stato) << parola;
}

}  // namespace
}  // namespace tovrin
