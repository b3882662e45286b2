/*
 * Checks the map reader and entry builders of the replica list. Covered are how leggiSorelle
 * groups, defaults and orders entries, including malformed keys and values; when nuoveViste writes
 * a sight or a "c:" entry; and that voceMorta and voceOccasionale keep an entry's old members.
 */
#include "replication/replicas/sorelle.h"

#include <gtest/gtest.h>

#include "core/logins/tempo.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> identita(const std::vector<Sorella>& s) {
    std::vector<std::string> r;
    for (const auto& x : s)
        r.push_back(x.id);
    return r;
}

TEST(Sorelle, ReadingTheMap) {
    // The last six entries are malformed (empty identity, empty device, no '@', bare "c:",
    // non-object value, unknown prefix), so no E, F or G replica appears.
    const Json voci = Json::parse(R"({
      "c:A": {"t": "2026-01-01T00:00:00.000Z", "tipo": "drive", "descrizione": "Google Drive · F",
              "occasionale": true},
      "v:A@dev11111": {"t": "2026-01-02T00:00:00.000Z", "quando": "2026-01-03T00:00:00.000Z",
                       "nomeDispositivo": "Portatile", "rif": "id1", "formato": "file"},
      "v:A@dev22222": {"t": "2026-01-05T00:00:00.000Z", "tipo": "disco",
                       "descrizione": "/x/F.tovrin", "rif": 7, "formato": "cartella"},
      "v:B@dev11111": {"t": "2026-01-04T00:00:00.000Z", "quando": "2026-01-04T00:00:00.000Z",
                       "descrizione": "/u/F.tovrin", "rif": "/u/F.tovrin"},
      "c:C": {"t": "2026-01-01T00:00:00.000Z", "descrizione": "vecchia", "morta": "2026-01-09T00:00:00.000Z"},
      "v:C@dev11111": {"t": "2026-02-01T00:00:00.000Z"},
      "c:D": {"t": "2026-01-01T00:00:00.000Z", "morta": ""},
      "v:@dev11111": {"t": "2026-01-01T00:00:00.000Z"},
      "v:E@": {"t": "2026-01-01T00:00:00.000Z"},
      "v:Fsenza": {"t": "2026-01-01T00:00:00.000Z"},
      "c:": {"t": "2026-01-01T00:00:00.000Z"},
      "c:G": "non un oggetto",
      "altro": {"t": "2026-01-01T00:00:00.000Z"}
    })");
    const auto sorelle = leggiSorelle(voci);
    // Live first, most recently seen first; D was never seen; C is dead.
    ASSERT_EQ(identita(sorelle), (std::vector<std::string>{"A", "B", "D", "C"}));

    const Sorella& a = sorelle[0];
    EXPECT_EQ(a.tipo, "drive");
    EXPECT_EQ(a.descrizione, "Google Drive · F");
    EXPECT_TRUE(a.occasionale);
    EXPECT_FALSE(a.morta);
    // The latest time comes from dev22222's t, since that sight has no quando.
    EXPECT_EQ(a.ultimaVista, "2026-01-05T00:00:00.000Z");
    ASSERT_EQ(a.viste.size(), 2u);
    const VistaSorella& recente = a.viste[0];
    EXPECT_EQ(recente.dispositivo, "dev22222");
    EXPECT_EQ(recente.nomeDispositivo, "dev22222");
    EXPECT_EQ(recente.quando, "2026-01-05T00:00:00.000Z");  // no quando: its t
    EXPECT_EQ(recente.tipo, "disco");
    EXPECT_FALSE(recente.rif);  // not text
    EXPECT_FALSE(recente.formato);
    const VistaSorella& vecchia = a.viste[1];
    EXPECT_EQ(vecchia.nomeDispositivo, "Portatile");
    EXPECT_EQ(vecchia.quando, "2026-01-03T00:00:00.000Z");
    // No tipo in the sight, so the replica's kind from c:A applies.
    EXPECT_EQ(vecchia.tipo, "drive");  // the record's
    EXPECT_EQ(vecchia.rif, "id1");
    EXPECT_EQ(vecchia.formato, "file");
    EXPECT_EQ(vecchia.descrizione, "");

    const Sorella& b = sorelle[1];
    EXPECT_EQ(b.tipo, "disco");               // no "c:" entry
    EXPECT_EQ(b.descrizione, "/u/F.tovrin");  // from the latest sight
    EXPECT_FALSE(b.occasionale);

    EXPECT_EQ(sorelle[2].id, "D");
    EXPECT_FALSE(sorelle[2].morta);  // empty text: alive again
    EXPECT_FALSE(sorelle[2].ultimaVista);

    EXPECT_EQ(sorelle[3].morta, "2026-01-09T00:00:00.000Z");
    EXPECT_EQ(sorelle[3].descrizione, "vecchia");

    // A null or array map reads as no replicas.
    EXPECT_TRUE(leggiSorelle(Json()).empty());
    EXPECT_TRUE(leggiSorelle(Json::array()).empty());
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// A fixed instant in milliseconds, and one hour in milliseconds.
constexpr std::int64_t kOra = 1'780'000'000'000;
constexpr std::int64_t kOraMs = 3'600'000;

CopiaRegistro identificata(const std::string& identita, const std::string& rif) {
    CopiaRegistro c;
    c.id = "r" + identita;
    c.tipo = "disco";
    c.descrizione = rif;
    c.rif = rif;
    c.formato = "file";
    c.occasionale = true;
    if (!identita.empty()) c.idGlobale = identita;
    return c;
}

// A's sight is 5 hours old, so it is not due. B's is 7 hours old, read from t. C's time is
// unreadable and D's is exactly six hours, so neither gets a sight, but both lack a "c:" entry. E
// was seen only by another device. The record without identity is skipped.
TEST(Sorelle, SightsAtMostEverySixHours) {
    const std::string ora = isoDaMs(kOra);
    const Json voci = {
        {"c:A", {{"t", isoDaMs(kOra - 100 * kOraMs)}}},
        {"v:A@quiquiqu",
         {{"t", isoDaMs(kOra - 5 * kOraMs)}, {"quando", isoDaMs(kOra - 5 * kOraMs)}}},
        {"c:B", {{"t", isoDaMs(kOra - 100 * kOraMs)}}},
        {"v:B@quiquiqu", {{"t", isoDaMs(kOra - 7 * kOraMs)}}},  // no quando: its t
        {"v:C@quiquiqu", {{"t", "un giorno"}}},
        {"v:D@quiquiqu", {{"t", isoDaMs(kOra - kIntervalloVisteMs)}}},  // exactly six hours
        {"v:E@altro111", {{"t", isoDaMs(kOra - kOraMs)}}},              // another device's sight
    };
    const std::vector<CopiaRegistro> copie = {
        identificata("A", "/a.tovrin"), identificata("B", "/b.tovrin"),
        identificata("C", "/c.tovrin"), identificata("D", "/d.tovrin"),
        identificata("E", "/e.tovrin"), identificata("", "/senza.tovrin")};
    const Json nuove = nuoveViste(voci, copie, "quiquiqu", "Studio", kOra);

    std::vector<std::string> chiavi;
    for (const auto& [chiave, voce] : nuove.items())
        chiavi.push_back(chiave);
    // Keys follow the records' order, each record's sight before its "c:" entry.
    EXPECT_EQ(chiavi,
              (std::vector<std::string>{"v:B@quiquiqu", "c:C", "c:D", "v:E@quiquiqu", "c:E"}));
    EXPECT_EQ(nuove["v:B@quiquiqu"], (Json{{"t", ora},
                                           {"quando", ora},
                                           {"nomeDispositivo", "Studio"},
                                           {"tipo", "disco"},
                                           {"descrizione", "/b.tovrin"},
                                           {"rif", "/b.tovrin"},
                                           {"formato", "file"}}));
    EXPECT_EQ(
        nuove["c:E"],
        (Json{{"t", ora}, {"tipo", "disco"}, {"descrizione", "/e.tovrin"}, {"occasionale", true}}));

    // A folder replica's sight carries no format.
    auto cartella = identificata("F", "/f");
    // Without a format the sight leaves the field out, as with folder replicas.
    cartella.formato.reset();
    EXPECT_FALSE(
        nuoveViste(Json::object(), {cartella}, "q", "n", kOra)["v:F@q"].contains("formato"));
    // A's sight is recent and c:A exists, so nothing is due and the result is empty.
    EXPECT_TRUE(nuoveViste(voci, {identificata("A", "/a.tovrin")}, "quiquiqu", "S", kOra).empty());
}

TEST(Sorelle, DeadAndRemovableEntriesKeepTheOldMembers) {
    const Json voci = {{"c:A",
                        {{"t", "2026-01-01T00:00:00.000Z"},
                         {"tipo", "drive"},
                         {"descrizione", "Google Drive · F"},
                         {"occasionale", false},
                         {"altro", 1}}}};
    const Json morta = voceMorta(voci, "A", true, kOra);
    EXPECT_EQ(morta, (Json{{"c:A",
                            {{"t", isoDaMs(kOra)},
                             {"tipo", "drive"},
                             {"descrizione", "Google Drive · F"},
                             {"occasionale", false},
                             {"altro", 1},
                             {"morta", isoDaMs(kOra)}}}}));
    EXPECT_EQ(voceMorta(voci, "A", false, kOra)["c:A"]["morta"], "");
    EXPECT_EQ(voceMorta(voci, "Z", true, kOra),
              (Json{{"c:Z", {{"t", isoDaMs(kOra)}, {"morta", isoDaMs(kOra)}}}}));
    // Read back, the newer entry decides.
    auto unite = voci;
    // update replaces c:A whole with the built entry, which already carries the old members, so no
    // member is lost.
    unite.update(morta);
    EXPECT_TRUE(leggiSorelle(unite)[0].morta);

    const Json occ = voceOccasionale(voci, "A", "disco", "/a.tovrin", true, kOra);
    EXPECT_EQ(occ["c:A"]["tipo"], "disco");
    EXPECT_EQ(occ["c:A"]["descrizione"], "/a.tovrin");
    EXPECT_EQ(occ["c:A"]["occasionale"], true);
    EXPECT_EQ(occ["c:A"]["altro"], 1);
}

}  // namespace
}  // namespace tovrin
