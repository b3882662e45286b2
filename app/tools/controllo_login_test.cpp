/*
 * Tests the pure login check with logins built in memory. El and Lg describe items and logins by a
 * few fields, corpoDi and logins turn them into bodies and headers, and riassunto reduces a
 * Rapporto to strings compared whole. The cases cover which items count as passwords, each report
 * section, the breach keys and counts, and the JSON texts in Italian and English. kAdesso fixes
 * now so that item ages are exact.
 */
#include "app/tools/controllo_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/messages/messaggi.h"
#include "core/logins/tempo.h"

namespace tovrin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::int64_t kAdesso = *msDaIso("2025-06-01T12:00:00.000Z");

std::string giorniFa(std::int64_t giorni) {
    // An ISO time the given whole days before kAdesso.
    return isoDaMs(kAdesso - giorni * 86'400'000);
}

struct El {
    // By default an item is secret, inserted ten days ago, not a reminder and not obsolete.
    El(std::string e, std::string v, bool s = true, std::string i = giorniFa(10), bool m = false,
       bool o = false)
        : etichetta(std::move(e)),
          valore(std::move(v)),
          segreto(s),
          inserito(std::move(i)),
          mnemonico(m),
          obsoleto(o) {}
    std::string etichetta;
    std::string valore;
    bool segreto;
    std::string inserito;
    bool mnemonico;
    bool obsoleto;
};

struct Lg {
    Lg(std::string r, std::string d, std::vector<El> e, std::string u = "", std::string s = "",
       bool o = false)
        : rec(std::move(r)),
          descrizione(std::move(d)),
          elementi(std::move(e)),
          url(std::move(u)),
          secondoLivello(std::move(s)),
          obsoleto(o) {}
    std::string rec;
    std::string descrizione;
    std::vector<El> elementi;
    std::string url;
    std::string secondoLivello;
    bool obsoleto;
};

Corpo corpoDi(const std::string& rec, const std::vector<El>& elementi) {
    Corpo c;
    for (const El& e : elementi) {
        Elemento x = nuovoElemento(e.etichetta, BufferSicuro::daTesto(e.valore), e.inserito);
        // Ids like "a.0", so the breach keys read "a/a.0".
        x.id = rec + "." + std::to_string(c.elementi.size());
        x.segreto = e.segreto;
        if (e.mnemonico) x.modo = "mnemonico";
        // An obsolete item takes its insert time as obsoletoDal; the obsolete-item case expects
        // such an item to be left out.
        if (e.obsoleto) x.obsoletoDal = e.inserito;
        c.elementi.push_back(std::move(x));
    }
    return c;
}

std::vector<LoginDaControllare> logins(const std::vector<Lg>& lg) {
    std::vector<LoginDaControllare> r;
    for (const Lg& l : lg) {
        // The header date plays no part; ages come from the items.
        Testata t = nuovaTestata("2020-01-01T00:00:00.000Z");
        t.codice = l.rec;
        t.attributo("descrizione").v = l.descrizione;
        t.attributo("urlAccesso").v = l.url;
        t.attributo("secondoLivello").v = l.secondoLivello;
        // An obsolete header: the whole login is left out of the check.
        if (l.obsoleto) t.obsoleto = Obsolescenza{std::nullopt, "2024-01-01T00:00:00.000Z"};
        r.push_back(
            {l.rec, std::make_shared<const Testata>(std::move(t)), corpoDi(l.rec, l.elementi)});
    }
    return r;
}

// Values the cases expect to rate above weak; kSeme is a value that totpDiElemento takes as a
// seed, as the cases show.
const std::string kForte = "Tr3no-Viola-Lampada!";
const std::string kForte2 = "Gatto&Luna_Sedia7Vento";
const std::string kSeme = "JBSWY3DPEHPK3PXPJBSWY3DP";

TEST(ControlloLogin, WhichItemsArePasswords) {
    struct Caso {
        const char* nome;
        std::vector<El> elementi;
        std::vector<std::string> attese;
    };
    const std::string vecchia = giorniFa(10);
    // Labels expected back, in body order. "spinta" stays because pin is neither a whole word nor
    // at its start. "pinguino" goes because it starts with pin. Two unlabelled secrets give
    // nothing, while one alone is taken. "risposta" is dropped because more than one candidate
    // remains and it has no password label.
    const Caso casi[] = {
        {"password and pin", {{"password", "x1"}, {"pin", "1234"}}, {"password"}},
        {"two secrets, no password label", {{"token", "a"}, {"segreto", "b"}}, {}},
        {"the only secret", {{"token", "a"}}, {"token"}},
        {"clear items are no password", {{"password", "a", false}}, {}},
        {"a reminder", {{"password", "a", true, vecchia, true}}, {}},
        {"an empty value", {{"password", ""}}, {}},
        {"an obsolete item", {{"password", "a", true, vecchia, false, true}}, {}},
        {"pin as a word", {{"codice pin", "1"}}, {}},
        {"pin at the start", {{"pinguino", "1"}}, {}},
        {"pin inside a word", {{"spinta", "1"}}, {"spinta"}},
        {"puk, cvv, cvc", {{"puk", "1"}, {"cvv2", "1"}, {"codice cvc", "1"}}, {}},
        {"a Base32 seed under a 2FA label", {{"totp", kSeme}, {"password", "a"}}, {"password"}},
        {"an otpauth address", {{"chiave", "otpauth://totp/x?secret=" + kSeme}}, {}},
        {"labels of a password in several languages",
         {{"Parola d'ordine", "a"},
          {"parola d’ordine", "b"},
          {"Contraseña", "c"},
          {"mot de passe", "d"},
          {"Kennwort", "e"},
          {"PWD", "f"},
          {"frase segreta", "g"},
          {"parola chiave", "h"},
          {"risposta", "i"}},
         {"parola d'ordine", "parola d’ordine", "contraseña", "mot de passe", "kennwort", "pwd",
          "frase segreta", "parola chiave"}},
        {"a password label among other secrets",
         {{"password wifi", "a"}, {"password", "b"}, {"risposta", "c"}},
         {"password wifi", "password"}},
    };
    for (const auto& c : casi) {
        const Corpo corpo = corpoDi("r", c.elementi);
        std::vector<std::string> trovate;
        // Compares by label, which is unique within each case.
        for (const std::size_t i : passwordDelLogin(corpo))
            trovate.push_back(corpo.elementi[i].etichetta);
        EXPECT_EQ(trovate, c.attese) << c.nome;
    }
}

// The report in short: each section's entries as "rec:label" (groups joined by "+").
struct Riassunto {
    std::size_t esaminati = 0;
    std::size_t password = 0;
    std::vector<std::string> ripetute;
    std::vector<std::string> deboli;   // rec:label:level
    std::vector<std::string> vecchie;  // rec:label:days
    std::vector<std::string> senza2fa;
    // Defaulted equality compares every field, so any extra or missing entry fails.
    bool operator==(const Riassunto&) const = default;
};

// Lets a failing EXPECT_EQ print both summaries.
std::ostream& operator<<(std::ostream& o, const Riassunto& r) {
    const auto lista = [&o](const char* nome, const std::vector<std::string>& v) {
        o << " " << nome << "[";
        for (const auto& s : v)
            o << s << ";";
        o << "]";
    };
    o << "esaminati " << r.esaminati << " password " << r.password;
    lista("ripetute", r.ripetute);
    lista("deboli", r.deboli);
    lista("vecchie", r.vecchie);
    lista("senza2fa", r.senza2fa);
    return o;
}

Riassunto riassunto(const Rapporto& r) {
    // Field order: esaminati, password count, then the four lists.
    Riassunto s{r.esaminati, r.password.size(), {}, {}, {}, {}};
    for (const auto& g : r.ripetute) {
        std::string t;
        for (const auto& v : g)
            t += (t.empty() ? "" : "+") + v.rec + ":" + v.etichetta;
        s.ripetute.push_back(t);
    }
    for (const auto& v : r.deboli)
        s.deboli.push_back(v.rec + ":" + v.etichetta + ":" + std::to_string(v.livello));
    for (const auto& v : r.vecchie)
        s.vecchie.push_back(v.rec + ":" + v.etichetta + ":" + std::to_string(v.giorni));
    for (const auto& l : r.senza2fa)
        s.senza2fa.push_back(l.rec);
    return s;
}

TEST(ControlloLogin, Sections) {
    struct Caso {
        const char* nome;
        std::vector<Lg> logins;
        Riassunto atteso;
    };
    // Notes on the cases. "acegikmoqsuw" is level 2 and still weak. Exactly 365 days is not old,
    // while 366 is. "ieri" does not parse, so it counts as 0 days. A blank address "  " trims to
    // nothing. An obsolete seed still leaves the login flagged. A second-level note "SMS" clears
    // the flag. "f" has only a clear item, so it counts among the 6 examined but adds no password.
    const Caso casi[] = {
        {"the same password in two logins makes one group",
         {{"a", "A", {{"password", kForte}}}, {"b", "B", {{"password", kForte}}}},
         {2, 2, {"a:password+b:password"}, {}, {}, {}}},
        {"the same password twice in one login makes none",
         {{"a", "A", {{"password", kForte}, {"password vecchia", kForte}}},
          {"b", "B", {{"password", kForte2}}}},
         {2, 3, {}, {}, {}, {}}},
        {"a group also holds the second entry of a login in it",
         {{"a", "A", {{"password", kForte}, {"password vecchia", kForte}}},
          {"b", "B", {{"password", kForte}}}},
         {2, 3, {"a:password+a:password vecchia+b:password"}, {}, {}, {}}},
        {"larger groups first, equal ones in order",
         {{"a", "A", {{"password", kForte2}}},
          {"b", "B", {{"password", kForte}}},
          {"c", "C", {{"password", kForte2}}},
          {"d", "D", {{"password", kForte}}},
          {"e", "E", {{"password", kForte}}},
          {"f", "F", {{"password", "Solo-Mia-Questa-9"}}}},
         {6, 6, {"b:password+d:password+e:password", "a:password+c:password"}, {}, {}, {}}},
        {"values differing in case are not the same",
         {{"a", "A", {{"password", kForte}}}, {"b", "B", {{"password", "tr3no-viola-lampada!"}}}},
         {2, 2, {}, {}, {}, {}}},
        {"weak ones, weakest first",
         {{"a", "A", {{"password", "acegikmoqsuw"}}},
          {"b", "B", {{"password", "abc"}}},
          {"c", "C", {{"password", kForte}}}},
         {3, 3, {}, {"b:password:0", "a:password:2"}, {}, {}}},
        {"old ones: more than 365 whole days, oldest first",
         {{"a", "A", {{"password", kForte, true, giorniFa(365)}}},
          {"b", "B", {{"password", kForte2, true, giorniFa(366)}}},
          {"c", "C", {{"password", "Solo-Mia-Questa-9", true, giorniFa(800)}}},
          {"d", "D", {{"password", "Altra#Frase-Lunga-4", true, "ieri"}}}},
         {4, 4, {}, {}, {"c:password:800", "b:password:366"}, {}}},
        {"without two-step verification",
         {{"a", "A", {{"password", kForte}}, "https://a.example"},
          {"b", "B", {{"password", kForte2}}, "  "},
          {"c", "C", {{"password", "Solo-Mia-Questa-9"}, {"2fa", kSeme}}, "https://c.example"},
          {"d",
           "D",
           {{"password", "Altra#Frase-Lunga-4"}, {"2fa", kSeme, true, giorniFa(5), false, true}},
           "https://d.example"},
          {"e", "E", {{"password", "Quinta!Riga-Nuova-5"}}, "https://e.example", "SMS"},
          {"f", "F", {{"utente", "mario", false}}, "https://f.example"}},
         {6, 5, {}, {}, {}, {"a", "d"}}},
        {"obsolete logins are not examined",
         {{"a", "A", {{"password", "abc"}}, "https://a.example", "", true},
          {"b", "B", {{"password", "abc"}}, "", "", true}},
         {0, 0, {}, {}, {}, {}}},
    };
    // The case name tags any failure.
    for (const auto& c : casi)
        EXPECT_EQ(riassunto(controlloLogin(logins(c.logins), kAdesso)), c.atteso) << c.nome;
}

TEST(ControlloLogin, NameIsTheDescriptionOrTheCode) {
    const auto r = controlloLogin(
        logins({{"a", "  Banca  ", {{"password", "abc"}}}, {"b", " ", {{"password", "abd"}}}}),
        kAdesso);
    // Both "abc" and "abd" are weak, so each login's name shows up in deboli.
    ASSERT_EQ(r.deboli.size(), 2u);
    EXPECT_EQ(r.deboli[0].nome, "Banca");
    EXPECT_EQ(r.deboli[1].nome, "b");
    // The item id travels into the entry, here the first item of "a".
    EXPECT_EQ(r.deboli[0].idElemento, "a.0");
}

TEST(ControlloLogin, BreachAnswersIntoTheReport) {
    // Login "c" is obsolete, so it adds no key.
    const auto l = logins({{"a", "A", {{"password", kForte}}},
                           {"b", "B", {{"password", kForte2}, {"password vecchia", "abc"}}},
                           {"c", "C", {{"password", "Solo-Mia-Questa-9"}}, "", "", true}});
    Rapporto r = controlloLogin(l, kAdesso);

    // Every password of the logins in use, under the keys the report uses.
    const auto voci = vociPerViolazioni(l);
    std::vector<std::string> chiavi;
    for (const auto& v : voci)
        chiavi.push_back(v.chiave);
    EXPECT_EQ(chiavi, (std::vector<std::string>{"a/a.0", "b/b.0", "b/b.1"}));
    EXPECT_EQ(voci[2].impronta.prefisso(), "A9993");  // SHA-1 of "abc"

    // A count of 0 for "b/b.0" leaves it out, and "c/c.0" matches no entry of the report.
    aggiungiViolazioni(r, {{"a/a.0", 3}, {"b/b.0", 0}, {"b/b.1", 9545824}, {"c/c.0", 7}});
    ASSERT_EQ(r.violate.size(), 2u);
    EXPECT_EQ(r.violate[0].chiave(), "b/b.1");
    EXPECT_EQ(r.violate[0].volte, 9545824u);
    // Sorted by count, so 9545824 comes before 3.
    EXPECT_EQ(r.violate[1].chiave(), "a/a.0");
    EXPECT_EQ(r.violazioni, Rapporto::Violazioni::fatto);
    // One weak entry and two breached ones.
    EXPECT_EQ(r.daSistemare(), 3u);

    violazioniNonRiuscite(r, "Have I Been Pwned ha risposto 503");
    EXPECT_EQ(r.violazioni, Rapporto::Violazioni::nonRiuscito);
    EXPECT_TRUE(r.violate.empty());
    // With the breached entries dropped, only the weak "abc" remains.
    EXPECT_EQ(r.daSistemare(), 1u);
}

class RapportoJson : public testing::Test {
  protected:
    // impostaLingua changes the language for what follows, so each test ends back on Italian.
    ~RapportoJson() override { impostaLingua("it"); }
};

TEST_F(RapportoJson, TextsAndSectionsInBothLanguages) {
    const auto l =
        logins({{"a", "Banca", {{"password", kForte, true, giorniFa(800)}}, "https://b.example"},
                {"b", "Posta", {{"password", kForte}}},
                {"c", "Forno", {{"pwd", "abc"}}}});
    Rapporto r = controlloLogin(l, kAdesso);
    // Five to fix: one group (a and b share kForte), weak c, old a (800 days) and breached a and
    // c; a's missing second step is shown but not counted.
    aggiungiViolazioni(r, {{"a/a.0", 1}, {"c/c.0", 9545824}});

    struct Caso {
        const char* lingua;
        std::vector<std::string> attesi;
    };
    const Caso casi[] = {
        {"it",
         {R"("titolo":"5 cose da sistemare")",
          R"("esaminati":"Esaminati 3 login in uso e 3 password.")", R"("violazioni":null)",
          R"("testo":"Forno · pwd · vista 9.545.824 volte")",
          R"("testo":"Banca · password · vista 1 volta")", R"("testo":"Forno · pwd · debolissima")",
          R"("testo":"Banca · password · 2 anni")",
          R"("titolo":"Senza verifica in due passaggi")"}},
        {"en",
         {R"("titolo":"5 things to fix")",
          R"("esaminati":"Examined 3 logins in use and 3 passwords.")",
          R"("testo":"Forno · pwd · seen 9,545,824 times")",
          R"("testo":"Banca · password · seen once")", R"("testo":"Forno · pwd · very weak")",
          R"("testo":"Banca · password · 2 years")", R"("titolo":"Repeated")"}},
    };
    for (const auto& c : casi) {
        impostaLingua(c.lingua);
        const nlohmann::json j = rapportoInJson(r);
        const std::string testo = j.dump();
        for (const auto& a : c.attesi)
            EXPECT_THAT(testo, HasSubstr(a)) << c.lingua;
        // Sections in their order, the last two folded at the start.
        std::vector<std::string> ordine;
        // Each section's id with "+" when it starts open and "-" when folded.
        for (const auto& s : j["sezioni"])
            ordine.push_back(s["id"].get<std::string>() + (s["aperta"].get<bool>() ? "+" : "-"));
        EXPECT_EQ(ordine, (std::vector<std::string>{"violate+", "ripetute+", "deboli+", "vecchie-",
                                                    "senza2fa-"}))
            << c.lingua;
        // No value of any password.
        for (const std::string& v : {kForte, std::string("abc")})
            EXPECT_THAT(testo, Not(HasSubstr(v)));
    }
}

TEST_F(RapportoJson, BreachLineAndNothingFound) {
    // One strong, recent login gives no sections, and violazioni is still spento.
    Rapporto r = controlloLogin(logins({{"a", "A", {{"password", kForte}}}}), kAdesso);
    EXPECT_EQ(rapportoInJson(r)["violazioni"],
              "Il controllo delle violazioni note (Have I Been Pwned) è spento: si accende in "
              "Impostazioni.");
    violazioniNonRiuscite(r, "Have I Been Pwned ha risposto 503");
    const auto j = rapportoInJson(r);
    EXPECT_EQ(j["violazioni"],
              "Controllo delle violazioni note non riuscito: Have I Been Pwned ha risposto 503");
    // The failure line does not count, so the title still says nothing to fix.
    EXPECT_EQ(j["titolo"], "Nessun problema trovato");
    EXPECT_TRUE(j["sezioni"].empty());
}

}  // namespace
}  // namespace tovrin
