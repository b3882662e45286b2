/*
 * Tests `riprendiConflitti` on single-file replicas held in memory, with a real registry in a
 * temporary folder. Conflict copies come from the `vicine` map through `cerca()`. Each copy is
 * built over a `FileRileggibile` shared with `fileVicini`, so a test can check afterwards that the
 * copy was left unchanged. The replica's own file counts its appends, answers version requests
 * after a given time, and can fail writes or version reads on demand. The cases cover header
 * matching, the family and fingerprint filters, writing one block at a time, merging with earlier
 * findings, and how `revisioneVista` advances.
 */
#include "replication/sync/riprendi_conflitti.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/logins/tempo.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/formato_file.h"
#include "replication/places/luogo_memoria.h"
#include "replication/registry/prova_registro.h"
#include "replication/replicas/identita.h"
#include "replication/replicas/prova_repliche.h"
#include "replication/sync/prova_gestore.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;
using test::nomiIn;
using test::segmento;

const std::string kBunch = "AAECAwQFBgcICQoLDA0ODw";
// A second Bunch id, used for a copy whose header names another Bunch.
const std::string kAltro = "DwAOAQ0CDAMLBAoFCQYIBw";

// Changing `chiave` gives a header with the same id but different contents, which the test expects
// to be refused.
Json testataJson(const std::string& id = kBunch, const std::string& chiave = "K") {
    return Json{{"formato", "tovrin/1"}, {"id", id}, {"etichetta", "Famiglia"}, {"chiave", chiave}};
}

// Serialised with a two-space indent and a trailing newline, the same way `testoTestata` lays out
// a stored header.
Byte testata(const std::string& id = kBunch, const std::string& chiave = "K") {
    return testoInByte(testataJson(id, chiave).dump(2) + "\n");
}

// A block of a content-named family other than segments ("acc", "rec" ...).
BloccoNominato bloccoJson(const std::string& famiglia, const std::string& testo) {
    Byte dati = testoInByte(testo);
    // The name is built from the data's fingerprint, so the check of data against name passes.
    return {famiglia + "/" + improntaDi(dati) + ".json", dati};
}

// A missing `idBunch` leaves the header out of the file, and a missing `identita` leaves out
// `copia.json`.
struct Contenuto {
    std::optional<std::string> idBunch = kBunch;
    std::optional<std::string> identita;
    std::vector<BloccoNominato> blocchi;
    std::string chiave = "K";
};

Byte file(const Contenuto& c) {
    const Byte intestazione = c.idBunch ? testata(*c.idBunch, c.chiave) : Byte{};
    // The identity block always names `kBunch`, even when the header names another Bunch.
    const Byte copia =
        c.identita ? bloccoIdentita(kBunch, *c.identita, "2026-01-01T00:00:00.000Z") : Byte{};
    std::vector<BloccoDaScrivere> tutti;
    if (c.idBunch) tutti.push_back({"tovrin.json", intestazione});
    if (c.identita) tutti.push_back({"copia.json", copia});
    for (const auto& b : c.blocchi)
        tutti.push_back({b.nome, b.dati});
    // Entries are written in a fixed order: header first, then identity, then the given blocks.
    return scriviFile(tutti);
}

// The replica's file: counts its appends, keeps versions, fails writes on demand.
class FileReplica : public test::FileRileggibile {
  public:
    using FileRileggibile::FileRileggibile;
    // Counts only the appends that got past the `guasto` check.
    int accodati = 0;
    bool guasto = false;
    std::vector<VersioneFile> versioni;
    // The last `dopo` asked for, so a test can see which time the versions were read after.
    std::optional<std::int64_t> chiestoDopo;
    bool versioniRotte = false;

    QCoro::Task<bool> accoda(std::uint64_t posizione, Byte dati,
                             std::uint64_t lunghezzaVista) override {
        // Throws before counting, so a failed write leaves `accodati` unchanged.
        if (guasto) throw ErroreLuogo("Scrittura non riuscita (permesso).");
        ++accodati;
        return FileRileggibile::accoda(posizione, std::move(dati), lunghezzaVista);
    }
    bool haVersioniRecenti() const override { return true; }
    QCoro::Task<std::vector<VersioneFile>> versioniRecenti(std::int64_t dopo,
                                                           std::set<std::string>) override {
        // Recorded before the possible failure, so the time asked for is visible even when the
        // versions are unreachable.
        chiestoDopo = dopo;
        if (versioniRotte) throw ErroreLuogo("Versioni non raggiungibili (rete).");
        std::vector<VersioneFile> r;
        for (const auto& v : versioni) {
            // Strictly after `dopo`. For example, with `dopo` at 2000 the version at 2000 is
            // excluded, which gives the "nothing new" case.
            if (v.quando > dopo) r.push_back(v);
        }
        co_return r;
    }
};

// A file the test keeps looking at while a place works over it.
class FileCondiviso : public FileBackend {
  public:
    // Shares the file with `fileVicini`, so its contents can still be inspected after the place
    // built over it is destroyed.
    explicit FileCondiviso(std::shared_ptr<test::FileRileggibile> f) : f_(std::move(f)) {}
    std::string tipo() const override { return f_->tipo(); }
    std::string descrizione() const override { return f_->descrizione(); }
    QCoro::Task<std::optional<Byte>> leggi() override { return f_->leggi(); }
    bool haAccoda() const override { return true; }
    QCoro::Task<bool> accoda(std::uint64_t posizione, Byte dati,
                             std::uint64_t lunghezzaVista) override {
        return f_->accoda(posizione, std::move(dati), lunghezzaVista);
    }
    QCoro::Task<void> conBlocco(std::function<QCoro::Task<void>()> lavoro) override {
        return f_->conBlocco(std::move(lavoro));
    }

  private:
    std::shared_ptr<test::FileRileggibile> f_;
};

// A conflict copy whose reads of one block come back altered, as a damaged disk would give.
class VicinaAlterata : public LuogoFile {
  public:
    VicinaAlterata(std::unique_ptr<FileBackend> f, std::string alterato)
        : LuogoFile(std::move(f)), alterato_(std::move(alterato)) {}
    QCoro::Task<std::optional<Byte>> leggi(std::string percorso) override {
        std::optional<Byte> dati = co_await LuogoFile::leggi(percorso);
        // Appending a byte makes the data disagree with the fingerprint in its name, so this block
        // is refused.
        if (dati && percorso == alterato_) dati->push_back('!');
        co_return dati;
    }

  private:
    std::string alterato_;
};

class RiprendiConflitti : public testing::Test {
  protected:
    // A single-file replica of the Bunch whose record has the identity.
    CopiaConflitti replica(const std::string& nome, std::optional<std::string> identita,
                           std::vector<BloccoNominato> blocchi, bool inUnFile = true) {
        auto f = std::make_unique<FileReplica>(nome);
        f->imposta(file({kBunch, identita, std::move(blocchi)}));
        // The raw pointer stays valid only while the returned `LuogoFile`, which owns the file, is
        // alive. It always points to the last replica made.
        file_ = f.get();
        // When `inUnFile` is false the fourth field is empty, so the record is not a single-file
        // one and no conflict copies are looked for.
        const RiferimentoLuogo rif{"disco", nome, nome,
                                   inUnFile ? std::optional<std::string>("file") : std::nullopt,
                                   std::nullopt};
        const std::string id =
            registro.aggiungiCopia(Json::parse(byteInTesto(testata())), rif).copia.id;
        // Only set when given, so a record without identity can be tested.
        if (identita) registro.impostaIdentita(kBunch, id, *identita);
        return {*registro.copia(kBunch, id), std::make_shared<LuogoFile>(std::move(f))};
    }
    std::set<std::string> nomiReplica() const { return nomiIn(*file_->contenuto()); }

    CercaVicine cerca() {
        return
            [this](RiferimentoLuogo rif) -> QCoro::Task<std::vector<std::unique_ptr<LuogoFile>>> {
                // Records each lookup, so a test can check it happened once for the replica and
                // never for a folder.
                chieste.push_back(rif.rif);
                std::vector<std::unique_ptr<LuogoFile>> r;
                for (const auto& [nome, contenuto] : vicine) {
                    auto& condiviso = fileVicini[nome];
                    // Made on the first request only, so repeated lookups reuse one file and the
                    // test sees what was done to it.
                    if (!condiviso) {
                        condiviso = std::make_shared<test::FileRileggibile>(nome);
                        condiviso->imposta(contenuto);
                    }
                    auto f = std::make_unique<FileCondiviso>(condiviso);
                    // Copies named in `alterato` return a damaged read for the named block.
                    if (alterato.contains(nome))
                        r.push_back(std::make_unique<VicinaAlterata>(std::move(f), alterato[nome]));
                    else
                        r.push_back(std::make_unique<LuogoFile>(std::move(f)));
                }
                co_return r;
            };
    }

    std::vector<ConflittoRipreso> riprendi(std::vector<CopiaConflitti> copie,
                                           std::vector<ConflittoRipreso> precedenti = {}) {
        // Runs the task to completion with a fresh `cerca()`.
        return test::aspetta(riprendiConflitti(registro, kBunch, testataJson(), std::move(copie),
                                               cerca(), std::move(precedenti)));
    }

    test::CartellaTemporanea dati;
    ArchivioRegistro archivio{dati.percorso()};
    OrarioManuale orario;
    Registro registro{archivio, orario, casuali, "prova"};
    FileReplica* file_ = nullptr;
    std::map<std::string, Byte> vicine;
    std::map<std::string, std::shared_ptr<test::FileRileggibile>> fileVicini;
    std::map<std::string, std::string> alterato;
    std::vector<std::string> chieste;
};

TEST_F(RiprendiConflitti, TakesWhatTheReplicaLacksFromCopiesWithItsHeader) {
    const auto s1 = segmento(1), s2 = segmento(2), s3 = segmento(3);
    const auto acc = bloccoJson("acc", "accesso");
    const auto rec = bloccoJson("rec", "recupero");
    const auto copia = replica("a.tovrin", "IDENTITA1", {s1});
    // Its own conflict copy: a segment and an access block it lacks, a recovery block (not a
    // family taken back) and a segment whose reads come back damaged.
    vicine["a (conflitto).tovrin"] = file({kBunch, "IDENTITA1", {s1, s2, acc, rec, s3}});
    alterato["a (conflitto).tovrin"] = s3.nome;
    // The header decides, not the identity: another identity, or none, still gives its blocks.
    vicine["a 2.tovrin"] = file({kBunch, "IDENTITA2", {segmento(5)}});
    vicine["a 3.tovrin"] = file({kBunch, std::nullopt, {segmento(6)}});
    // Nothing new in it, still a finding.
    vicine["a 4.tovrin"] = file({kBunch, "IDENTITA1", {s1}});
    // Not this Bunch: another one, and the same id under another header.
    vicine["a-altro.tovrin"] = file({kAltro, "IDENTITA1", {segmento(4)}});
    vicine["a 5.tovrin"] = file({kBunch, "IDENTITA1", {segmento(7)}, "altra chiave"});
    const auto prima = vicine;

    const auto trovati = riprendi({copia});

    // Findings follow the map's name order. The first copy gives 2 blocks (`s2` and `acc`): `s1`
    // is already in the replica, `rec` is not a family taken back, and `s3` fails its check. "a 4"
    // adds nothing but is still listed; "a-altro" and "a 5" have other headers.
    EXPECT_EQ(trovati, (std::vector<ConflittoRipreso>{{copia.copia.id, "a (conflitto).tovrin", 2},
                                                      {copia.copia.id, "a 2.tovrin", 1},
                                                      {copia.copia.id, "a 3.tovrin", 1},
                                                      {copia.copia.id, "a 4.tovrin", 0}}));
    EXPECT_EQ(nomiReplica(), (std::set<std::string>{"tovrin.json", "copia.json", s1.nome, s2.nome,
                                                    acc.nome, segmento(5).nome, segmento(6).nome}));
    // "a 4" adds no append because an empty list is not written at all.
    EXPECT_EQ(file_->accodati, 3);  // one append for each copy that gave something
    // Copies are looked for once, with the replica's own reference.
    EXPECT_EQ(chieste, std::vector<std::string>{"a.tovrin"});
    // Read only: the copies keep every block, and none of them is given an identity.
    for (const auto& [nome, contenuto] : prima)
        EXPECT_EQ(fileVicini[nome]->contenuto(), contenuto) << nome;
}

TEST_F(RiprendiConflitti, ARecordWithoutIdentityTakesBackToo) {
    // A Bunch made and used with crea and aggiungi alone: no copia.json anywhere.
    vicine["a (conflitto).tovrin"] = file({kBunch, std::nullopt, {segmento(1), segmento(2)}});
    const auto copia = replica("a.tovrin", std::nullopt, {segmento(1)});
    EXPECT_EQ(riprendi({copia}),
              (std::vector<ConflittoRipreso>{{copia.copia.id, "a (conflitto).tovrin", 1}}));
    EXPECT_TRUE(nomiReplica().contains(segmento(2).nome));
}

TEST_F(RiprendiConflitti, AFolderReplicaDoesNotLookForCopies) {
    vicine["a (conflitto).tovrin"] = file({kBunch, "IDENTITA1", {segmento(2)}});
    const auto copia = replica("a.tovrin", "IDENTITA1", {segmento(1)}, false);
    // With no lookup nothing is found, and nothing is appended.
    EXPECT_TRUE(riprendi({copia}).empty());
    EXPECT_EQ(file_->accodati, 0);
    EXPECT_TRUE(chieste.empty());
}

TEST_F(RiprendiConflitti, APlaceWithoutBulkWritesTakesBlocksOneByOne) {
    const auto s1 = segmento(1), s2 = segmento(2), s3 = segmento(3);
    // Holds `s1` before the copy is read, so only `s2` and `s3` are new.
    auto memoria = std::make_shared<LuogoMemoria>("a.tovrin");
    test::aspetta(memoria->scriviSeNonEsiste(s1.nome, s1.dati));
    const std::string id =
        registro
            .aggiungiCopia(Json::parse(byteInTesto(testata())),
                           {"disco", "a.tovrin", "a.tovrin", "file", std::nullopt})
            .copia.id;
    registro.impostaIdentita(kBunch, id, "IDENTITA1");
    vicine["a (conflitto).tovrin"] = file({kBunch, "IDENTITA1", {s1, s2, s3}});

    const auto trovati = riprendi({{*registro.copia(kBunch, id), memoria}});

    ASSERT_EQ(trovati.size(), 1u);
    // Two blocks, `s2` and `s3`, written one at a time.
    EXPECT_EQ(trovati[0].blocchi, 2u);
    std::set<std::string> nomi;
    for (const auto& [nome, b] : memoria->blocchi())
        nomi.insert(nome);
    EXPECT_EQ(nomi, (std::set<std::string>{s1.nome, s2.nome, s3.nome}));
}

TEST_F(RiprendiConflitti, FindingsReplaceTheEarlierListAddingEqualDescriptions) {
    const auto copia = replica("a.tovrin", "IDENTITA1", {segmento(1)});
    vicine["a (conflitto).tovrin"] = file({kBunch, "IDENTITA1", {segmento(1), segmento(2)}});
    const std::vector<ConflittoRipreso> precedenti = {{copia.copia.id, "a (conflitto).tovrin", 3},
                                                      {copia.copia.id, "a 9.tovrin", 4}};

    const auto trovati = riprendi({copia}, precedenti);

    // The copy that is gone drops out; the one still there keeps its earlier count.
    EXPECT_EQ(trovati,
              (std::vector<ConflittoRipreso>{{copia.copia.id, "a (conflitto).tovrin", 4}}));
    // The second run writes 0 blocks but still lists the copy, adding the earlier 4, so the list
    // is unchanged.
    EXPECT_EQ(riprendi({copia}, trovati), trovati);  // nothing new: the same count again
}

TEST_F(RiprendiConflitti, OverwrittenVersionsGiveBackTheirBlocks) {
    const auto s1 = segmento(1), s2 = segmento(2), s3 = segmento(3);
    const auto copia = replica("a.tovrin", "IDENTITA1", {s1});
    // Two versions, at 1000 and 2000 ms. The later one also holds a block of a family that is not
    // taken back.
    file_->versioni = {{1000, file({kBunch, "IDENTITA1", {s1, s2}})},
                       {2000, file({kBunch, "IDENTITA1", {s1, s3, bloccoJson("rec", "r")}})}};

    struct Caso {
        const char* nome;
        bool scritturaGuasta;
        bool versioniRotte;
        std::vector<ConflittoRipreso> trovati;
        std::optional<std::string> revisioneVista;
    };
    const std::string descrizione = "a.tovrin · versione sovrascritta";
    // The cases run in order on one replica and registry. The first two leave `revisioneVista`
    // unset, so the third still reads from 0. It writes `s2` and `s3` (count 2) and records 2000.
    // The fourth then asks after 2000 and gets nothing.
    for (const Caso& caso : {
             // A failed write keeps the versions to be read again.
             Caso{"write fails", true, false, {}, std::nullopt},
             Caso{"versions unreachable", false, true, {}, std::nullopt},
             Caso{"taken back", false, false, {{copia.copia.id, descrizione, 2}}, isoDaMs(2000)},
             // Nothing after the time seen: no finding, the time stays.
             Caso{"nothing new", false, false, {}, isoDaMs(2000)},
         }) {
        SCOPED_TRACE(caso.nome);
        file_->guasto = caso.scritturaGuasta;
        file_->versioniRotte = caso.versioniRotte;
        // Read again on each pass, so each case starts from the time the previous one recorded.
        const auto record = *registro.copia(kBunch, copia.copia.id);
        EXPECT_EQ(riprendi({{record, copia.luogo}}), caso.trovati);
        EXPECT_EQ(registro.copia(kBunch, copia.copia.id)->revisioneVista, caso.revisioneVista);
        // 2000 is asked for only when the record going in already had a time, which is true only
        // in the last case.
        EXPECT_EQ(file_->chiestoDopo, record.revisioneVista ? 2000 : 0);
    }
    // Blocks from both versions arrived once, and the block from the other family never did.
    EXPECT_EQ(nomiReplica(),
              (std::set<std::string>{"tovrin.json", "copia.json", s1.nome, s2.nome, s3.nome}));
}

}  // namespace
}  // namespace tovrin
