/*
 * Tests LuogoFile, which keeps named blocks appended one after another in a single file, against a
 * FileProva backend that counts reads and writes and can also grow on every read, offer start-only
 * reads, allow only whole rewrites, or report earlier versions. Each test builds a Banco whose
 * OrarioManuale clock is advanced by hand, so cache windows and stillness waits are driven
 * explicitly. Results are checked both through LuogoFile's own answers and by parsing the raw
 * bytes with leggiBlocchi. Errors are compared as "name: message" strings produced by erroreDi.
 */
#include "replication/places/luogo_file.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "core/crypto/codifiche.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/file_memoria.h"
#include "replication/places/test_file.h"
#include "testing/aspetta.h"

namespace tovrin {
using namespace std::string_view_literals;
namespace {

using namespace std::chrono_literals;
using test::byte;
using test::Costruttore;

// A memory file that counts reads, can grow behind the writer's back, or pretend it can only
// rewrite whole (as a Drive file does).
class FileProva : public FileMemoria {
  public:
    // Counts every full read, so the tests can tell when LuogoFile used its cached state and when
    // it went back to the file.
    int letture = 0;
    // Counts both appends and whole rewrites, so zero means the file's bytes were never touched.
    int scritture = 0;
    // When set, each full read of an existing file first appends one 'x', as if another writer
    // were still at work.
    bool cresceAdOgniLettura = false;
    bool soloRiscrivi = false;
    // Returned as they are by versioniRecenti, whatever arguments are passed.
    std::vector<VersioneFile> versioni;

    QCoro::Task<std::optional<Byte>> leggi() override {
        ++letture;
        // A missing file stays missing: growth only happens on content that already exists.
        if (cresceAdOgniLettura && contenuto()) {
            Byte altro = *contenuto();
            altro.push_back('x');
            imposta(std::move(altro));
        }
        co_return contenuto();
    }
    // Reads of the start only, as a disk file offers them, when asked for.
    bool conInizio = false;
    int lettureInizio = 0;
    bool haLeggiInizio() const override { return conInizio; }
    // Gives at most the first n bytes: nullopt for a missing file, and the whole content when it
    // is shorter than n.
    QCoro::Task<std::optional<Byte>> leggiInizio(std::size_t n) override {
        ++lettureInizio;
        std::optional<Byte> tutto = contenuto();
        if (tutto && tutto->size() > n) tutto->resize(n);
        co_return tutto;
    }
    // With soloRiscrivi set, LuogoFile is told appends are unavailable and has to fall back on
    // riscrivi.
    bool haAccoda() const override { return !soloRiscrivi; }
    QCoro::Task<bool> accoda(std::uint64_t p, Byte d, std::uint64_t l) override {
        ++scritture;
        // Counts the write, then defers to FileMemoria for the append itself.
        co_return co_await FileMemoria::accoda(p, std::move(d), l);
    }
    QCoro::Task<void> riscrivi(Byte d) override {
        ++scritture;
        co_await FileMemoria::riscrivi(std::move(d));
    }
    bool haVersioniRecenti() const override { return true; }
    QCoro::Task<std::vector<VersioneFile>> versioniRecenti(std::int64_t,
                                                           std::set<std::string>) override {
        // Returns a copy, so versioni stays available for later calls.
        co_return std::vector<VersioneFile>(versioni);
    }
};

// orario is declared before luogo so that it is already constructed when luogo is given it. file
// points at the FileProva that luogo owns through its unique_ptr, and it stays valid only as long
// as luogo does.
struct Banco {
    OrarioManuale orario;
    FileProva* file;
    LuogoFile luogo;

    // With the default nullopt there is no file at all, which is different from an empty one.
    explicit Banco(std::optional<Byte> iniziale = std::nullopt)
        : file(new FileProva), luogo(std::unique_ptr<FileBackend>(file), orario) {
        file->imposta(std::move(iniziale));
    }
    // Copies the raw bytes into the caller's buffer and parses that copy. The file must exist,
    // because the optional is dereferenced without a check.
    LetturaFile parse(Byte& copia) const {
        copia = *file->contenuto();
        return leggiBlocchi(copia);
    }
};

// Builds the list in the given order and keeps any repeated names, so tests can pass duplicates.
std::vector<BloccoNominato> blocchi(std::initializer_list<std::pair<const char*, const char*>> l) {
    std::vector<BloccoNominato> v;
    for (auto [n, d] : l)
        v.push_back({n, byte(d)});
    return v;
}

// Runs the task to completion. It returns "(riuscito)" when nothing is thrown, and "name: message"
// for an Errore.
template <typename T>
std::string erroreDi(QCoro::Task<T>&& task) {
    try {
        test::aspetta(std::move(task));
    } catch (const Errore& e) {
        return std::string(e.nome()) + ": " + e.what();
    }
    return "(riuscito)";
}

TEST(LuogoFile, EmptyFileThenFirstWrite) {
    Banco b;
    EXPECT_TRUE(test::aspetta(b.luogo.elenca("seg")).empty());
    EXPECT_FALSE(test::aspetta(b.luogo.leggi("tovrin.json")));
    EXPECT_EQ(erroreDi(b.luogo.scriviSeNonEsiste("seg/a", byte("1"))),
              "ErroreLuogo: Il file della replica non c'è più (o è vuoto): non lo ricreo. Se "
              "l'hai cancellato tu, togli la replica dall'elenco.");
    EXPECT_FALSE(b.file->contenuto());

    // Four entries, two of which are named seg/a: only the first of those is written, so the count
    // is 3.
    EXPECT_EQ(test::aspetta(b.luogo.scriviMolti(
                  blocchi({{"tovrin.json", "T"}, {"seg/a", "1"}, {"seg/a", "2"}, {"dep/k", "3"}}))),
              3U);
    Byte copia;
    const LetturaFile r = b.parse(copia);
    // fine equal to the size means the parse consumed every byte and left no tail.
    EXPECT_EQ(r.fine, copia.size());
    ASSERT_EQ(r.blocchi.size(), 3U);
    EXPECT_EQ(test::aspetta(b.luogo.leggi("seg/a")), byte("1"));  // the first in the list won
    EXPECT_EQ(test::aspetta(b.luogo.elenca("seg")), std::vector<std::string>{"a"});
    // An empty folder lists only top-level names; seg/a and dep/k are not included.
    EXPECT_EQ(test::aspetta(b.luogo.elenca("")), std::vector<std::string>{"tovrin.json"});
}

TEST(LuogoFile, BlocksAreNeverRewritten) {
    Banco b(Costruttore().blocco("tovrin.json", "T").blocco("seg/a", "1").file());
    const Byte prima = *b.file->contenuto();
    // A block already present is reported as not written, even when its data differs.
    EXPECT_FALSE(test::aspetta(b.luogo.scriviSeNonEsiste("seg/a", byte("diverso"))));
    EXPECT_EQ(test::aspetta(b.luogo.scriviMolti(blocchi({{"tovrin.json", "X"}}))), 0U);
    EXPECT_EQ(*b.file->contenuto(), prima);
    EXPECT_EQ(b.file->scritture, 0);
    // Two folder levels and ".." are both refused as invalid paths before the file is looked at.
    EXPECT_EQ(erroreDi(b.luogo.scriviSeNonEsiste("seg/a/b", byte("1"))),
              "ErroreLuogo: Percorso non valido: seg/a/b");
    EXPECT_EQ(erroreDi(b.luogo.leggi("../x")), "ErroreLuogo: Percorso non valido: ../x");

    EXPECT_TRUE(test::aspetta(b.luogo.scriviSeNonEsiste("seg/b", byte("2"))));
    Byte copia;
    const LetturaFile r = b.parse(copia);
    EXPECT_EQ(r.blocchi.size(), 3U);
    // Only the new block was appended, after the old bytes.
    EXPECT_TRUE(std::equal(prima.begin(), prima.end(), copia.begin()));
}

// Within the cache window, one read of the file serves every call that finds its block in that
// state.
TEST(LuogoFile, StateIsCachedForAShortWhile) {
    Banco b(Costruttore().blocco("tovrin.json", "T").blocco("seg/a", "1").file());
    test::aspetta(b.luogo.leggi("seg/a"));
    test::aspetta(b.luogo.elenca("seg"));
    test::aspetta(b.luogo.leggi("seg/a"));
    EXPECT_EQ(b.file->letture, 1);
    // A block that is not in the cached state is looked for in the file as it is now.
    EXPECT_FALSE(test::aspetta(b.luogo.leggi("seg/zz")));
    EXPECT_EQ(b.file->letture, 2);
    // 1500 ms moves past the cache window, so the next call reads the file again.
    b.orario.avanza(1500ms);
    test::aspetta(b.luogo.leggi("seg/a"));
    EXPECT_EQ(b.file->letture, 3);
    // rinfresca discards the cached state straight away, without waiting for the window to expire.
    b.luogo.rinfresca();
    test::aspetta(b.luogo.leggi("seg/a"));
    EXPECT_EQ(b.file->letture, 4);
}

TEST(LuogoFile, LargeFileGivesOneBlockWhileTheParseGoesOn) {
    const std::string grande((1 << 20) + 100, 'g');
    Banco b(Costruttore()
                .blocco("tovrin.json", "T")
                .blocco("seg/grande", grande)
                .grezzo(test::testataGrezza(test::testataJson("seg/b", "xyz")))
                .grezzo("xyZ")
                .blocco("seg/b", "ok")
                .file());
    EXPECT_EQ(test::aspetta(b.luogo.leggi("tovrin.json")), byte("T"));
    // The parse started by that reading serves what follows.
    EXPECT_EQ(test::aspetta(b.luogo.elenca("seg")), (std::vector<std::string>{"grande", "b"}));
    EXPECT_EQ(test::aspetta(b.luogo.leggi("seg/b")), byte("ok"));
    EXPECT_EQ(b.file->letture, 1);
    EXPECT_FALSE(test::aspetta(b.luogo.leggi("seg/zz")));
    EXPECT_EQ(b.file->letture, 2);
    // An append starts from the last state read, then the file is read afresh.
    EXPECT_TRUE(test::aspetta(b.luogo.scriviSeNonEsiste("seg/c", byte("3"))));
    // The append reuses the state from the last read, so the read count stays at 2; only the next
    // leggi reads again.
    EXPECT_EQ(b.file->letture, 2);
    EXPECT_EQ(test::aspetta(b.luogo.leggi("seg/c")), byte("3"));
    EXPECT_EQ(b.file->letture, 3);

    // Errors of the parse on the pool come back as they are.
    Banco estraneo(Byte((1 << 20) + 100, 'x'));
    const std::string firma = "ErroreLuogo: Non è un file di un Bunch tovrin (firma mancante).";
    EXPECT_EQ(erroreDi(estraneo.luogo.leggi("tovrin.json")), firma);
    EXPECT_EQ(erroreDi(estraneo.luogo.elenca("seg")), firma);
}

TEST(LuogoFile, HeaderFromTheStartOfALargeFile) {
    const std::string grande((1 << 20) + 100, 'g');
    Banco b(Costruttore()
                .blocco("tovrin.json", "T")
                .blocco("seg/grande", grande)
                .blocco("seg/b", "ok")
                .file());
    // Start-only reads are enabled, so the header can be served without reading the whole file.
    b.file->conInizio = true;
    // Found in the start alone, twice (nothing is kept from a partial read).
    EXPECT_EQ(test::aspetta(b.luogo.leggi("tovrin.json")), byte("T"));
    EXPECT_EQ(test::aspetta(b.luogo.leggi("tovrin.json")), byte("T"));
    EXPECT_EQ(b.file->lettureInizio, 2);
    // Two header lookups cost two start reads and no full read.
    EXPECT_EQ(b.file->letture, 0);
    // A block past the start, or cut off by its end, takes the whole file.
    EXPECT_EQ(test::aspetta(b.luogo.leggi("seg/b")), byte("ok"));
    EXPECT_EQ(test::aspetta(b.luogo.leggi("seg/grande")), test::byte(grande));
    // seg/b lies past the start and seg/grande is cut off by it. Between them they take a single
    // full read, because the second is served from the state that read kept.
    EXPECT_EQ(b.file->letture, 1);
    EXPECT_FALSE(test::aspetta(b.luogo.leggi("seg/zz")));

    // A file shorter than the start is read once, whole, and its state kept.
    Banco piccolo(Costruttore().blocco("tovrin.json", "T").blocco("seg/a", "1").file());
    piccolo.file->conInizio = true;
    EXPECT_EQ(test::aspetta(piccolo.luogo.leggi("tovrin.json")), byte("T"));
    EXPECT_EQ(test::aspetta(piccolo.luogo.elenca("seg")), std::vector<std::string>{"a"});
    // When the start read already covers the whole file, that one read serves every later call.
    EXPECT_EQ(piccolo.file->lettureInizio + piccolo.file->letture, 1);
    // A missing file is nothing, not an error.
    Banco assente;
    assente.file->conInizio = true;
    // A missing file gives nullopt here, not an error.
    EXPECT_FALSE(test::aspetta(assente.luogo.leggi("tovrin.json")));
}

TEST(LuogoFile, AppendFromAnOldStateNeverLosesWhatCameSince) {
    Banco b(Costruttore().blocco("tovrin.json", "T").blocco("seg/a", "1").file());
    EXPECT_EQ(test::aspetta(b.luogo.elenca("seg")), std::vector<std::string>{"a"});
    // 60 s is well past the cache window, so the state from elenca is stale by the time the file
    // is replaced.
    b.orario.avanza(60s);
    // Another device appended meanwhile, one block of which this writer brings as well.
    b.file->imposta(Costruttore()
                        .blocco("tovrin.json", "T")
                        .blocco("seg/a", "1")
                        .blocco("seg/altro", "2")
                        .blocco("seg/c", "3")
                        .file());
    // seg/c is already in the new file, so only seg/d is written (count 1). The other device's
    // seg/altro is kept in place.
    EXPECT_EQ(test::aspetta(b.luogo.scriviMolti(blocchi({{"seg/c", "3"}, {"seg/d", "4"}}))), 1U);
    Byte copia;
    const LetturaFile r = b.parse(copia);
    std::vector<std::string> nomi;
    for (const auto& x : r.blocchi)
        nomi.push_back(x.nome);
    EXPECT_EQ(nomi,
              (std::vector<std::string>{"tovrin.json", "seg/a", "seg/altro", "seg/c", "seg/d"}));
    EXPECT_EQ(r.fine, copia.size());

    // Nothing to write is never decided on an old state.
    Banco vecchio(Costruttore().blocco("tovrin.json", "T").blocco("seg/a", "1").file());
    EXPECT_EQ(test::aspetta(vecchio.luogo.elenca("seg")), std::vector<std::string>{"a"});
    vecchio.file->imposta(Costruttore().blocco("tovrin.json", "T").file());
    // The stale state still shows seg/a, but the file no longer has it. The write goes ahead, so
    // "already present" is decided on the fresh file.
    EXPECT_TRUE(test::aspetta(vecchio.luogo.scriviSeNonEsiste("seg/a", byte("1"))));
}

TEST(LuogoFile, IncompleteTail) {
    // Still for 500 ms: an interrupted write, overwritten by the next append.
    Banco ferma(Costruttore().blocco("tovrin.json", "T").blocco("seg/a", "123").taglia(2).file());
    auto scrittura = ferma.luogo.scriviSeNonEsiste("seg/b", byte("2"));
    // Before 500 ms of stillness have passed, nothing is written.
    EXPECT_EQ(ferma.file->scritture, 0);  // waiting for the stillness check
    ferma.orario.avanza(500ms);
    EXPECT_TRUE(test::aspetta(std::move(scrittura)));
    Byte copia;
    const LetturaFile r = ferma.parse(copia);
    // The new block replaced the incomplete tail: nothing is left truncated, and seg/a's partial
    // bytes are gone.
    EXPECT_FALSE(r.troncato);
    EXPECT_EQ(r.blocchi.size(), 2U);
    EXPECT_EQ(r.blocchi[1].nome, "seg/b");

    // Growing on every look: another writer is at work; six tries, then give up.
    Banco cresce(Costruttore().blocco("tovrin.json", "T").grezzo("\0\0\0\x30{"sv).file());
    cresce.file->cresceAdOgniLettura = true;
    auto tentativi = cresce.luogo.scriviSeNonEsiste("seg/b", byte("2"));
    // Six 500 ms steps use up the retries, and the write fails without a single write to the file.
    for (int i = 0; i < 6; ++i)
        cresce.orario.avanza(500ms);
    EXPECT_EQ(erroreDi(std::move(tentativi)),
              "ErroreLuogo: Il file del Bunch cambia di continuo mentre scrivo (altro "
              "dispositivo): riprova fra poco.");
    EXPECT_EQ(cresce.file->scritture, 0);
}

TEST(LuogoFile, NeverCutsOffSoundBlocksBehindADamagedLength) {
    Costruttore c;
    // This header's length runs past the end of the file, with a sound block still behind it.
    c.blocco("tovrin.json", "T").grezzo(test::testataGrezza(R"({"n":"seg/a","l":99999,"h":"0"})"));
    c.blocco("seg/salvo", "dati");
    Banco b(c.file());
    auto scrittura = b.luogo.scriviSeNonEsiste("seg/nuovo", byte("x"));
    b.orario.avanza(500ms);
    EXPECT_NE(erroreDi(std::move(scrittura)).find("Verifica e ripara"), std::string::npos);
    // The write is refused with a repair hint, and the bytes are exactly what they were before.
    EXPECT_EQ(*b.file->contenuto(), c.file());
}

TEST(LuogoFile, UnreadableContentIsNeverTouched) {
    Costruttore c;
    // The tail is a 70000-byte length followed by content this version cannot read.
    c.blocco("tovrin.json", "T").grezzo(test::lunghezza32(70000)).grezzo(std::string(70000, '{'));
    Banco b(c.file());
    const std::string atteso =
        "ErroreLuogo: Il file del Bunch contiene blocchi che questa versione di tovrin non sa "
        "leggere (versione più nuova, o file guasto): aggiorna l'app; non scrivo per non "
        "rovinarlo.";
    EXPECT_EQ(erroreDi(b.luogo.scriviSeNonEsiste("seg/b", byte("2"))), atteso);
    // Even a block already present is not an excuse to skip the refusal.
    EXPECT_EQ(erroreDi(b.luogo.riscriviSenza({"seg/x"})),
              "ErroreLuogo: Il file contiene blocchi di una versione più nuova di tovrin: non lo "
              "riscrivo.");
    EXPECT_EQ(erroreDi(b.luogo.esportaSenza({})),
              "ErroreLuogo: Il file contiene blocchi di una versione più nuova di tovrin: "
              "aggiorna l'app.");
    // None of the three refusals changed the file.
    EXPECT_EQ(*b.file->contenuto(), c.file());
}

TEST(LuogoFile, TombstoneRefusesEveryWrite) {
    Banco b(Costruttore().blocco("tovrin.json", "T").file());
    nlohmann::ordered_json lapide = {{"formato", "tovrin-lapide/1"},
                                     {"bunch", "AAECAwQFBgcICQoLDA0ODw"},
                                     {"etichetta", "Casa"},
                                     {"quando", "2026-11-29T10:15:30.123Z"},
                                     {"dispositivo", "ab12cd34"},
                                     {"nomeDispositivo", "Portatile"},
                                     {"prova", "cHJvdmE"}};
    test::aspetta(b.luogo.sostituisciConLapide(fileLapide(lapide)));
    // The tombstone is read back as exactly the JSON that was written.
    EXPECT_EQ(test::aspetta(b.luogo.lapide()), lapide);
    // Every write is refused with ErroreLapide, including rewriting the header and removing the
    // tombstone itself. Only the label and device name at the start and the fixed end are
    // compared.
    for (auto&& esito : {erroreDi(b.luogo.scriviSeNonEsiste("seg/b", byte("2"))),
                         erroreDi(b.luogo.scriviSeNonEsiste("tovrin.json", byte("T"))),
                         erroreDi(b.luogo.riscriviSenza({"lapide.json"}))}) {
        EXPECT_TRUE(
            esito.starts_with("ErroreLapide: Il Bunch «Casa» è stato cancellato da "
                              "«Portatile» il "))
            << esito;
        EXPECT_TRUE(esito.ends_with(": questa replica è una lapide.")) << esito;
    }
    // A tombstone that could not be read back is reported, not assumed.
    Banco senza(Costruttore().blocco("tovrin.json", "T").file());
    // When the bytes written cannot be read back as a tombstone, the call reports failure instead
    // of assuming success.
    EXPECT_EQ(erroreDi(senza.luogo.sostituisciConLapide(byte("non una lapide"))),
              "ErroreLuogo: La lapide non risulta scritta: riprova.");
}

TEST(LuogoFile, RewriteExportAndDestroy) {
    Banco b(Costruttore()
                .blocco("tovrin.json", "T")
                .blocco("copia.json", "C")
                .blocco("seg/a", "1")
                .blocco("rec/r", "R")
                .file());
    // The export leaves out copia.json and keeps the order of the remaining three blocks.
    const Byte esportato = test::aspetta(b.luogo.esportaSenza({"copia.json"}));
    const LetturaFile e = leggiBlocchi(esportato);
    ASSERT_EQ(e.blocchi.size(), 3U);
    EXPECT_EQ(e.blocchi[1].nome, "seg/a");

    // The count covers only blocks that were actually removed: "assente" does not count, and
    // repeating the call gives 0.
    EXPECT_EQ(test::aspetta(b.luogo.riscriviSenza({"rec/r", "copia.json", "assente"})), 2U);
    EXPECT_EQ(test::aspetta(b.luogo.riscriviSenza({"rec/r"})), 0U);
    EXPECT_EQ(test::aspetta(b.luogo.elenca("")), std::vector<std::string>{"tovrin.json"});
    EXPECT_EQ(test::aspetta(b.luogo.leggi("seg/a")), byte("1"));

    // After distruggi the file is gone and listing gives nothing, not an error.
    test::aspetta(b.luogo.distruggi());
    EXPECT_FALSE(b.file->contenuto());
    EXPECT_TRUE(test::aspetta(b.luogo.elenca("seg")).empty());
}

TEST(LuogoFile, BackendThatOnlyRewrites) {
    Banco b(Costruttore().blocco("tovrin.json", "T").blocco("seg/a", "1").file());
    b.file->soloRiscrivi = true;
    // seg/a exists, so only seg/b is written, and seg/a keeps "1".
    EXPECT_EQ(test::aspetta(b.luogo.scriviMolti(blocchi({{"seg/a", "9"}, {"seg/b", "2"}}))), 1U);
    // A rewrite has no condition to catch a change: the state is read again under the lock,
    // and once more to see the blocks arrived.
    EXPECT_EQ(b.file->letture, 3);
    EXPECT_EQ(test::aspetta(b.luogo.leggi("seg/a")), byte("1"));
    EXPECT_EQ(test::aspetta(b.luogo.leggi("seg/b")), byte("2"));
    EXPECT_EQ(test::aspetta(b.luogo.riscriviSenza({"seg/a"})), 1U);
    EXPECT_FALSE(test::aspetta(b.luogo.leggi("seg/a")));
}

TEST(LuogoFile, LostBlocksFromEarlierVersions) {
    Banco b(Costruttore().blocco("tovrin.json", "T").blocco("seg/a", "1").file());
    b.file->versioni.push_back({100, Costruttore()
                                         .blocco("tovrin.json", "altra testata")
                                         .blocco("seg/a", "1")
                                         .blocco("seg/perso", "P")
                                         .blocco("copia.json", "C")
                                         .blocco("acc/x", "A")
                                         .file()});
    // A version whose bytes are not a container is skipped, but its number still takes part in
    // ultima.
    b.file->versioni.push_back({300, byte("non un contenitore")});
    b.file->versioni.push_back(
        {200, Costruttore().blocco("seg/perso", "P").blocco("in/d", "D").file()});
    const auto persi = test::aspetta(b.luogo.blocchiPersi(50));
    std::vector<std::string> nomi;
    for (const auto& x : persi.blocchi)
        nomi.push_back(x.nome);
    // Only blocks missing from the current file are listed. tovrin.json and copia.json are not,
    // and seg/perso appears once even though two versions hold it.
    EXPECT_EQ(nomi, (std::vector<std::string>{"seg/perso", "acc/x", "in/d"}));
    // 300 is the highest version number, the unreadable one included.
    EXPECT_EQ(persi.ultima, 300);
}

}  // namespace
}  // namespace tovrin
