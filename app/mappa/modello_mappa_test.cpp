/*
 * Checks modelloMappa and its two naming helpers against hand-built inputs at a fixed "now".
 * Helpers build this device's registry copies, sibling replicas whose sightings are given in whole
 * days before kOra, and a base input for device "qui" whose sync predicate treats any path
 * containing "Dropbox" as synced. A lookup finds a replica by key in the resulting JSON. The tests
 * cover a closed Bunch, bridges and paths between devices, telling equal short names apart, and
 * device kinds and short names.
 */
#include "app/mappa/modello_mappa.h"

#include <gtest/gtest.h>

#include "core/logins/tempo.h"

namespace tovrin {
namespace {

using json = nlohmann::json;

// A fixed instant in milliseconds, passed as adessoMs, so that every "days ago" in the tests is
// measured from the same point.
constexpr std::int64_t kOra = 1'765'000'000'000;  // the map's "now"
// One day is 86,400,000 ms, so giorniFa(3) is the ISO time of kOra minus 259,200,000 ms. The int
// is widened before multiplying so large day counts cannot overflow an int.
std::string giorniFa(int giorni) {
    return isoDaMs(kOra - static_cast<std::int64_t>(giorni) * 86'400'000);
}

// A disk replica stored as a plain file, with the path as both description and reference, last
// aligned at kOra.
CopiaRegistro locale(std::string id, std::string globale, std::string percorso) {
    CopiaRegistro c;
    c.tipo = "disco";
    c.descrizione = percorso;
    c.rif = percorso;
    c.formato = "file";
    c.id = std::move(id);
    // An empty global id leaves idGlobale unset. The first test relies on this to get a key built
    // from the device and the record ("qui:b").
    if (!globale.empty()) c.idGlobale = std::move(globale);
    c.ultimoAllineamento = giorniFa(0);
    return c;
}

// Each (device, days) pair becomes one sighting, with the device id used as both id and name and
// the replica's own type and description copied in.
Sorella sorella(std::string id, std::string descrizione,
                std::vector<std::pair<std::string, int>> viste, std::string tipo = "disco") {
    Sorella s;
    s.id = std::move(id);
    s.tipo = std::move(tipo);
    s.descrizione = std::move(descrizione);
    for (auto& [dispositivo, giorni] : viste)
        s.viste.push_back({dispositivo, dispositivo, giorniFa(giorni), s.tipo, s.descrizione,
                           s.descrizione, "file"});
    return s;
}

// A base input. Only the replica lists and the open-Bunch fields are changed by each test.
IngressoMappa ingresso() {
    IngressoMappa in;
    in.dispositivo = "qui";
    in.nomeDispositivo = "Portatile";
    in.adessoMs = kOra;
    // This predicate makes "/home/ada/Dropbox/…" a synced path, which puts G1 in the
    // "sincronizzata" group.
    in.sincronizzata = [](std::string_view p) {
        return p.find("Dropbox") != std::string_view::npos;
    };
    return in;
}

// Throws when the key is missing, so an absent replica fails the test instead of reading a null
// JSON value.
const json& replica(const json& m, std::string_view chiave) {
    for (const json& r : m["repliche"])
        if (r["chiave"] == chiave) return r;
    throw std::runtime_error("replica assente");
}

// No sorelle, so the Bunch counts as closed: the map is not complete and shows only this device.
TEST(ModelloMappa, AClosedBunchShowsThisDeviceAndItsOwnReplicasOnly) {
    IngressoMappa in = ingresso();
    in.locali = {locale("a", "G1", "/home/ada/Casa.tovrin"),
                 locale("b", "", "/media/usb/Casa.tovrin")};
    // The second copy is marked occasional and awaiting alignment; the test expects group
    // "rimovibile" and state "attesa" for it, and one replica "daAllineare" in the summary.
    in.locali[1].occasionale = true;
    in.locali[1].daAllineare = true;
    const json m = modelloMappa(in);
    EXPECT_FALSE(m["completa"]);
    ASSERT_EQ(m["dispositivi"].size(), 1u);
    EXPECT_EQ(m["dispositivi"][0]["nome"], "Portatile");
    EXPECT_EQ(m["dispositivi"][0]["giorni"], 0);
    // Disks before removable drives; a replica without identity is keyed by its record.
    EXPECT_EQ(m["repliche"][0]["chiave"], "G1");
    EXPECT_EQ(m["repliche"][1]["chiave"], "qui:b");
    EXPECT_EQ(m["repliche"][1]["gruppo"], "rimovibile");
    EXPECT_EQ(m["repliche"][1]["stato"], "attesa");
    EXPECT_EQ(m["repliche"][0]["ponte"], false) << "one device only: no bridge";
    EXPECT_EQ(m["riassunto"], (json{{"dispositivi", 1},
                                    {"repliche", 2},
                                    {"ponti", 0},
                                    {"luoghi", 2},
                                    {"daAllineare", 1},
                                    {"isolate", 0}}));
}

// One local copy plus three siblings spread over four devices: G1 links "qui" and "telefono", G2
// links "telefono" and "ufficio", and G3 sits alone on "vecchio".
TEST(ModelloMappa, BridgesPathsAndIsolatedReplicas) {
    IngressoMappa in = ingresso();
    in.locali = {locale("a", "G1", "/home/ada/Dropbox/Casa.tovrin")};
    in.sorelle = std::vector<Sorella>{
        // Seen here and by the phone: a bridge.
        sorella("G1", "/home/ada/Dropbox/Casa.tovrin", {{"qui", 0}, {"telefono", 3}}),
        // Seen by the phone and the office PC: reached through G1 and the phone.
        sorella("G2", "Google Drive (ada@x.it) · Casa.tovrin", {{"telefono", 10}, {"ufficio", 20}},
                "drive"),
        // Only on a device that shares nothing with the others.
        sorella("G3", "/srv/Casa.tovrin", {{"vecchio", 40}}),
    };
    const json m = modelloMappa(in);
    // With sorelle given, the Bunch counts as open and the map as complete.
    EXPECT_TRUE(m["completa"]);
    const json& g1 = replica(m, "G1");
    EXPECT_EQ(g1["gruppo"], "sincronizzata");
    // Seen by two devices, G1 is a bridge and counts 2 devices.
    EXPECT_TRUE(g1["ponte"]);
    EXPECT_EQ(g1["dispositivi"], 2);
    const json& g2 = replica(m, "G2");
    // G2 is never seen by "qui", so it is "altrove".
    EXPECT_EQ(g2["stato"], "altrove");
    // Three "Casa.tovrin": the account, and the folders.
    EXPECT_EQ(g2["nome"], "Casa.tovrin · ada");
    EXPECT_EQ(g1["nome"], "Casa.tovrin · Dropbox");
    EXPECT_EQ(replica(m, "G3")["nome"], "Casa.tovrin · srv");
    // G2 is reached from here over bridge G1, by way of "telefono".
    EXPECT_EQ(g2["via"], (json{{{"ponte", "G1"}, {"dispositivo", "telefono"}}}));
    // The full hop list: this device reads G1, "telefono" also reads G1, and "telefono" reads G2.
    EXPECT_EQ(g2["percorso"], (json{{{"dispositivo", "qui"}, {"replica", "G1"}},
                                    {{"dispositivo", "telefono"}, {"replica", "G1"}},
                                    {{"dispositivo", "telefono"}, {"replica", "G2"}}}));
    // G3's only device shares no replica with any other, so it is isolated.
    EXPECT_EQ(replica(m, "G3")["isolata"], true);
    EXPECT_EQ(m["repliche"][0]["chiave"], "G2") << "Drive comes first";
    // Bridges are counted over every replica seen by two or more devices, not only over this
    // device's.
    EXPECT_EQ(m["riassunto"]["ponti"], 2) << "G2 is seen by two devices too";
    EXPECT_EQ(m["riassunto"]["isolate"], 1);
    // This device, then by latest sighting.
    std::vector<std::string> ordine;
    // Devices are expected with "qui" first, then by their latest sighting: telefono 3 days (its
    // freshest of 3 and 10), ufficio 20, vecchio 40.
    for (const json& d : m["dispositivi"])
        ordine.push_back(d["id"]);
    EXPECT_EQ(ordine, (std::vector<std::string>{"qui", "telefono", "ufficio", "vecchio"}));
    EXPECT_EQ(m["dispositivi"][1]["genere"], "telefono");
    EXPECT_EQ(m["dispositivi"][3]["giorni"], 40);

    // Keys edges as "device→replica" to look up each edge's freshness.
    std::map<std::string, std::string> freschezze;
    for (const json& a : m["archi"])
        freschezze[a["dispositivo"].get<std::string>() + "→" + a["replica"].get<std::string>()] =
            a["freschezza"];
    // Expected freshness at 0, 10 and 20 days: "recente", "vecchia", "antica".
    EXPECT_EQ(freschezze["qui→G1"], "recente");
    EXPECT_EQ(freschezze["telefono→G2"], "vecchia");
    EXPECT_EQ(freschezze["ufficio→G2"], "antica");

    // Declared dead, the bridge is no bridge and the path through it is gone.
    (*in.sorelle)[0].morta = "2025-01-01T00:00:00.000Z";
    in.locali[0].morta = true;
    const json dopo = modelloMappa(in);
    EXPECT_FALSE(replica(dopo, "G1")["ponte"]);
    EXPECT_EQ(replica(dopo, "G2")["isolata"], true);
}

// Short names collide in pairs. The test expects the account's user to tell ada from bruno, the
// mail domain when the user is the same, and the parent folder for files.
TEST(ModelloMappa, EqualShortNamesAreToldApart) {
    IngressoMappa in = ingresso();
    in.sorelle = std::vector<Sorella>{
        sorella("D1", "Google Drive (ada@x.it) · Personale.tovrin", {{"qui", 1}}, "drive"),
        sorella("D2", "Google Drive (bruno@x.it) · Personale.tovrin", {{"qui", 1}}, "drive"),
        sorella("D3", "Google Drive (ada@y.it) · Lavoro.tovrin", {{"qui", 1}}, "drive"),
        sorella("D4", "Google Drive (ada@z.it) · Lavoro.tovrin", {{"qui", 1}}, "drive"),
        sorella("F1", "/home/ada/Casa/Bunch.tovrin", {{"qui", 1}}),
        sorella("F2", "/media/usb/Bunch.tovrin", {{"qui", 1}}),
    };
    const json m = modelloMappa(in);
    EXPECT_EQ(replica(m, "D1")["nome"], "Personale.tovrin · ada");
    EXPECT_EQ(replica(m, "D2")["nome"], "Personale.tovrin · bruno");
    EXPECT_EQ(replica(m, "D3")["nome"], "Lavoro.tovrin · y.it");
    EXPECT_EQ(replica(m, "D4")["nome"], "Lavoro.tovrin · z.it");
    EXPECT_EQ(replica(m, "F1")["nome"], "Bunch.tovrin · Casa");
    EXPECT_EQ(replica(m, "F2")["nome"], "Bunch.tovrin · usb");
}

// genereDaNome from device names, and nomeBreve from descriptions with "·", Windows and Unix
// paths, a trailing slash, and plain text.
TEST(ModelloMappa, DeviceKindsAndShortNames) {
    const std::pair<const char*, const char*> generi[] = {{"Pixel 8", "telefono"},
                                                          {"iPhone di Ada", "telefono"},
                                                          {"Linux · Firefox", "browser"},
                                                          {"Mac · app", "computer"},
                                                          {"Linux · app", "computer"}};
    for (const auto& [nome, genere] : generi)
        EXPECT_EQ(genereDaNome(nome), genere) << nome;
    // A trailing "/" is dropped before the last segment is taken, and a text with no separator
    // stays as it is.
    const std::pair<const char*, const char*> nomi[] = {
        {"Google Drive · Casa.tovrin", "Casa.tovrin"},
        {"C:\\Utenti\\ada\\Casa.tovrin", "Casa.tovrin"},
        {"/home/ada/cartella/", "cartella"},
        {"memoria", "memoria"}};
    for (const auto& [descrizione, breve] : nomi)
        EXPECT_EQ(nomeBreve(descrizione), breve) << descrizione;
}

}  // namespace
}  // namespace tovrin
