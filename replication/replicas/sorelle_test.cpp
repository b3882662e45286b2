#include "replication/replicas/sorelle.h"

#include <gtest/gtest.h>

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

    EXPECT_TRUE(leggiSorelle(Json()).empty());
    EXPECT_TRUE(leggiSorelle(Json::array()).empty());
}

}  // namespace
}  // namespace tovrin
