/*
 * Tests the settings object: its defaults, loading stored text over them, choosing the system
 * language, checked single and grouped writes, refusal messages, a save-and-load round trip
 * through the registry store, and a save that fails. Loading cases compare both the object and its
 * dumped text, so key order is checked as well as values.
 */
#include "app/settings/impostazioni.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/crypto/errore.h"
#include "replication/registry/archivio_registro.h"
#include "replication/registry/prova_registro.h"

namespace tovrin {
namespace {

using Json = Impostazioni::Json;

// The settings table, key by key, with Italian as the system's language.
const Json kPredefinite = Json::parse(R"({"tema":"auto","lingua":"it","bloccoMinuti":10,
    "appuntiSecondi":30,"riservata":false,"sincroniaMinuti":5,"violazioni":false,
    "biometria":false})");

// Any language other than "it", including an empty one, gives "en".
TEST(Impostazioni, DefaultsAreTheTable) {
    EXPECT_EQ(Impostazioni("it").oggetto(), kPredefinite);
    Json inglese = kPredefinite;
    inglese["lingua"] = "en";
    EXPECT_EQ(Impostazioni("en").oggetto(), inglese);
    EXPECT_EQ(Impostazioni("").oggetto(), inglese);
}

// One loading case. A salvato of nullopt means nothing was stored. differenze is patched over the
// defaults, so "{}" means the result must equal the defaults exactly.
struct CasoCaricamento {
    const char* nome;
    std::optional<std::string> salvato;
    // Merged over the defaults: what loading must give.
    const char* differenze;
};

// Prints only the case name, so failure output names the scenario rather than the stored text.
void PrintTo(const CasoCaricamento& c, std::ostream* os) {
    *os << c.nome;
}

class Caricamento : public testing::TestWithParam<CasoCaricamento> {};

// merge_patch updates keys that exist in place and appends new ones. atteso therefore has the
// table's order followed by unknown keys, which is the order testo() must reproduce.
TEST_P(Caricamento, SpreadsWhatIsValidOverTheDefaults) {
    const auto& c = GetParam();
    Json atteso = kPredefinite;
    atteso.merge_patch(Json::parse(c.differenze));
    const auto imp = Impostazioni::daTesto(c.salvato, "it");
    EXPECT_EQ(imp.oggetto(), atteso);
    // The order of keys is what the page and the store see.
    EXPECT_EQ(imp.testo(), atteso.dump());
}

INSTANTIATE_TEST_SUITE_P(
    Impostazioni, Caricamento,
    testing::Values(
        CasoCaricamento{"NothingStored", std::nullopt, "{}"},
        CasoCaricamento{"EmptyText", "", "{}"}, CasoCaricamento{"NotJson", "{tema: scuro", "{}"},
        CasoCaricamento{"Array", R"(["scuro"])", "{}"}, CasoCaricamento{"Null", "null", "{}"},
        CasoCaricamento{"Number", "5", "{}"}, CasoCaricamento{"Text", R"("scuro")", "{}"},
        CasoCaricamento{"EmptyObject", "{}", "{}"},
        CasoCaricamento{"EveryKeyChanged",
                        R"({"biometria":true,"violazioni":true,"sincroniaMinuti":0,
                            "riservata":true,"appuntiSecondi":0,"bloccoMinuti":0,
                            "lingua":"en","tema":"scuro"})",
                        R"({"tema":"scuro","lingua":"en","bloccoMinuti":0,"appuntiSecondi":0,
                            "riservata":true,"sincroniaMinuti":0,"violazioni":true,
                            "biometria":true})"},
        CasoCaricamento{"MissingKeysTakeDefaults", R"({"sincroniaMinuti":60})",
                        R"({"sincroniaMinuti":60})"},
        CasoCaricamento{"UnknownKeysSurvive", R"({"zz":{"a":[1,null]},"tema":"chiaro","aa":"x"})",
                        R"({"tema":"chiaro","zz":{"a":[1,null]},"aa":"x"})"},
        CasoCaricamento{"LockAsText", R"({"bloccoMinuti":"0"})", "{}"},
        CasoCaricamento{"LockAsNull", R"({"bloccoMinuti":null})", "{}"},
        CasoCaricamento{"LockAsFalse", R"({"bloccoMinuti":false})", "{}"},
        CasoCaricamento{"LockAsArray", R"({"bloccoMinuti":[0]})", "{}"},
        CasoCaricamento{"LockOutOfList", R"({"bloccoMinuti":7})", "{}"},
        CasoCaricamento{"LockNegative", R"({"bloccoMinuti":-10})", "{}"},
        CasoCaricamento{"LockFraction", R"({"bloccoMinuti":0.5})", "{}"},
        CasoCaricamento{"LockWholeFloat", R"({"bloccoMinuti":30.0})", R"({"bloccoMinuti":30})"},
        CasoCaricamento{"LockHuge", R"({"bloccoMinuti":18446744073709551616})", "{}"},
        CasoCaricamento{"ClipboardOutOfList", R"({"appuntiSecondi":45})", "{}"},
        CasoCaricamento{"ClipboardAsTrue", R"({"appuntiSecondi":true})", "{}"},
        CasoCaricamento{"SyncOutOfList", R"({"sincroniaMinuti":10})", "{}"},
        CasoCaricamento{"SyncAsText", R"({"sincroniaMinuti":"5"})", "{}"},
        CasoCaricamento{"ThemeOtherCase", R"({"tema":"Scuro"})", "{}"},
        CasoCaricamento{"ThemeAsNumber", R"({"tema":1})", "{}"},
        CasoCaricamento{"LanguageOutOfList", R"({"lingua":"fr","tema":"scuro"})",
                        R"({"tema":"scuro"})"},
        CasoCaricamento{"FlagAsNumber", R"({"riservata":1,"violazioni":"true"})", "{}"},
        CasoCaricamento{"FlagAsNull", R"({"biometria":null})", "{}"}));

// A refused lingua falls back to the language passed in, not to a fixed one. A valid stored choice
// overrides that language.
TEST(Impostazioni, BadLanguageTakesTheSystemOne) {
    const std::string salvato = R"({"lingua":"fr"})";
    EXPECT_EQ(Impostazioni::daTesto(salvato, "it").lingua(), "it");
    EXPECT_EQ(Impostazioni::daTesto(salvato, "en").lingua(), "en");
    // A choice once made wins over the system.
    EXPECT_EQ(Impostazioni::daTesto(R"({"lingua":"en"})", "it").lingua(), "en");
}

// Every getter reads back its stored value, and a default object gives the table's numbers.
TEST(Impostazioni, TypedViewReadsTheObject) {
    const auto imp = Impostazioni::daTesto(
        R"({"tema":"scuro","lingua":"en","bloccoMinuti":30,"appuntiSecondi":15,
            "riservata":true,"sincroniaMinuti":60,"violazioni":true,"biometria":true})",
        "it");
    EXPECT_EQ(imp.tema(), "scuro");
    EXPECT_EQ(imp.lingua(), "en");
    EXPECT_EQ(imp.bloccoMinuti(), 30);
    EXPECT_EQ(imp.appuntiSecondi(), 15);
    EXPECT_EQ(imp.sincroniaMinuti(), 60);
    EXPECT_TRUE(imp.riservata());
    EXPECT_TRUE(imp.violazioni());
    EXPECT_TRUE(imp.biometria());

    const Impostazioni predefinite("it");
    EXPECT_EQ(predefinite.bloccoMinuti(), 10);
    EXPECT_EQ(predefinite.appuntiSecondi(), 30);
    EXPECT_EQ(predefinite.sincroniaMinuti(), 5);
    EXPECT_FALSE(predefinite.riservata());
}

// One environment case. A nullptr variable is unset, and the expected language is "it" or "en".
struct CasoLocale {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::string_view attesa;
};

void PrintTo(const CasoLocale& c, std::ostream* os) {
    const auto mostra = [](const char* v) { return v == nullptr ? "-" : v; };
    *os << mostra(c.lcAll) << " " << mostra(c.lcMessages) << " " << mostra(c.lang);
}

class Locale : public testing::TestWithParam<CasoLocale> {};

// The map stands in for getenv: a nullptr entry answers null, just as an unset variable would.
TEST_P(Locale, FirstSetVariableDecides) {
    const auto& c = GetParam();
    const std::map<std::string, const char*> ambiente = {
        {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
    const auto leggi = [&](const char* nome) -> const char* {
        const auto it = ambiente.find(nome);
        return it == ambiente.end() ? nullptr : it->second;
    };
    EXPECT_EQ(linguaDaAmbiente(leggi), c.attesa);
}

// The last rows show that an empty variable is skipped while "C" counts as set and yields "en".
INSTANTIATE_TEST_SUITE_P(Impostazioni, Locale,
                         testing::Values(CasoLocale{nullptr, nullptr, nullptr, "en"},
                                         CasoLocale{nullptr, nullptr, "it_IT.UTF-8", "it"},
                                         CasoLocale{nullptr, nullptr, "it", "it"},
                                         CasoLocale{nullptr, nullptr, "en_US.UTF-8", "en"},
                                         CasoLocale{nullptr, nullptr, "fr_IT", "en"},
                                         CasoLocale{nullptr, "it_CH", "en_GB", "it"},
                                         CasoLocale{"en_GB", "it_IT", "it_IT", "en"},
                                         CasoLocale{"it_IT", "en_GB", "en_GB", "it"},
                                         CasoLocale{"", "", "it_IT", "it"},
                                         CasoLocale{"", "C", "it_IT", "en"},
                                         CasoLocale{"C.UTF-8", nullptr, "it_IT", "en"}));

// One write case: a key, its value as JSON text, and whether imposta must accept it.
struct CasoScrittura {
    const char* chiave;
    const char* valore;  // JSON
    bool accettato;
};

void PrintTo(const CasoScrittura& c, std::ostream* os) {
    *os << c.chiave << "=" << c.valore;
}

class Scrittura : public testing::TestWithParam<CasoScrittura> {};

// A refusal must name the key in «» and leave the object at its defaults.
TEST_P(Scrittura, KnownKeysAreChecked) {
    const auto& c = GetParam();
    Impostazioni imp("it");
    const Json valore = Json::parse(c.valore);
    if (c.accettato) {
        imp.imposta(c.chiave, valore);
        EXPECT_EQ(imp.oggetto().at(c.chiave), valore);
        return;
    }
    try {
        imp.imposta(c.chiave, valore);
        ADD_FAILURE() << "accepted";
    } catch (const Errore& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr(std::string("«") + c.chiave + "»"));
    }
    EXPECT_EQ(imp.oggetto(), kPredefinite);
}

INSTANTIATE_TEST_SUITE_P(
    Impostazioni, Scrittura,
    testing::Values(
        CasoScrittura{"tema", R"("scuro")", true}, CasoScrittura{"tema", R"("nero")", false},
        CasoScrittura{"lingua", R"("en")", true}, CasoScrittura{"lingua", R"("EN")", false},
        CasoScrittura{"bloccoMinuti", "0", true}, CasoScrittura{"bloccoMinuti", R"("0")", false},
        CasoScrittura{"bloccoMinuti", "null", false}, CasoScrittura{"bloccoMinuti", "15", false},
        CasoScrittura{"appuntiSecondi", "60", true},
        CasoScrittura{"appuntiSecondi", "false", false},
        CasoScrittura{"sincroniaMinuti", "60", true},
        CasoScrittura{"sincroniaMinuti", "120", false}, CasoScrittura{"riservata", "true", true},
        CasoScrittura{"riservata", "1", false}, CasoScrittura{"violazioni", R"("si")", false},
        CasoScrittura{"biometria", "true", true}, CasoScrittura{"nuova", R"({"x":[1]})", true},
        CasoScrittura{"nuova", "null", true}));

// The refusal messages list the allowed values. The string "10" is refused even though the number
// 10 is allowed.
TEST(Impostazioni, RefusalsSayWhatIsAllowed) {
    Impostazioni imp("it");
    const auto testo = [&](const char* chiave, const Json& valore) {
        try {
            imp.imposta(chiave, valore);
        } catch (const Errore& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(testo("bloccoMinuti", "10"),
              "L'impostazione «bloccoMinuti» ammette solo 1, 5, 10, 30 o 0.");
    EXPECT_EQ(testo("tema", 0), "L'impostazione «tema» ammette solo «auto», «chiaro» o «scuro».");
    EXPECT_EQ(testo("biometria", "no"), "L'impostazione «biometria» ammette solo false o true.");
}

// The first aggiorna refuses bloccoMinuti 7, so the already checked tema change and the unknown
// key are dropped too. An array input is refused as well.
TEST(Impostazioni, SeveralChangesAreAllOrNone) {
    Impostazioni imp("it");
    EXPECT_THROW(imp.aggiorna(Json::parse(R"({"tema":"scuro","extra":1,"bloccoMinuti":7})")),
                 Errore);
    EXPECT_EQ(imp.oggetto(), kPredefinite);
    EXPECT_THROW(imp.aggiorna(Json::array({"tema"})), Errore);

    // Here 30.0 is accepted and read back as the integer 30.
    imp.aggiorna(Json::parse(R"({"extra":1,"tema":"scuro","bloccoMinuti":30.0})"));
    EXPECT_EQ(imp.tema(), "scuro");
    EXPECT_EQ(imp.bloccoMinuti(), 30);
    EXPECT_EQ(imp.oggetto().at("extra"), 1);
    // A key already there keeps its place.
    imp.imposta("extra", "due");
    // Rewriting "extra" keeps its place, so tema is still first and extra still last.
    EXPECT_EQ(imp.oggetto().items().begin().key(), "tema");
    EXPECT_EQ(std::prev(imp.oggetto().end()).key(), "extra");
}

// An empty store gives the defaults with the language passed in.
TEST(Impostazioni, SavedAndLoadedThroughTheStore) {
    test::CartellaTemporanea t;
    ArchivioRegistro archivio(t.percorso());
    EXPECT_EQ(Impostazioni::carica(archivio, "en").oggetto().at("lingua"), "en");

    // What another version wrote: a key it knows and this one does not, and a bad value.
    archivio.impostaValore(Impostazioni::kChiave,
                           R"({"futura":{"b":2,"a":[true]},"bloccoMinuti":"mai","tema":"scuro"})");
    // The stored "mai" is replaced by the default 10, while the unknown "futura" is kept. "futura"
    // is written back after the table's keys.
    auto imp = Impostazioni::carica(archivio, "it");
    imp.imposta("sincroniaMinuti", 1);
    EXPECT_EQ(imp.salva(archivio), std::nullopt);

    EXPECT_EQ(archivio.valore(Impostazioni::kChiave),
              R"({"tema":"scuro","lingua":"it","bloccoMinuti":10,"appuntiSecondi":30,)"
              R"("riservata":false,"sincroniaMinuti":1,"violazioni":false,"biometria":false,)"
              R"("futura":{"b":2,"a":[true]}})");
    // Another process (the command line) reads the same, whatever its own language.
    ArchivioRegistro altro(t.percorso());
    // A second store on the same folder reads the saved lingua "it" even though it passes "en" as
    // its default.
    EXPECT_EQ(Impostazioni::carica(altro, "en").oggetto(), imp.oggetto());
}

// While scrivente holds its lock inside conBlocco, saving through impaziente fails. The reason
// comes back as text. The setting in memory stays "scuro" and nothing is stored under kChiave.
TEST(Impostazioni, FailedSaveIsReportedAndChangesNothing) {
    test::CartellaTemporanea t;
    ArchivioRegistro scrivente(t.percorso());
    ArchivioRegistro impaziente(t.percorso(), 0);
    Impostazioni imp("it");
    imp.imposta("tema", "scuro");
    scrivente.conBlocco([&] {
        const auto errore = imp.salva(impaziente);
        ASSERT_TRUE(errore);
        EXPECT_THAT(*errore, testing::HasSubstr("non riuscita"));
    });
    EXPECT_EQ(imp.tema(), "scuro");
    EXPECT_EQ(impaziente.valore(Impostazioni::kChiave), std::nullopt);
}

}  // namespace
}  // namespace tovrin
