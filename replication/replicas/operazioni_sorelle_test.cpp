/*
 * Tests the operations that change a Bunch's replica list and the registry together: declaring a
 * replica dead or alive, marking it removable, linking replicas known from the list, and the
 * checks on which references may be opened. The fixture keeps a registry in a temporary folder
 * with a manual clock, and aggiungi registers disk records under an identity. Aperto builds an
 * open Bunch whose map writes are recorded, and Luoghi opens in-memory places by path and logs
 * every open. Each test can therefore check what was saved, what the registry holds and what was
 * opened.
 */
#include "replication/replicas/operazioni_sorelle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/bunch/errori.h"
#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/file_memoria.h"
#include "replication/places/luogo_file.h"
#include "replication/places/luogo_memoria.h"
#include "replication/registry/prova_registro.h"
#include "core/logins/tempo.h"
#include "replication/replicas/identita.h"
#include "replication/replicas/prova_repliche.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

// Header for new records; aggiungi replaces its id with the Bunch it targets.
const Json kTestata = {{"formato", "tovrin/1"}, {"id", "B"}, {"etichetta", "Casa"}};

class OperazioniSorelle : public testing::Test {
  protected:
    // Registers a disk record in Bunch `bunch` with rif in two fields of its reference, one of
    // which becomes the record's description (RemovableMark expects "/a.tovrin" there). It then
    // binds the identity and returns the registry's own record id, not the identity.
    std::string aggiungi(const std::string& rif, const std::string& identita,
                         const std::string& bunch = "B") {
        Json t = kTestata;
        t["id"] = bunch;
        const auto id =
            registro.aggiungiCopia(t, {"disco", rif, rif, "file", std::nullopt}).copia.id;
        registro.impostaIdentita(bunch, id, identita);
        return id;
    }

    test::CartellaTemporanea cartella;
    // Members are built in declaration order, so archivio's folder exists before it is used, and
    // registro gets an already built archivio and orario.
    ArchivioRegistro archivio{cartella.percorso() + "/dati"};
    OrarioManuale orario;
    Registro registro{archivio, orario, casuali, "prova"};
};

// The open Bunch with a map, remembering what it was asked to save.
struct Aperto {
    // Every map handed to scriviSorelle, in call order; its size shows whether an operation wrote
    // at all.
    std::vector<Json> salvate;
    BunchAperto bunch;
    explicit Aperto(Json sorelle, std::optional<std::string> inUso = std::nullopt) {
        bunch.id = "B";
        bunch.sorelle = std::move(sorelle);
        bunch.identitaInUso = std::move(inUso);
        // The lambda captures this, so an Aperto must stay where it was built; a copy or move
        // would leave the callback writing into the old object.
        bunch.scriviSorelle = [this](Json voci) -> QCoro::Task<void> {
            salvate.push_back(std::move(voci));
            co_return;
        };
    }
};

// Two records share identity X. Declaring X dead writes one entry over the old c:X and marks both
// records. Reviving clears the mark. Refused calls write and change nothing.
TEST_F(OperazioniSorelle, DeclaringDeadAndAlive) {
    const auto a = aggiungi("/a.tovrin", "X");
    const auto b = aggiungi("/b.tovrin", "X");
    aggiungi("/c.tovrin", "Y");
    // The open Bunch runs as identity Y, so Y is the replica in use.
    Aperto aperto(Json{{"c:X",
                        {{"t", "2026-01-01T00:00:00.000Z"},
                         {"tipo", "disco"},
                         {"descrizione", "Chiavetta"},
                         {"occasionale", true}}}},
                  "Y");
    // The manual clock is never advanced here, so every entry time written below equals ora.
    const std::string ora = isoDaMs(orario.adessoMs());

    // The awaited result is expected false when declaring dead and true when reviving.
    EXPECT_FALSE(
        test::aspetta(dichiaraMorta(registro, &aperto.bunch, "X", true, orario.adessoMs())));
    ASSERT_EQ(aperto.salvate.size(), 1u);
    EXPECT_EQ(aperto.salvate[0], (Json{{"c:X",
                                        {{"t", ora},
                                         {"tipo", "disco"},
                                         {"descrizione", "Chiavetta"},
                                         {"occasionale", true},
                                         {"morta", ora}}}}));
    // Both records with identity X follow the declaration, because it targets the identity rather
    // than a record.
    for (const auto& id : {a, b}) {
        const auto c = *registro.copia("B", id);
        EXPECT_TRUE(c.morta && c.dissociata && !c.daAllineare);
    }

    EXPECT_TRUE(
        test::aspetta(dichiaraMorta(registro, &aperto.bunch, "X", false, orario.adessoMs())));
    // Alive again is written as empty text, which leggiSorelle reads as not dead.
    EXPECT_EQ(aperto.salvate[1]["c:X"]["morta"], "");
    EXPECT_TRUE(registro.copia("B", a)->daAllineare);
    EXPECT_FALSE(registro.copia("B", a)->dissociata);

    // Returns the message of the ErroreCassaforte thrown by the call, or empty text when nothing
    // is thrown.
    const auto errore = [&](const BunchAperto* quale, const std::string& id) {
        try {
            test::aspetta(dichiaraMorta(registro, quale, id, true, orario.adessoMs()));
        } catch (const ErroreCassaforte& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(errore(nullptr, "X"), "Apri il Bunch per dichiarare morta una replica.");
    EXPECT_EQ(errore(&aperto.bunch, "Y"), "È la replica in uso: non può essere morta.");
    // Still two writes, so neither refused call saved an entry, and record a kept its revived
    // state.
    EXPECT_EQ(aperto.salvate.size(), 2u);
    EXPECT_FALSE(registro.copia("B", a)->morta);
}

// The removable mark goes to the registry every time, and also to the map when the Bunch is open
// and the record has an identity.
TEST_F(OperazioniSorelle, RemovableMarkReachesTheListWhenOpen) {
    const auto a = aggiungi("/a.tovrin", "X");
    Aperto aperto(Json::object());
    // The expected entry is built from the registry record: kind disco, the record's description,
    // and key c:X from its identity.
    test::aspetta(impostaOccasionale(registro, &aperto.bunch, "B", a, true, orario.adessoMs()));
    EXPECT_TRUE(registro.copia("B", a)->occasionale);
    ASSERT_EQ(aperto.salvate.size(), 1u);
    EXPECT_EQ(aperto.salvate[0], (Json{{"c:X",
                                        {{"t", isoDaMs(orario.adessoMs())},
                                         {"tipo", "disco"},
                                         {"descrizione", "/a.tovrin"},
                                         {"occasionale", true}}}}));

    // Closed Bunch, or a record without identity: the registry only.
    test::aspetta(impostaOccasionale(registro, nullptr, "B", a, false, orario.adessoMs()));
    EXPECT_FALSE(registro.copia("B", a)->occasionale);
    // A record added without impostaIdentita, so it has no identity to key a "c:" entry.
    const auto senza =
        registro.aggiungiCopia(kTestata, {"disco", "/s.tovrin", "/s.tovrin", "file", {}}).copia.id;
    test::aspetta(impostaOccasionale(registro, &aperto.bunch, "B", senza, true, 0));
    EXPECT_EQ(aperto.salvate.size(), 1u);
}

// Places found by path, each holding a copia.json; opening anything else fails.
struct Luoghi {
    std::map<std::string, std::string> identita;  // path → identity in its copia.json
    std::vector<std::string> aperti;
    std::set<std::string> soloLettura;

    // Two callbacks: one opens a place for a reference, the other answers whether a reference is
    // read-only.
    Aperture aperture() {
        return {
            [this](const RiferimentoLuogo& r) -> std::unique_ptr<Luogo> {
                // Logged before the lookup, so failed opens are counted too.
                aperti.push_back(r.rif);
                auto it = identita.find(r.rif);
                // A path without an identity fails as a missing folder.
                if (it == identita.end()) throw ErroreLuogo("Cartella non trovata: " + r.rif);
                const Byte copia = bloccoIdentita("B", it->second, "2026-01-01T00:00:00.000Z");
                // A folder reference gets a memory place holding copia.json. A file reference gets
                // a LuogoFile over an archive holding tovrin.json and copia.json.
                if (!r.inUnFile()) {
                    auto l = std::make_unique<LuogoMemoria>(r.rif);
                    test::aspetta(l->scriviSeNonEsiste("copia.json", copia));
                    return l;
                }
                // FileRileggibile returns its content on every read, so the code under test can
                // read the archive more than once.
                auto f = std::make_unique<test::FileRileggibile>(r.rif);
                f->imposta(scriviFile({{"tovrin.json", testoInByte("{}")}, {"copia.json", copia}}));
                return std::make_unique<LuogoFile>(std::move(f));
            },
            [this](RiferimentoLuogo r) -> QCoro::Task<bool> {
                co_return soloLettura.contains(r.rif);
            }};
    }
};

// Creates or truncates the file with `byte` bytes, giving each test file an exact size.
void scrivi(const std::string& percorso, std::size_t byte) {
    std::ofstream(percorso) << std::string(byte, 'x');
}

// A sight entry pointing at rif. An empty formato leaves the field out, which is how folder sights
// are written.
Json vista(const std::string& rif, const std::string& quando = "2026-01-01T00:00:00.000Z",
           const std::string& formato = "file") {
    Json v = {{"t", quando}, {"tipo", "disco"}, {"descrizione", rif}, {"rif", rif}};
    if (!formato.empty()) v["formato"] = formato;
    return v;
}

// Only X, O, X2 and C should link. Y is opened but its copia.json names another identity. The rest
// are rejected before opening: outside the chosen folder, already registered, a FIFO, a symlink to
// one, too large, a .bunch name, read-only, or dead.
TEST_F(OperazioniSorelle, LinkingKnownReplicas) {
    const std::string d = cartella.percorso();
    // A sibling of the temporary folder, so it lies outside the only chosen folder.
    const std::string fuori = cartella.percorso() + "-fuori";
    ASSERT_EQ(mkdir(fuori.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((d + "/cartella").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((d + "/fifo.tovrin").c_str(), 0600), 0);
    for (const char* f : {"/x.tovrin", "/y.tovrin", "/doppia.tovrin", "/drive.tovrin",
                          "/nome.bunch", "/o.tovrin"}) {
        scrivi(d + f, 10);
    }
    // 100 bytes, over the 50-byte limit set below.
    scrivi(d + "/grande.tovrin", 100);
    ASSERT_EQ(symlink((d + "/fifo.tovrin").c_str(), (d + "/collegamento.tovrin").c_str()), 0);

    const auto inUso = aggiungi(d + "/in-uso.tovrin", "USO");
    const auto viva = aggiungi(d + "/m.tovrin", "M");
    const auto morta = aggiungi(d + "/n.tovrin", "N");
    // The registry has N dead, while the list revives it with a later t; the test expects the
    // registry to follow the list.
    registro.segnaMorta("B", "N", true);
    // A record of another Bunch, Z; its identity Q appears in no sight.
    aggiungi(d + "/altro.tovrin", "Q", "Z");

    Luoghi luoghi;
    // The places that must not link get an identity that matches none of their sights. Even if one
    // were opened it could not pass, and the check of aperti shows it never was.
    for (const char* f : {"/x.tovrin", "/doppia.tovrin", "/drive.tovrin", "/fifo.tovrin",
                          "/grande.tovrin", "/nome.bunch", "/collegamento.tovrin", "/o.tovrin"}) {
        luoghi.identita[d + f] = "LEGATA";
    }
    luoghi.identita[d + "/x.tovrin"] = "X";
    luoghi.identita[d + "/o.tovrin"] = "O";
    // y's copia.json names ALTRA instead of Y, so the open succeeds but the link is refused.
    luoghi.identita[d + "/y.tovrin"] = "ALTRA";
    luoghi.identita[d + "/doppia.tovrin"] = "X2";
    luoghi.identita[d + "/cartella"] = "C";
    luoghi.identita[fuori] = "F";
    luoghi.soloLettura.insert(d + "/drive.tovrin");

    const Json voci = {
        {"c:USO", {{"t", "2026-01-01T00:00:00.000Z"}, {"morta", "2026-01-02T00:00:00.000Z"}}},
        {"c:M", {{"t", "2026-01-01T00:00:00.000Z"}, {"morta", "2026-01-02T00:00:00.000Z"}}},
        {"c:N", {{"t", "2026-01-03T00:00:00.000Z"}, {"morta", ""}}},
        {"v:X@altro111", vista(d + "/x.tovrin")},
        {"c:O", {{"t", "2026-01-01T00:00:00.000Z"}, {"occasionale", true}}},
        {"v:O@altro111", vista(d + "/o.tovrin")},
        {"v:Y@altro111", vista(d + "/y.tovrin")},
        // Tried in order of their sights, newest first: the missing one, then the right one.
        {"v:X2@altro111", vista(d + "/doppia.tovrin", "2026-01-01T00:00:00.000Z")},
        {"v:X2@terzo111", vista(d + "/manca.tovrin", "2026-01-05T00:00:00.000Z")},
        {"v:C@altro111", vista(d + "/cartella", "2026-01-01T00:00:00.000Z", "")},
        {"v:F@altro111", vista(fuori, "2026-01-01T00:00:00.000Z", "")},
        {"v:K@altro111", vista(d + "/in-uso.tovrin")},
        {"v:P@altro111", vista(d + "/fifo.tovrin")},
        {"v:L@altro111", vista(d + "/collegamento.tovrin")},
        {"v:G@altro111", vista(d + "/grande.tovrin")},
        {"v:H@altro111", vista(d + "/nome.bunch")},
        {"v:R@altro111", vista(d + "/drive.tovrin")},
        {"c:D", {{"t", "2026-01-01T00:00:00.000Z"}, {"morta", "2026-01-02T00:00:00.000Z"}}},
        {"v:D@altro111", vista(d + "/x.tovrin")},
    };
    // 50 bytes keeps the 10-byte files and rejects grande.tovrin.
    LimitiCollegamento limiti;
    limiti.massimoByte = 50;
    limiti.cartelleScelte = cartelleScelte(registro);
    // Expected to be the single folder holding every registered record of the fixture.
    EXPECT_EQ(limiti.cartelleScelte, std::vector<std::string>{d});

    const auto esito = test::aspetta(
        collegaSorelleNote(registro, "B", leggiSorelle(voci), "USO", luoghi.aperture(), limiti));
    EXPECT_EQ(esito.collegate, 4u);
    std::map<std::string, std::string> collegate;  // identity → path
    // Each linked record is to be aligned and is removable only where the list says so (c:O). Its
    // place describes itself by the record's path.
    for (const auto& [id, luogo] : esito.luoghi) {
        const auto c = *registro.copia("B", id);
        collegate[c.idGlobale.value_or("")] = c.rif;
        EXPECT_TRUE(c.daAllineare);
        EXPECT_EQ(c.occasionale, c.idGlobale == "O");
        EXPECT_EQ(luogo->descrizione(), c.rif);
    }
    EXPECT_EQ(collegate, (std::map<std::string, std::string>{{"X", d + "/x.tovrin"},
                                                             {"O", d + "/o.tovrin"},
                                                             {"X2", d + "/doppia.tovrin"},
                                                             {"C", d + "/cartella"}}));
    // Nothing unsafe, refused or already known was ever opened.
    std::set<std::string> aperti(luoghi.aperti.begin(), luoghi.aperti.end());
    // manca.tovrin is absent too, so the newer sight of X2 is passed over without an open before
    // doppia.tovrin links.
    EXPECT_EQ(aperti, (std::set<std::string>{d + "/x.tovrin", d + "/o.tovrin", d + "/y.tovrin",
                                             d + "/doppia.tovrin", d + "/cartella"}));

    // The registry follows the list's dead marks, except for the replica in use.
    EXPECT_TRUE(registro.copia("B", viva)->morta);
    EXPECT_FALSE(registro.copia("B", morta)->morta);
    EXPECT_FALSE(registro.copia("B", inUso)->morta);

    // Again: everything known is left alone.
    luoghi.aperti.clear();
    // The second pass links nothing. Only y, refused before, is opened again.
    const auto ancora = test::aspetta(
        collegaSorelleNote(registro, "B", leggiSorelle(voci), "USO", luoghi.aperture(), limiti));
    EXPECT_EQ(ancora.collegate, 0u);
    EXPECT_EQ(luoghi.aperti, std::vector<std::string>{d + "/y.tovrin"});
    // fuori lies outside the temporary folder, so it is removed by hand.
    std::filesystem::remove_all(fuori);
}

// Which references pass the checks made before any open: a regular file under the size limit, or a
// folder inside a chosen folder. Non-disk kinds are expected to pass.
TEST(DaProvare, WhatAReferenceMayOpen) {
    test::CartellaTemporanea t;
    const std::string d = t.percorso();
    scrivi(d + "/a.tovrin", 10);
    ASSERT_EQ(mkdir((d + "/dentro").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((d + "/cartella.tovrin").c_str(), 0700), 0);
    LimitiCollegamento limiti;
    limiti.massimoByte = 10;
    // The trailing slash shows the chosen folder still matches d itself and paths under it.
    limiti.cartelleScelte = {d + "/"};
    struct Caso {
        RiferimentoLuogo r;
        bool ammesso;
    };
    // Cases in order: a file, a subfolder, the chosen folder itself, a folder claiming file
    // format, a file without format, a missing file, two devices, a folder outside, a sibling
    // sharing d's prefix, a relative path, and a drive id.
    const Caso casi[] = {
        {{"disco", "", d + "/a.tovrin", "file", {}}, true},
        {{"disco", "", d + "/dentro", std::nullopt, {}}, true},
        {{"disco", "", d, std::nullopt, {}}, true},
        {{"disco", "", d + "/cartella.tovrin", "file", {}}, false},
        {{"disco", "", d + "/a.tovrin", std::nullopt, {}}, false},
        {{"disco", "", d + "/manca.tovrin", "file", {}}, false},
        {{"disco", "", "/dev/null", "file", {}}, false},
        {{"disco", "", "/dev/zero.tovrin", "file", {}}, false},
        {{"disco", "", "/tmp", std::nullopt, {}}, false},
        {{"disco", "", d + "x", std::nullopt, {}}, false},
        {{"disco", "", "a.tovrin", "file", {}}, false},
        {{"drive", "", "1AbC", "file", {}}, true},
    };
    for (const auto& caso : casi)
        EXPECT_EQ(daProvare(caso.r, limiti), caso.ammesso) << caso.r.rif;
    // 11 bytes is one over the limit, while 10 passed above, so the limit is inclusive.
    scrivi(d + "/a.tovrin", 11);
    EXPECT_FALSE(daProvare({"disco", "", d + "/a.tovrin", "file", {}}, limiti));
}

}  // namespace
}  // namespace tovrin
