/*
 * Checks the family diagnosis against hand-built replica lists. Small builders make sightings
 * timed back from one fixed now, plus replicas and this device's records, and the tests feed them
 * to statoFamiglia, riassuntoFamiglia, duplicati and giorniDa, comparing the kinds of findings in
 * the order they come back. Most calls pass kSenzaDisco so results never depend on the machine's
 * disks. The storage-root tests call the default discoDi on /Volumes and drive-letter paths, on a
 * real temporary folder, and on /proc when it exists.
 */
#include "replication/replicas/diagnosi_famiglia.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/logins/tempo.h"

namespace tovrin {
namespace {

// Fixed now in milliseconds; every sighting time is taken back from it, so day counts never depend
// on the clock.
constexpr std::int64_t kOra = 1'780'000'000'000;
constexpr std::int64_t kOraMs = 3'600'000;
// One day is 24 × 3,600,000 = 86,400,000 ms.
constexpr std::int64_t kGiornoMs = 24 * kOraMs;
// Identifier passed as this device in every call, so sightings by it count as reached from here.
const std::string kQui = "quiquiqu";

// A sighting by a device made fa ms before kOra; a negative fa puts it in the future. The device's
// name falls back to its identifier, so a dispositivo-assente finding shows the identifier unless
// a name is given.
VistaSorella vista(const std::string& dispositivo, std::int64_t fa, const std::string& nome = "") {
    VistaSorella v;
    v.dispositivo = dispositivo;
    v.nomeDispositivo = nome.empty() ? dispositivo : nome;
    v.quando = isoDaMs(kOra - fa);
    return v;
}

// The description falls back to the id, so a ponte-unico finding reports the id unless a
// description is given.
Sorella sorella(const std::string& id, std::vector<VistaSorella> viste,
                const std::string& descrizione = "") {
    Sorella s;
    s.id = id;
    s.descrizione = descrizione.empty() ? id : descrizione;
    s.viste = std::move(viste);
    return s;
}

// A record here whose id is "r" plus the identity and whose description equals its reference; an
// empty identity leaves idGlobale unset, which is how the duplicati test builds a record with no
// identity.
CopiaRegistro copia(const std::string& identita, const std::string& tipo = "disco",
                    const std::string& rif = "/x/a.tovrin") {
    CopiaRegistro c;
    c.id = "r" + identita;
    c.tipo = tipo;
    c.rif = rif;
    c.descrizione = rif;
    c.formato = "file";
    if (!identita.empty()) c.idGlobale = identita;
    return c;
}

// Only the kinds, in order, so a test can check the order statoFamiglia promises.
std::vector<std::string> generi(const std::vector<Rilievo>& r) {
    std::vector<std::string> g;
    for (const auto& x : r)
        g.push_back(x.genere);
    return g;
}

// Disk lookup that never finds a root: stesso-disco cannot fire and the file system is never read.
const DiscoDi kSenzaDisco = [](std::string_view) { return std::optional<std::string>(); };

TEST(DiagnosiFamiglia, BridgesAndIslands) {
    // Two devices, each seeing only its own private replica: an island on both.
    const std::vector<Sorella> private_ = {sorella("P1", {vista(kQui, kOraMs)}),
                                           sorella("P2", {vista("altro111", kOraMs)})};
    // P1 is reached here and P2 is marked as not reachable; seen from the other device the result
    // is the same. The summary counts 2 devices and no bridge, since each replica is seen by one
    // device only.
    EXPECT_EQ(generi(statoFamiglia(private_, {copia("P1")}, kQui, {"P2"}, kOra, kSenzaDisco)),
              std::vector<std::string>{"isola"});
    EXPECT_EQ(generi(statoFamiglia(private_, {copia("P2")}, "altro111", {"P1"}, kOra, kSenzaDisco)),
              std::vector<std::string>{"isola"});
    EXPECT_EQ(riassuntoFamiglia(private_, {copia("P1")}, kQui), (RiassuntoFamiglia{2, 0, 0}));

    // One shared replica reachable here: the only bridge.
    const std::vector<Sorella> ponte = {
        sorella("S", {vista(kQui, kOraMs), vista("altro111", kOraMs)}, "Chiavetta"),
        sorella("P1", {vista(kQui, kOraMs)})};
    const auto r = statoFamiglia(ponte, {copia("S"), copia("P1")}, kQui, {}, kOra, kSenzaDisco);
    ASSERT_EQ(generi(r), std::vector<std::string>{"ponte-unico"});
    EXPECT_EQ(r[0].ponte, "Chiavetta");
    // S is seen by both devices, so it is 1 bridge, and it is reached here because a record of it
    // is in the list.
    EXPECT_EQ(riassuntoFamiglia(ponte, {copia("S")}, kQui), (RiassuntoFamiglia{2, 1, 1}));

    // The bridge is not reachable here: an island; it is also a replica to link.
    EXPECT_EQ(generi(statoFamiglia(ponte, {copia("P1")}, kQui, {}, kOra, kSenzaDisco)),
              (std::vector<std::string>{"isola", "da-collegare"}));
    // Detached records do not reach anything.
    auto staccata = copia("S");
    // S is also listed as not reachable here, which is why da-collegare no longer appears as it
    // did just above.
    staccata.dissociata = true;
    EXPECT_EQ(generi(statoFamiglia(ponte, {staccata, copia("P1")}, kQui, {"S"}, kOra, kSenzaDisco)),
              std::vector<std::string>{"isola"});

    // Two bridges, one here: nothing to say.
    auto due = ponte;
    // T, seen by both devices and reached here, is a second bridge, so ponte-unico no longer
    // applies.
    due.push_back(sorella("T", {vista(kQui, kOraMs), vista("altro111", kOraMs)}));
    EXPECT_TRUE(
        statoFamiglia(due, {copia("S"), copia("T"), copia("P1")}, kQui, {}, kOra, kSenzaDisco)
            .empty());

    // One device alone, or bridges only through dead replicas: no island.
    EXPECT_TRUE(statoFamiglia({sorella("P1", {vista(kQui, kOraMs)})}, {copia("P1")}, kQui, {}, kOra,
                              kSenzaDisco)
                    .empty());
    auto morta = ponte;
    // Setting morta leaves S out, so only P1 is left, seen by this device alone: one device, so no
    // island.
    morta[0].morta = "2026-01-01T00:00:00.000Z";
    EXPECT_TRUE(statoFamiglia(morta, {copia("P1")}, kQui, {}, kOra, kSenzaDisco).empty());
}

TEST(DiagnosiFamiglia, AbsentDevices) {
    struct Caso {
        const char* nome;
        std::int64_t fa;
        std::optional<std::int64_t> giorni;
    };
    // 14 whole days is the threshold, and reaching it exactly counts while one hour less does not.
    // 30 days and an hour rounds down to 30, and a sighting a day ahead gives nothing.
    const Caso casi[] = {
        {"exactly 14 days", 14 * kGiornoMs, 14},
        {"13 days 23 hours", 14 * kGiornoMs - kOraMs, std::nullopt},
        {"30 days and a bit", 30 * kGiornoMs + kOraMs, 30},
        {"in the future", -kGiornoMs, std::nullopt},
    };
    for (const auto& caso : casi) {
        // The device's latest sight counts, whichever replica it is of.
        const std::vector<Sorella> s = {
            sorella("S", {vista(kQui, kOraMs), vista("altro111", caso.fa + kGiornoMs, "Vecchio")}),
            sorella("T", {vista(kQui, kOraMs), vista("altro111", caso.fa, "Studio")})};
        const auto r = statoFamiglia(s, {copia("S"), copia("T")}, kQui, {}, kOra, kSenzaDisco);
        if (!caso.giorni) {
            EXPECT_TRUE(r.empty()) << caso.nome;
            continue;
        }
        ASSERT_EQ(r.size(), 1u) << caso.nome;
        EXPECT_EQ(r[0].genere, "dispositivo-assente");
        EXPECT_EQ(r[0].nome, "Studio");
        EXPECT_EQ(r[0].giorni, caso.giorni) << caso.nome;
    }

    // This device's own old sights and unreadable times never count.
    auto illeggibile = vista("altro111", 0);
    // altro111's only sighting cannot be read, so it is never reported absent. This device's own
    // sighting is 100 days old and is not reported either. terzo111's recent sighting makes S a
    // bridge.
    illeggibile.quando = "ieri";
    const std::vector<Sorella> s = {
        sorella("S", {vista(kQui, 100 * kGiornoMs), illeggibile, vista("terzo111", kOraMs)})};
    EXPECT_EQ(generi(statoFamiglia(s, {copia("S")}, kQui, {}, kOra, kSenzaDisco)),
              std::vector<std::string>{"ponte-unico"});
}

TEST(DiagnosiFamiglia, SameDiskAndReplicasToLink) {
    // A, B and C are here and seen only by this device; D and E are on another device. E is marked
    // as not reachable, and D is neither here nor marked, so it is the one replica to link (quante
    // 1).
    const std::vector<Sorella> s = {
        sorella("A", {vista(kQui, kOraMs)}), sorella("B", {vista(kQui, kOraMs)}),
        sorella("C", {vista(kQui, kOraMs)}), sorella("D", {vista("altro111", kOraMs)}),
        sorella("E", {vista("altro111", kOraMs)})};
    // B sits in a subfolder but shares the /Volumes/USB root, so all three records here are on one
    // disk.
    const std::vector<CopiaRegistro> usb = {copia("A", "disco", "/Volumes/USB/a.tovrin"),
                                            copia("B", "disco", "/Volumes/USB/x/b.tovrin"),
                                            copia("C", "disco", "/Volumes/USB/c.tovrin")};
    auto r = statoFamiglia(s, usb, kQui, {"E"}, kOra);
    ASSERT_EQ(generi(r), (std::vector<std::string>{"isola", "stesso-disco", "da-collegare"}));
    EXPECT_EQ(r[1].disco, "/Volumes/USB");
    EXPECT_EQ(r[2].quante, 1u);

    // With C as a Drive record, or on another volume, the records here no longer all share the USB
    // root, so no stesso-disco. D is now marked as not reachable, so no da-collegare either.
    auto conDrive = usb;
    conDrive[2] = copia("C", "drive", "1AbC");
    EXPECT_EQ(generi(statoFamiglia(s, conDrive, kQui, {"D", "E"}, kOra)),
              std::vector<std::string>{"isola"});
    auto dueDischi = usb;
    dueDischi[2].rif = "/Volumes/Altra/c.tovrin";
    EXPECT_EQ(generi(statoFamiglia(s, dueDischi, kQui, {"D", "E"}, kOra)),
              std::vector<std::string>{"isola"});
    // A single replica here says nothing about disks.
    EXPECT_EQ(generi(statoFamiglia(s, {usb[0]}, kQui, {"B", "C", "D", "E"}, kOra)),
              std::vector<std::string>{"isola"});
}

TEST(DiagnosiFamiglia, StorageRootOfAPath) {
    struct Caso {
        const char* percorso;
        std::optional<std::string> disco;
    };
    // Cloud-synced folders give no root, and the CloudStorage match ignores letter case. Drive
    // letters come back upper-cased with either separator. Relative and empty paths give nothing.
    const Caso casi[] = {
        {"/Volumes/USB/a.tovrin", "/Volumes/USB"},
        {"/Volumes/USB", "/Volumes/USB"},
        {"/Users/m/Library/CloudStorage/GoogleDrive-a@b.c/My Drive/a.tovrin", std::nullopt},
        {"/Users/m/Library/cloudstorage/x/a.tovrin", std::nullopt},
        {"/Users/m/Dropbox/a.tovrin", std::nullopt},
        {"/Users/m/OneDrive/a.tovrin", std::nullopt},
        {"/Volumes/GoogleDrive-x/a.tovrin", std::nullopt},
        {"/Users/m/Google Drive/a.tovrin", std::nullopt},
        {"c:\\Users\\m\\a.tovrin", "C:"},
        {"D:/a.tovrin", "D:"},
        {"relativo/a.tovrin", std::nullopt},
        {"", std::nullopt},
        // Neither the path nor its folder exists: an unplugged drive, disk unknown.
        {"/non/esiste/da/nessuna/parte/a.tovrin", std::nullopt},
    };
    for (const auto& caso : casi)
        EXPECT_EQ(discoDi(caso.percorso), caso.disco) << caso.percorso;
}

TEST(DiagnosiFamiglia, StorageRootFollowsTheDeviceNotThePath) {
    // mkdtemp overwrites the XXXXXX in place, hence the writable buffer from data().
    std::string cartella = (std::filesystem::temp_directory_path() / "tovrin-disco-XXXXXX");
    ASSERT_NE(mkdtemp(cartella.data()), nullptr);
    const std::string sotto = cartella + "/sotto";
    ASSERT_EQ(mkdir(sotto.c_str(), 0700), 0);
    // The file does not exist yet but its folder does, so the root comes from the folder's device.
    const auto radice = discoDi(cartella + "/a.tovrin");  // a file not there yet
    ASSERT_TRUE(radice);
    EXPECT_EQ(discoDi(sotto + "/b.tovrin"), radice);
    // A trailing slash still finds the same folder, while a missing folder with no existing path
    // gives nothing.
    EXPECT_EQ(discoDi(sotto + "/"), radice);
    EXPECT_FALSE(discoDi(cartella + "/manca/c.tovrin"));
    struct stat a {
    }, b{};
    ASSERT_EQ(stat(cartella.c_str(), &a), 0);
    ASSERT_EQ(stat(radice->c_str(), &b), 0);
    // The root lies on the same device as the temporary folder.
    EXPECT_EQ(a.st_dev, b.st_dev);
    if (*radice != "/") {
        // The root is the mount point: its parent is on another device.
        const auto madre = std::filesystem::path(*radice).parent_path();
        ASSERT_EQ(stat(madre.c_str(), &b), 0);
        EXPECT_NE(a.st_dev, b.st_dev);
    }
    // /proc is a file system of its own on Linux: never the same root as the temporary folder.
    struct stat proc {};
    if (stat("/proc/self", &proc) == 0 && proc.st_dev != a.st_dev) {
        EXPECT_NE(discoDi("/proc/self/status"), radice);
    }
    std::filesystem::remove_all(cartella);
}

TEST(DiagnosiFamiglia, DuplicatedIdentities) {
    const auto online = copia("X", "drive", "1AbC");
    auto onlineConNome = online;
    onlineConNome.descrizione = "Google Drive · Famiglia.tovrin";
    // The local file lies in the Google Drive folder. Its name differs from the online record's
    // description only in letter case and a trailing space, yet it still counts as the same file.
    const auto locale =
        copia("X", "disco",
              "/Users/m/Library/CloudStorage/GoogleDrive-m@x.it/Il mio Drive/FAMIGLIA.tovrin ");
    auto altrove = locale;
    altrove.rif = "/Users/m/Documenti/Famiglia.tovrin";
    auto altroNome = locale;
    altroNome.rif = "/Users/m/Library/CloudStorage/GoogleDrive-m@x.it/Il mio Drive/Casa.tovrin";
    auto staccata = copia("Y");
    staccata.dissociata = true;

    struct Caso {
        const char* nome;
        std::vector<CopiaRegistro> copie;
        std::vector<std::string> generi;
    };
    // Once any record of an identity lies outside the Drive folder, as with three records or two
    // disk copies, the whole group is copiata. Detached records and records without an identity
    // are never grouped.
    const Caso casi[] = {
        {"the same Drive file two ways", {onlineConNome, locale}, {"stessa-via"}},
        {"a disk copy outside the Drive folder", {onlineConNome, altrove}, {"copiata"}},
        {"another file name", {onlineConNome, altroNome}, {"copiata"}},
        {"three records", {onlineConNome, locale, altrove}, {"copiata"}},
        {"two disk copies", {locale, altrove}, {"copiata"}},
        {"detached and unidentified ones left out", {copia("Y"), staccata, copia("")}, {}},
        {"distinct identities", {copia("A"), copia("B")}, {}},
    };
    for (const auto& caso : casi) {
        std::vector<std::string> g;
        for (const auto& d : duplicati(caso.copie))
            g.push_back(d.genere);
        EXPECT_EQ(g, caso.generi) << caso.nome;
    }
    // Z appears only once, so only X is reported, holding both of its records.
    const auto d = duplicati({onlineConNome, locale, copia("Z")});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].idGlobale, "X");
    EXPECT_EQ(d[0].repliche.size(), 2u);
}

TEST(DiagnosiFamiglia, DaysSince) {
    // Three days less 1 ms rounds down to 2 and exactly three days gives 3. A time one day ahead
    // is clamped to 0, and unreadable text or no time gives nothing.
    EXPECT_EQ(giorniDa(isoDaMs(kOra - 3 * kGiornoMs + 1), kOra), 2);
    EXPECT_EQ(giorniDa(isoDaMs(kOra - 3 * kGiornoMs), kOra), 3);
    EXPECT_EQ(giorniDa(isoDaMs(kOra + kGiornoMs), kOra), 0);
    EXPECT_FALSE(giorniDa("mai", kOra));
    EXPECT_FALSE(giorniDa(std::nullopt, kOra));
}

}  // namespace
}  // namespace tovrin
