/*
 * Tests Ricercatore by building small listings with the Login helper and running them through
 * cerca or valuta, with text searches parsed by analizzaRicerca or per-field searches built
 * directly. Each check looks at which rows pass, in which places, with which warnings and with
 * which live count. Elementi serves decrypted items from memory and counts each request, so tests
 * can prove when item values are read. Most suites are parameterized tables. Each test builds its
 * own Ricercatore in a named time zone, so no folded header carries over from one case to the
 * next.
 */
#include "app/ricerca/confronto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <chrono>
#include <map>

#include "app/messages/messaggi.h"
#include "core/logins/login.h"

namespace tovrin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Creation time of every header: 10:00 UTC on 1 March 2024, and 11:00 the same day in Rome, so
// prefixes such as creato:2024 or creato:2024-03 hold for it.
constexpr std::string_view kCreato = "2024-03-01T10:00:00.000Z";

// The shared_ptr owns the zone that createTimeZone returns and deletes it when the last
// Ricercatore holding it goes.
std::shared_ptr<const icu::TimeZone> fuso(const char* nome) {
    return std::shared_ptr<const icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(nome)));
}

// Keeps the Testata pointer next to the VoceElenco that shares it, so later chained setters change
// the very header the row shows.
struct Login {
    VoceElenco voce;
    std::shared_ptr<Testata> t;

    // The version is the record plus ".1", so "42" gets "42.1". The default description "Banca"
    // makes free text "banca" match any login built without one.
    explicit Login(std::string rec, std::string descrizione = "Banca") {
        t = std::make_shared<Testata>(nuovaTestata(kCreato));
        t->codice = rec;
        t->attributo("descrizione").v = std::move(descrizione);
        voce.rec = std::move(rec);
        voce.versione = voce.rec + ".1";
        voce.testata = t;
    }
    // Returns *this so several attributes can be set in one chained expression.
    Login& attr(std::string_view nome, std::string v) {
        t->attributo(nome).v = std::move(v);
        return *this;
    }
    // Only the header turns obsolete; the row is still live in the listing unless eliminato is
    // also called.
    Login& obsoleto() {
        t->obsoleto = Obsolescenza{std::nullopt, "2024-04-01T00:00:00.000Z"};
        return *this;
    }
    // Marks the row deleted, not the header, which leaves both flags independent for the
    // state-filter table.
    Login& eliminato() {
        voce.eliminato = true;
        return *this;
    }
};

// Builds a text search with no per-field part, the only shape most tests need.
Ricerca ricerca(std::string_view testo, bool ancheObsoleti = false) {
    return Ricerca{analizzaRicerca(testo), ancheObsoleti, std::nullopt};
}

// Maps each Trovato back to its record through indice, keeping the order of righe, so the expected
// vectors compare in listing order.
std::vector<std::string> trovati(Ricercatore& r, const std::vector<VoceElenco>& voci,
                                 const Ricerca& q, FonteElementi* fonte = nullptr) {
    std::vector<std::string> recs;
    for (const auto& t : r.cerca(voci, q, fonte).righe)
        recs.push_back(voci[t.indice].rec);
    return recs;
}

// The items of each login, counting how often the search asks.
class Elementi : public FonteElementi {
  public:
    // Plain-text form of an item; vivo false gives an obsolete item, shown as "(obsoleto)" among
    // the places.
    struct Dato {
        std::string etichetta;
        std::string valore;
        std::string nota;
        bool vivo = true;
    };
    // Each value is copied into its own BufferSicuro, and the implicit VistaSegreta conversion
    // makes the stored item a view into that buffer. A second call for the same record appends to
    // its items.
    void metti(const std::string& rec, std::vector<Dato> dati) {
        auto& v = elementi_[rec];
        for (auto& d : dati) {
            valori_.push_back(BufferSicuro::daTesto(d.valore));
            v.push_back({d.etichetta, valori_.back(), d.nota, d.vivo});
        }
    }
    // Every call counts, even for a record without items, which gets an empty span just as an
    // unreadable body would. Versions are ignored: items are looked up by record only.
    std::span<const ElementoInChiaro> elementi(const VoceElenco& voce) override {
        ++chieste;
        const auto it = elementi_.find(voce.rec);
        if (it == elementi_.end()) return {};
        return it->second;
    }
    int chieste = 0;

  private:
    // Moving a buffer keeps its bytes where they are, so the views hold.
    std::vector<BufferSicuro> valori_;
    // Keyed by record, so two versions of one login share the same items.
    std::map<std::string, std::vector<ElementoInChiaro>> elementi_;
};

// Deleted, obsolete and state filters over one listing holding every kind of login.
struct CasoStati {
    // The search text as typed in the box.
    const char* testo;
    // The "also obsolete" option of the Ricerca.
    bool ancheObsoleti;
    // Expected records, in listing order.
    std::vector<std::string> attesi;
};

class FiltriDiStato : public ::testing::TestWithParam<CasoStati> {
  protected:
    // Built afresh for each case, with seven rows covering live, obsolete, deleted, deleted and
    // obsolete, in conflict, duplicate code and deposited.
    static std::vector<VoceElenco> elenco() {
        Login conflitto("conflitto");
        // Any nonzero conflict count; the table expects stato:conflitto to find this row.
        conflitto.voce.conflitti = 2;
        Login doppio("doppio");
        // The table expects stato:conflitto to find a duplicate code as well.
        doppio.voce.codiceDoppio = true;
        Login depositato("depositato");
        // The origin text is what the table's stato:depositati and -stato:depositato cases tell
        // apart.
        depositato.t->origine = "deposito: Ada";
        // The order here is the order every expected vector must follow.
        return {Login("attivo").voce,
                Login("obsoleto").obsoleto().voce,
                Login("eliminato").eliminato().voce,
                Login("elim-obs").eliminato().obsoleto().voce,
                conflitto.voce,
                doppio.voce,
                depositato.voce};
    }
};

TEST_P(FiltriDiStato, ShowWhatTheSearchAsksFor) {
    Ricercatore r(fuso("Europe/Rome"));
    const auto& c = GetParam();
    EXPECT_THAT(trovati(r, elenco(), ricerca(c.testo, c.ancheObsoleti)), ElementsAreArray(c.attesi))
        << c.testo << (c.ancheObsoleti ? " (anche obsoleti)" : "");
}

// Rows neither deleted nor obsolete, in listing order: what an empty search shows.
const std::vector<std::string> kVivi = {"attivo", "conflitto", "doppio", "depositato"};

// Terms are all required together, so "stato:conflitto stato:eliminato" finds nothing: no deleted
// row is in conflict. "-stato:depositato" removes one live row and leaves the other three.
INSTANTIATE_TEST_SUITE_P(
    Matrice, FiltriDiStato,
    ::testing::Values(
        CasoStati{"", false, kVivi}, CasoStati{"banca", false, kVivi},
        CasoStati{"", true, {"attivo", "obsoleto", "conflitto", "doppio", "depositato"}},
        // Every way of asking for obsolete logins lifts their filter, the chip or not.
        CasoStati{"stato:obsoleto", false, {"obsoleto"}},
        CasoStati{"stato:obsoleti", false, {"obsoleto"}},
        CasoStati{"status:obsolete", false, {"obsoleto"}},
        CasoStati{"stato:=obsoleto", false, {"obsoleto"}},
        CasoStati{"stato:=obsoleti", false, {"obsoleto"}}, CasoStati{"e:obs", false, {"obsoleto"}},
        CasoStati{"stato:obsoleto", true, {"obsoleto"}}, CasoStati{"-stato:obsoleto", false, kVivi},
        CasoStati{"-stato:obsoleto", true, kVivi},
        // Only a term asking for deleted logins shows them, obsolete ones included.
        CasoStati{"stato:eliminato", false, {"eliminato", "elim-obs"}},
        CasoStati{"stato:eliminati", false, {"eliminato", "elim-obs"}},
        CasoStati{"status:deleted banca", false, {"eliminato", "elim-obs"}},
        CasoStati{"stato:elim", false, {"eliminato", "elim-obs"}},
        CasoStati{"-stato:eliminato", false, kVivi}, CasoStati{"stato:attivo", false, kVivi},
        CasoStati{"stato:active", true, kVivi}, CasoStati{"stato:*", false, kVivi},
        CasoStati{R"(stato:"")", false, kVivi},
        CasoStati{"stato:conflitto", false, {"conflitto", "doppio"}},
        CasoStati{"stato:conflict", false, {"conflitto", "doppio"}},
        CasoStati{"stato:depositati", false, {"depositato"}},
        CasoStati{"-stato:depositato", false, {"attivo", "conflitto", "doppio"}},
        CasoStati{"stato:=attiv", false, {}}, CasoStati{"stato:ignoto", false, {}},
        CasoStati{"stato:conflitto stato:eliminato", false, {}}));

// Field terms and free text over one login's header.
struct CasoCampo {
    // One term or a few, applied to the header of a single login.
    const char* testo;
    // Whether valuta gives the row back.
    bool trova;
};

class TerminiSullaTestata : public ::testing::TestWithParam<CasoCampo> {};

// Labels go to etichette only, which is why free text "pin" finds nothing while etichetta:pin
// does.
TEST_P(TerminiSullaTestata, MatchAsTheLanguageSays) {
    Login l("42", "Banca Popolare");
    l.attr("organizzazione", "Banca d'Italia")
        .attr("tipo", "Carta di credito")
        .attr("paroleChiave", "casa lavoro banca")
        .attr("urlAccesso", "https://bpop.example/Login")
        .attr("note", "Perché sì");
    l.t->etichette = {"password", "pin"};
    Ricercatore r(fuso("Europe/Rome"));
    const auto& c = GetParam();
    EXPECT_EQ(r.valuta(l.voce, ricerca(c.testo)).has_value(), c.trova) << c.testo;
}

// Per the table, "org>banca" compares and holds, since "banca d'italia" sorts after "banca", while
// "org:>banca" finds nothing. An invalid expression such as "/(/" lets the row through even when
// negated.
INSTANTIATE_TEST_SUITE_P(
    Tabella, TerminiSullaTestata,
    ::testing::Values(
        CasoCampo{"org:banca", true}, CasoCampo{"-org:banca", false}, CasoCampo{"org>banca", true},
        CasoCampo{"org:>banca", false}, CasoCampo{"org:ITALIA", true},
        CasoCampo{"org:=banca", false}, CasoCampo{R"(tipo:="carta di credito")", true},
        CasoCampo{"tipo:=carta", false}, CasoCampo{"utente:*", false},
        CasoCampo{R"(utente:"")", true}, CasoCampo{"org:*", true}, CasoCampo{R"(-org:"")", true},
        // Labels: only through etichetta:, never by free text.
        CasoCampo{"etichetta:pi", true}, CasoCampo{"etichetta:=pin", true},
        CasoCampo{"etichetta:=pi", false}, CasoCampo{"etichetta:/^PIN$/", true},
        CasoCampo{"etichetta:/^PIN$/u", false}, CasoCampo{"pin", false},
        // Keywords: every word of the value among them, in any order and separator.
        CasoCampo{"parole:=banca", true}, CasoCampo{R"(parole:="banca casa")", true},
        CasoCampo{R"(parole:="banca;casa")", true}, CasoCampo{R"(parole:="banca ufficio")", false},
        CasoCampo{"parole:=ban", false}, CasoCampo{"parole:ban", true}, CasoCampo{"codice:4", true},
        CasoCampo{"id:=42", true}, CasoCampo{R"(code:/^4\d$/)", true}, CasoCampo{"url:bpop", true},
        CasoCampo{"url:/Login$/u", true}, CasoCampo{"desc:/^popolare/", false},
        CasoCampo{"descrizione:/^banca/", true},
        // Free text: every word, anywhere in the header, accents folded; a phrase as typed.
        CasoCampo{"banca mario", false}, CasoCampo{"popolare BANCA", true},
        CasoCampo{R"("banca popolare")", true}, CasoCampo{R"("popolare banca")", false},
        CasoCampo{"perche", true}, CasoCampo{"-perché", false}, CasoCampo{"-mario", true},
        CasoCampo{R"(/^\d{2}$/)", true}, CasoCampo{R"(/^\d{3}$/)", false},
        CasoCampo{"/^perché sì$/", true},
        // Each value is a text of its own: no match across two, nor a look past one's end.
        CasoCampo{"/popolare$/", true}, CasoCampo{"/popolare.banca/s", false},
        CasoCampo{"/(?<=popolare.)banca/s", false}, CasoCampo{"/^banca d/", true},
        // Unknown fields are text; errors match everything, negated or not.
        CasoCampo{"foo:bar", false}, CasoCampo{"https://bpop", true}, CasoCampo{"/(/", true},
        CasoCampo{"-/(/ banca", true}, CasoCampo{"creato:*", true},
        CasoCampo{"modificato:2024", true}));

// Dates are compared as local days, in the time zone given.
struct CasoData {
    // Zone name given to the Ricercatore of the case.
    const char* fuso;
    // Creation and modification time; an empty or non-ISO text means no date.
    const char* creato;
    const char* testo;
    bool trova;
};

class DateLocali : public ::testing::TestWithParam<CasoData> {};

// creato and modificato get the same instant, so a term on either field sees the same local day.
TEST_P(DateLocali, CompareTheLocalDaysPrefix) {
    const auto& c = GetParam();
    Login l("1");
    l.t->creato = c.creato;
    l.t->modificato = c.creato;
    Ricercatore r(fuso(c.fuso));
    EXPECT_EQ(r.valuta(l.voce, ricerca(c.testo)).has_value(), c.trova)
        << c.testo << " on " << c.creato << " in " << c.fuso;
}

// 22:30 UTC on 31 May plus two hours of Roman summer time is 00:30 on 1 June, so creato:2024-06
// holds there but creato:2024-05 does not. In UTC the day stays 31 May.
INSTANTIATE_TEST_SUITE_P(
    VicinoAMezzanotte, DateLocali,
    ::testing::Values(
        // 00:30 on 1 June in Rome (summer time), still 31 May in UTC.
        CasoData{"Europe/Rome", "2024-05-31T22:30:00.000Z", "creato:2024-06", true},
        CasoData{"Europe/Rome", "2024-05-31T22:30:00.000Z", "creato:2024-05", false},
        CasoData{"Europe/Rome", "2024-05-31T22:30:00.000Z", "creato:=2024-06-01", true},
        CasoData{"Europe/Rome", "2024-05-31T22:30:00.000Z", "creato>2024-05-31", true},
        CasoData{"Europe/Rome", "2024-05-31T22:30:00.000Z", "creato<2024-06", false},
        CasoData{"Europe/Rome", "2024-05-31T22:30:00.000Z", "creato<=2024-06", true},
        CasoData{"Europe/Rome", "2024-05-31T22:30:00.000Z", "modificato:2024-06-01", true},
        CasoData{"UTC", "2024-05-31T22:30:00.000Z", "creato:2024-05-31", true},
        // A year: the prefix 2024 is not greater than 2024.
        CasoData{"Europe/Rome", "2024-12-31T23:30:00.000Z", "creato>2024", true},
        CasoData{"Europe/Rome", "2024-12-31T23:30:00.000Z", "creato:2025", true},
        CasoData{"UTC", "2024-12-31T22:30:00.000Z", "creato>2024", false},
        CasoData{"UTC", "2024-12-31T22:30:00.000Z", "creato>=2024", true},
        // Winter time is one hour, not two; west of Greenwich the day is earlier.
        CasoData{"Europe/Rome", "2024-01-15T23:10:00.000Z", "creato:2024-01-16", true},
        CasoData{"Europe/Rome", "2024-01-15T22:50:00.000Z", "creato:2024-01-15", true},
        CasoData{"America/New_York", "2024-06-01T03:30:00.000Z", "creato:2024-05-31", true},
        // No date: never within a range, so a negated one holds.
        CasoData{"Europe/Rome", "", "creato:2024", false},
        CasoData{"Europe/Rome", "", "-creato>2000", true},
        CasoData{"Europe/Rome", "ieri", "creato<9999", false}));

// 00:59:59.999 UTC on 31 March is 01:59:59 in Rome, still before the spring change, hence the same
// day. 22:00 UTC on 26 October plus two hours is midnight of the 27th. An instant before 1970
// still resolves, and a non-time gives an empty text.
TEST(Date, LocalDayOfAnInstant) {
    const auto roma = fuso("Europe/Rome");
    EXPECT_EQ(dataLocale("2024-03-31T00:59:59.999Z", *roma), "2024-03-31");
    EXPECT_EQ(dataLocale("2024-10-26T22:00:00.000Z", *roma), "2024-10-27");
    EXPECT_EQ(dataLocale("1969-12-31T23:30:00.000Z", *roma), "1970-01-01");
    EXPECT_EQ(dataLocale("1969-12-31T23:30:00.000Z", *fuso("UTC")), "1969-12-31");
    EXPECT_EQ(dataLocale("non è una data", *roma), "");
}

// Header-only terms never ask the source, and neither does "banca", which the header already
// settles. "1234" needs the items, and so does "banca -1234", since the negation can only be
// judged from them.
TEST(Elementi, AreAskedOnlyForFreeTextThatTheHeaderDoesNotSettle) {
    Login l("1", "Banca");
    Elementi e;
    e.metti("1", {{"pin", "1234", ""}});
    Ricercatore r(fuso("UTC"));
    const std::vector<VoceElenco> voci = {l.voce};
    for (const char* testo : {"org:x", "banca", "creato:2024 stato:attivo", "etichetta:pin"}) {
        r.cerca(voci, ricerca(testo), &e);
        EXPECT_EQ(e.chieste, 0) << testo;
    }
    EXPECT_THAT(trovati(r, voci, ricerca("1234"), &e), ElementsAre("1"));
    EXPECT_EQ(e.chieste, 1);
    EXPECT_THAT(trovati(r, voci, ricerca("banca -1234"), &e), IsEmpty());
    EXPECT_EQ(e.chieste, 2);
    // Neither asked for a deleted login nor for one a field term already refuses.
    EXPECT_THAT(trovati(r, {Login("2").eliminato().voce}, ricerca("1234"), &e), IsEmpty());
    EXPECT_THAT(trovati(r, voci, ricerca("org:x 1234"), &e), IsEmpty());
    EXPECT_EQ(e.chieste, 2);
    // A negated free-text word needs items; field terms, state terms and an invalid expression do
    // not.
    EXPECT_TRUE(Ricercatore::servonoElementi(ricerca("-x")));
    EXPECT_FALSE(Ricercatore::servonoElementi(ricerca("org:x stato:attivo /(/")));
}

struct CasoLuoghi {
    // The text search to run on the login.
    const char* testo;
    std::vector<std::string> luoghi;  // none: not found; {""}: found in the header
};

class TrovatoIn : public ::testing::TestWithParam<CasoLuoghi> {};

// Places are compared exactly and in order. The single empty string marks a match on the header,
// which must leave both luoghi and trovatoIn empty.
TEST_P(TrovatoIn, NamesTheItemsThatAloneFoundTheLogin) {
    Login l("sette", "Banca");
    Elementi e;
    // One live pin with a note, one obsolete pin, an accented password, a user with a note, and an
    // item with an empty value.
    e.metti("sette", {{"pin", "1234", "cambiato allo sportello"},
                      {"pin", "9876", "", false},
                      {"password", "Perché-Sì", ""},
                      {"utente", "mario.rossi", "sportello 2"},
                      {"vuoto", "", ""}});
    Ricercatore r(fuso("UTC"));
    const auto& c = GetParam();
    const auto trovato = r.valuta(l.voce, ricerca(c.testo), &e);
    if (c.luoghi.empty()) {
        EXPECT_FALSE(trovato) << c.testo;
        return;
    }
    ASSERT_TRUE(trovato) << c.testo;
    if (c.luoghi == std::vector<std::string>{""}) {
        EXPECT_THAT(trovato->luoghi, IsEmpty()) << c.testo;
        EXPECT_EQ(trovato->trovatoIn, "");
    } else {
        EXPECT_THAT(trovato->luoghi, ElementsAreArray(c.luoghi)) << c.testo;
    }
}

// "sportello" is found in two notes and reported as both. "-rossi" refuses the login because an
// item value holds "rossi", while "-zzz" passes on the header with no places.
INSTANTIATE_TEST_SUITE_P(
    Elementi, TrovatoIn,
    ::testing::Values(
        CasoLuoghi{"1234", {"«pin»"}}, CasoLuoghi{"9876", {"«pin» (obsoleto)"}},
        CasoLuoghi{R"("allo sportello")", {"«pin» (nota)"}},
        CasoLuoghi{"perche-si", {"«password»"}},
        CasoLuoghi{"sportello", {"«pin» (nota)", "«utente» (nota)"}},
        CasoLuoghi{"banca 1234", {"«pin»"}},
        CasoLuoghi{R"(/^\d{4}$/)", {"«pin»", "«pin» (obsoleto)"}}, CasoLuoghi{R"(/^PERCHÉ/u)", {}},
        CasoLuoghi{R"(/\d|[.-]/)", {"«pin»", "«pin» (obsoleto)", "«password»", "«utente»"}},
        CasoLuoghi{"banca", {""}}, CasoLuoghi{"banca -rossi", {}}, CasoLuoghi{"-rossi", {}},
        CasoLuoghi{"-zzz", {""}},
        // An expression and a word each tell their places, in the items' order.
        CasoLuoghi{R"(/^\d{4}$/ sportello)",
                   {"«pin»", "«pin» (obsoleto)", "«pin» (nota)", "«utente» (nota)"}},
        // Labels are not values; a value joined to the next one is not a phrase of either.
        CasoLuoghi{"password", {}}, CasoLuoghi{"1234 9876", {"«pin»", "«pin» (obsoleto)"}}));

// The language is set before valuta and restored at once, so the places are written in English
// when the row is judged and later tests see Italian again. Login "8" has no items: "1234" cannot
// match, and "-1234" holds.
TEST(Elementi, PlacesAreInTheInterfaceLanguageAndTheBodyMayBeUnreadable) {
    Login l("7");
    Elementi e;
    e.metti("7", {{"pin", "1234", "1234 nota", false}});
    Ricercatore r(fuso("UTC"));
    impostaLingua("en");
    const auto trovato = r.valuta(l.voce, ricerca("1234"), &e);
    impostaLingua("it");
    ASSERT_TRUE(trovato);
    EXPECT_EQ(trovato->trovatoIn, "found in «pin» (obsolete), «pin» (note)");
    EXPECT_FALSE(r.valuta(Login("8").voce, ricerca("1234"), &e));
    EXPECT_TRUE(r.valuta(Login("8").voce, ricerca("-1234"), &e));
}

// The cache is keyed by version: "1.2" differs from "1.1", so the new description is folded and
// the old one no longer matches.
TEST(Ricercatore, ANewVersionIsReadAgain) {
    Login l("1", "Banca");
    Ricercatore r(fuso("UTC"));
    EXPECT_TRUE(r.valuta(l.voce, ricerca("banca")));
    Login nuova("1", "Posta");
    nuova.voce.versione = "1.2";
    EXPECT_FALSE(r.valuta(nuova.voce, ricerca("banca")));
    EXPECT_TRUE(r.valuta(nuova.voce, ricerca("posta")));
}

// Forty a's and a "!" make "^(a+)+$" backtrack badly on each of 300 rows. The run must stop within
// three seconds, match nothing and warn once.
TEST(Ricercatore, APathologicalExpressionOverAWholeListingIsStoppedAndReported) {
    std::vector<VoceElenco> voci;
    for (int i = 0; i < 300; ++i)
        voci.push_back(Login(std::to_string(i), std::string(40, 'a') + "!").voce);
    voci.push_back(Login("b", "b").voce);
    Ricercatore r(fuso("UTC"));
    const auto inizio = std::chrono::steady_clock::now();
    const Ricerca q = ricerca("/^(a+)+$/");
    const auto esito = r.cerca(voci, q);
    EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::seconds(3));
    EXPECT_THAT(esito.righe, IsEmpty());
    EXPECT_THAT(esito.avvisi,
                ElementsAre("Espressione troppo lenta o complessa (interrotta): /^(a+)+$/"));
    // Each run starts afresh: the same search over a harmless listing matches and is quiet.
    const auto altra = r.cerca(std::vector<VoceElenco>{Login("c", "aaa").voce}, q);
    EXPECT_EQ(altra.righe.size(), 1u);
    EXPECT_THAT(altra.avvisi, IsEmpty());
}

// vivi counts every row that is not deleted, so it is 2 with the obsolete one included. Only "1"
// is shown: "/(/" is invalid and passes everything, but obsolete and deleted rows stay hidden.
TEST(Ricercatore, CountsLiveLoginsAndReportsInvalidExpressions) {
    Ricercatore r(fuso("UTC"));
    const auto esito = r.cerca(std::vector<VoceElenco>{Login("1").voce, Login("2").eliminato().voce,
                                                       Login("3").obsoleto().voce},
                               ricerca("/(/"));
    EXPECT_EQ(esito.vivi, 2u);
    EXPECT_EQ(esito.righe.size(), 1u);
    EXPECT_THAT(esito.avvisi,
                ElementsAre("Espressione non valida (ignorata): /(/: U_REGEX_MISMATCHED_PAREN"));
}

// The per-field search over one login with items.
struct CasoPerCampo {
    // Case name printed when an expectation fails.
    const char* nome;
    // The per-field search, with no text terms beside it.
    PerCampo per;
    // Whether valuta gives the row back.
    bool trova;
};

// Sets only the attribute conditions; dates and pairs stay empty.
PerCampo attr(std::vector<std::pair<Campo, std::string>> a, bool tutti = true) {
    PerCampo p;
    p.attr = std::move(a);
    p.tuttiAttr = tutti;
    return p;
}
// Sets only the pairs, with the all/any mode and the obsolete-item switch.
PerCampo coppie(std::vector<CoppiaPerCampo> c, bool tutte = true, bool obsoleti = false) {
    PerCampo p;
    p.coppie = std::move(c);
    p.tutteCoppie = tutte;
    p.obsoleti = obsoleti;
    return p;
}
// Sets only the date expressions; an empty modificato sets no condition.
PerCampo date(std::string creato, std::string modificato = "") {
    PerCampo p;
    p.creato = std::move(creato);
    p.modificato = std::move(modificato);
    return p;
}

class RicercaPerCampo : public ::testing::TestWithParam<CasoPerCampo> {};

// The login has organizzazione "Banca d'Italia", no tipo and no utente, and was modified on 1
// February 2025. Its items are a live pin, an obsolete pin and a label spelled "Password".
TEST_P(RicercaPerCampo, HoldsAsItsConditionsSay) {
    Login l("42", "Banca Popolare");
    l.attr("organizzazione", "Banca d'Italia");
    l.t->modificato = "2025-02-01T10:00:00.000Z";
    Elementi e;
    e.metti("42", {{"pin", "1234", ""}, {"pin", "0000", "", false}, {"Password", "Segreta", ""}});
    Ricercatore r(fuso("UTC"));
    const auto& c = GetParam();
    EXPECT_EQ(r.valuta(l.voce, Ricerca{{}, false, c.per}, &e).has_value(), c.trova) << c.nome;
}

// "== banca d'italia " matches once trimmed and case-folded. "tutti" fails because tipo is empty,
// and "almeno uno" passes on organizzazione alone. "PIN" matches the label "pin", and "0000"
// counts only when obsolete items are allowed.
INSTANTIATE_TEST_SUITE_P(
    Tabella, RicercaPerCampo,
    ::testing::Values(
        CasoPerCampo{"contiene", attr({{Campo::organizzazione, "ITALIA"}}), true},
        CasoPerCampo{"vuoto", attr({{Campo::organizzazione, "="}}), false},
        CasoPerCampo{"vuoto sì", attr({{Campo::utente, "="}}), true},
        CasoPerCampo{"pieno", attr({{Campo::organizzazione, "*"}}), true},
        CasoPerCampo{"regex", attr({{Campo::organizzazione, "/^Banca d/u"}}), true},
        CasoPerCampo{"esatto", attr({{Campo::organizzazione, "== banca d'italia "}}), true},
        CasoPerCampo{"esatto no", attr({{Campo::organizzazione, "==banca"}}), false},
        CasoPerCampo{"codice", attr({{Campo::codice, "==42"}}), true},
        CasoPerCampo{"tutti", attr({{Campo::organizzazione, "banca"}, {Campo::tipo, "carta"}}),
                     false},
        CasoPerCampo{"almeno uno",
                     attr({{Campo::organizzazione, "banca"}, {Campo::tipo, "carta"}}, false), true},
        CasoPerCampo{"spazi ignorati", attr({{Campo::tipo, "  "}}), true},
        CasoPerCampo{"data", date("2024-03"), true},
        CasoPerCampo{"data con operatore", date(">2023"), true},
        CasoPerCampo{"data fuori", date("<2024"), false},
        CasoPerCampo{"due date", date(">=2024", "2025-02-01"), true},
        CasoPerCampo{"coppia", coppie({{"PIN", "1234"}}), true},
        CasoPerCampo{"coppia esatta", coppie({{"pin", "==12"}}), false},
        CasoPerCampo{"etichetta qualsiasi", coppie({{"", "segreta"}}), true},
        CasoPerCampo{"etichetta sbagliata", coppie({{"password", "1234"}}), false},
        CasoPerCampo{"solo l'etichetta", coppie({{"password", ""}}), true},
        CasoPerCampo{"obsoleto escluso", coppie({{"pin", "0000"}}), false},
        CasoPerCampo{"obsoleto incluso", coppie({{"pin", "0000"}}, true, true), true},
        CasoPerCampo{"coppie tutte", coppie({{"pin", "1234"}, {"pin", "9"}}), false},
        CasoPerCampo{"coppie almeno una", coppie({{"pin", "1234"}, {"pin", "9"}}, false), true},
        CasoPerCampo{"regex sul valore", coppie({{"pin", "/^\\d{4}$/"}}), true}));

// Three conditions count: organizzazione "*", creato "2024" and the pair labelled pin. The blank
// tipo and the empty pair add nothing. A deleted login passes stato:eliminato alone but never once
// a per-field search is set. Only the invalid expression is listed by erroriPerCampo.
TEST(RicercaPerCampo, NeverShowsDeletedLoginsAndCountsItsConditions) {
    PerCampo per = attr({{Campo::organizzazione, "*"}, {Campo::tipo, ""}});
    per.creato = "2024";
    per.coppie = {{"", ""}, {"pin", ""}};
    EXPECT_EQ(condizioniPerCampo(per), 3u);
    Login l("1");
    l.attr("organizzazione", "x");
    Elementi e;
    e.metti("1", {{"pin", "1", ""}});
    Ricercatore r(fuso("UTC"));
    EXPECT_TRUE(r.valuta(l.voce, Ricerca{{}, false, per}, &e));
    const auto eliminato = l.eliminato().voce;
    EXPECT_TRUE(r.valuta(eliminato, Ricerca{analizzaRicerca("stato:eliminato"), false, {}}, &e));
    EXPECT_FALSE(r.valuta(eliminato, Ricerca{analizzaRicerca("stato:eliminato"), false, per}, &e));
    EXPECT_THAT(erroriPerCampo(coppie({{"pin", "/(/"}, {"x", "/a/"}})),
                ElementsAre("/(/: U_REGEX_MISMATCHED_PAREN"));
}

}  // namespace
}  // namespace tovrin
