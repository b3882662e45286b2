/*
 * Tests the desktop's disk places and the factory, each test in its own temporary folder. It
 * covers a container file opened twice, conditional appends, and refusals of oversized files and
 * of Google Drive for desktop folders. It also covers a folder replica, the reasons other
 * reference kinds give for not opening, the search for conflict copies beside a file, and the
 * choice of new file names.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "replication/places/drive_desktop.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/fabbrica.h"
#include "replication/places/file_disco.h"
#include "replication/places/luogo_disco.h"
#include "replication/places/nomi_nuovi.h"
#include "replication/places/test_file.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using test::aspetta;
using test::byte;

// Owns a temporary folder that is removed when the test ends; operator/ joins a name under it with
// '/'.
struct Cartella {
    QTemporaryDir dir;
    std::string operator/(std::string_view nome) const {
        return dir.path().toStdString() + "/" + std::string(nome);
    }
    std::string percorso() const { return dir.path().toStdString(); }
};

void scrivi(const std::string& percorso, const Byte& dati) {
    // Parent folders are made first, so tests can write into subfolders that do not exist yet.
    fs::create_directories(fs::path(percorso).parent_path());
    std::ofstream(percorso, std::ios::binary)
        .write(reinterpret_cast<const char*>(dati.data()),
               static_cast<std::streamsize>(dati.size()));
}

// Runs the task to completion and returns the thrown Errore's message, or "(riuscito)" on success,
// so failures can be compared as text.
std::string erroreDi(auto&& task) {
    try {
        aspetta(std::move(task));
    } catch (const Errore& e) {
        return e.what();
    }
    return "(riuscito)";
}

TEST(FileDisco, ContainerOnDisk) {
    Cartella c;
    Fabbrica fabbrica;
    // Kind "disco" with the "file" layout, so the factory wraps a FileDisco in a LuogoFile.
    const RiferimentoLuogo rif{"disco", c / "casa.tovrin", c / "casa.tovrin", "file", std::nullopt};
    auto luogo = fabbrica.apri(rif);
    EXPECT_EQ(luogo->tipo(), "disco");
    EXPECT_FALSE(aspetta(luogo->leggi("tovrin.json")));
    std::vector<BloccoNominato> primi;
    primi.push_back({"tovrin.json", byte("{}")});
    primi.push_back({"seg/a", byte("1")});
    // Both blocks go in one call, which answers how many it wrote.
    EXPECT_EQ(aspetta(luogo->scriviMolti(std::move(primi))), 2U);

    // A second opening of the same file, as another window or the CLI would have.
    auto altro = fabbrica.apri(rif);
    EXPECT_TRUE(aspetta(altro->scriviSeNonEsiste("seg/b", byte("2"))));
    // The first opening sees the block written through the other one only after rinfresca.
    luogo->rinfresca();
    EXPECT_EQ(aspetta(luogo->elenca("seg")), (std::vector<std::string>{"a", "b"}));
    // An existing name is never overwritten: the call answers false and the block keeps what the
    // other opening wrote.
    EXPECT_FALSE(aspetta(luogo->scriviSeNonEsiste("seg/b", byte("altro"))));
    EXPECT_EQ(aspetta(altro->leggi("seg/b")), byte("2"));
}

TEST(FileDisco, ConditionalWritesAndFailures) {
    Cartella c;
    FileDisco file(c / "x.tovrin");
    EXPECT_FALSE(aspetta(file.leggi()));
    EXPECT_TRUE(aspetta(file.accoda(0, byte("TOVRIN-F1\n"), 0)));
    // The append is refused rather than applied, as the following read shows.
    EXPECT_FALSE(aspetta(file.accoda(10, byte("zz"), 3)));  // a stale expected length
    EXPECT_EQ(aspetta(file.leggi()), byte("TOVRIN-F1\n"));

    // Anything but a missing file is a place error with the disk's own text.
    FileDisco cartella(c.percorso());
    // A folder read as a file must fail with a message that is neither success nor the not-found
    // marker.
    const std::string testo = erroreDi(cartella.leggi());
    EXPECT_NE(testo, "(riuscito)");
    EXPECT_NE(testo, "__non_trovato__");

    aspetta(file.distruggi());
    EXPECT_FALSE(fs::exists(c / "x.tovrin"));
}

// A file past the largest replica (sparse: it takes no disk) is refused at once, with what
// it is in the message, and never read into memory.
TEST(FileDisco, AFileLargerThanAnyReplicaIsRefusedUnread) {
    Cartella c;
    const std::string percorso = c / "enorme.tovrin";
    scrivi(percorso, byte("TOVRIN-F1\n"));
    // resize_file makes the file sparse, so three times the limit costs no disk space.
    fs::resize_file(percorso, 3 * kMassimoFileReplica);
    Fabbrica fabbrica;
    const RiferimentoLuogo rif{"disco", percorso, percorso, "file", std::nullopt};
    auto luogo = fabbrica.apri(rif);
    const std::string atteso = "Il file " + percorso +
                               " è più grande di 1 GiB: non è una replica di un Bunch, e non lo "
                               "leggo.";
    FileDisco file(percorso);
    EXPECT_EQ(erroreDi(file.leggi()), atteso);
    EXPECT_EQ(erroreDi(luogo->elenca("seg")), atteso);

    // One byte over the limit is enough for a refusal, and the message still states 1 GiB.
    fs::resize_file(percorso, kMassimoFileReplica + 1);
    EXPECT_EQ(erroreDi(file.leggi()), atteso);
}

TEST(FileDisco, NeverWritesIntoGoogleDriveForDesktop) {
    Cartella c;
    // The path holds the Library/CloudStorage/GoogleDrive- pattern, so the path test alone marks
    // it.
    const std::string dentro = c / "Library/CloudStorage/GoogleDrive-a@b.it/Il mio Drive";
    const std::string file = dentro + "/casa.tovrin";
    const std::string atteso(kTestoDriveDesktop);
    FileDisco f(file);
    EXPECT_EQ(erroreDi(f.accoda(0, byte("TOVRIN-F1\n"), 0)), atteso);
    // The refusal comes before anything is created: neither the file nor, for the folder place,
    // the folder exists afterwards.
    EXPECT_FALSE(fs::exists(file));
    LuogoDisco cartella(dentro + "/vecchio");
    EXPECT_EQ(erroreDi(cartella.scriviSeNonEsiste("seg/a", byte("1"))), atteso);
    EXPECT_FALSE(fs::exists(dentro));

    scrivi(file, byte("TOVRIN-F1\n"));
    EXPECT_EQ(aspetta(f.leggi()), byte("TOVRIN-F1\n"));  // reading stays possible
    Fabbrica fabbrica;
    // soloLettura is true for this file and false for one outside the folder.
    EXPECT_TRUE(aspetta(fabbrica.soloLettura({"disco", file, file, "file", std::nullopt})));
    EXPECT_FALSE(aspetta(
        fabbrica.soloLettura({"disco", c / "a.tovrin", c / "a.tovrin", "file", std::nullopt})));
}

TEST(LuogoDisco, FolderReplica) {
    Cartella c;
    LuogoDisco luogo(c / "vecchio");
    // The folder is made after the place is built, so building the place does not need it to
    // exist.
    fs::create_directories(c / "vecchio");
    EXPECT_TRUE(aspetta(luogo.elenca("seg")).empty());
    EXPECT_FALSE(aspetta(luogo.leggi("tovrin.json")));
    EXPECT_TRUE(aspetta(luogo.scriviSeNonEsiste("seg/a", byte("1"))));
    EXPECT_FALSE(aspetta(luogo.scriviSeNonEsiste("seg/a", byte("2"))));
    EXPECT_EQ(aspetta(luogo.leggi("seg/a")), byte("1"));
    EXPECT_EQ(aspetta(luogo.elenca("seg")), std::vector<std::string>{"a"});
    // A name that climbs out of the folder is refused with its own text instead of being read.
    EXPECT_EQ(erroreDi(luogo.leggi("seg/../../etc")), "Percorso non valido: seg/../../etc");
}

TEST(Fabbrica, KindsThatDoNotOpenHere) {
    // A default factory has no apriDrive, so Drive references are refused too; each case expects
    // the exact message.
    Fabbrica fabbrica;
    struct Caso {
        RiferimentoLuogo rif;
        const char* testo;
    };
    const Caso casi[] = {
        {{"drive", "Google Drive · casa", "1AbC", "file", "a@b.it"},
         "Questa replica è su Google Drive: per ora si apre dalla web app nel browser (permesso)."},
        {{"cartella", "casa", "apri-salva:0a1b/casa.tovrin", "file", std::nullopt},
         "Il file aperto in modalità «apri e salva» non è più in questo browser: riaprilo con "
         "«Aggiungi una replica esistente» → «Apri un file (apri e salva)…»."},
        {{"cartella", "casa", "h", "file", std::nullopt},
         "Riferimento al file perso: aggiungilo di nuovo."},
        {{"cartella", "casa", "h", std::nullopt, std::nullopt},
         "Riferimento alla cartella perso: aggiungila di nuovo."},
        {{"browser", "casa", "casa.tovrin", "file", std::nullopt},
         "Replica non più presente nell'archivio del browser."},
    };
    for (const auto& c : casi) {
        try {
            fabbrica.apri(c.rif);
            // Reached only if apri did not throw.
            ADD_FAILURE() << c.rif.tipo;
        } catch (const ErroreLuogo& e) {
            EXPECT_STREQ(e.what(), c.testo);
        }
    }
}

TEST(Fabbrica, ConflictCopiesBesideAFile) {
    Cartella c;
    // Only the two other .tovrin files whose names begin with "casa" are neighbours; the replica
    // itself, "altro.tovrin" and "casa.txt" are not.
    for (const char* nome :
         {"casa.tovrin", "casa (conflitto).tovrin", "casa-2.tovrin", "altro.tovrin", "casa.txt"}) {
        scrivi(c / nome, byte("TOVRIN-F1\n"));
    }
    Fabbrica fabbrica;
    auto vicine = aspetta(
        fabbrica.vicine({"disco", c / "casa.tovrin", c / "casa.tovrin", "file", std::nullopt}));
    std::vector<std::string> nomi;
    for (const auto& v : vicine)
        nomi.push_back(fs::path(v->descrizione()).filename().string());
    std::sort(nomi.begin(), nomi.end());
    EXPECT_EQ(nomi, (std::vector<std::string>{"casa (conflitto).tovrin", "casa-2.tovrin"}));
    // A missing folder and a folder reference both give an empty list instead of an error.
    EXPECT_TRUE(aspetta(fabbrica.vicine({"disco", c / "manca/x.tovrin", c / "manca/x.tovrin",
                                         "file", std::nullopt}))
                    .empty());
    EXPECT_TRUE(
        aspetta(fabbrica.vicine({"disco", c.percorso(), c.percorso(), std::nullopt, std::nullopt}))
            .empty());
}

TEST(NomiNuovi, FromTheLabel) {
    struct Caso {
        const char* etichetta;
        const char* nome;
    };
    // As these cases show, separators become '-', accents are dropped, unmatched characters
    // vanish, an empty result becomes "bunch", and the stem is cut at 40 characters: the 26
    // letters plus 14 more.
    const Caso casi[] = {
        {"Casa Rossi", "Casa-Rossi.tovrin"},
        {"Perché?", "Perche.tovrin"},
        {"", "bunch.tovrin"},
        {"???", "bunch.tovrin"},
        {"  Ça va · très_bien.v2 ", "Ca-va-tres_bien.v2.tovrin"},
        {"Ünïcødé 🔑 Ω", "Unic-de.tovrin"},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz",
         "abcdefghijklmnopqrstuvwxyzabcdefghijklmn.tovrin"},
    };
    for (const auto& c : casi)
        EXPECT_EQ(nomeFileDaEtichetta(c.etichetta), c.nome) << c.etichetta;
    EXPECT_EQ(candidatoNome("Casa.tovrin", 2), "Casa-2.tovrin");
}

TEST(NomiNuovi, FirstFreeNameInTheFolder) {
    Cartella c;
    auto primo = aspetta(nuovoFileSuDisco(c.percorso(), "Casa Rossi"));
    ASSERT_TRUE(primo);
    EXPECT_EQ(primo->rif, c / "Casa-Rossi.tovrin");
    EXPECT_EQ(primo->descrizione, primo->rif);
    EXPECT_TRUE(primo->inUnFile());

    scrivi(c / "Casa-Rossi.tovrin", byte("x"));
    fs::create_directories(c / "Casa-Rossi-2.tovrin");  // unreadable as a file: taken too
    // A trailing '/' on the folder still gives a path with a single separator.
    EXPECT_EQ(aspetta(nuovoFileSuDisco(c.percorso() + "/", "Casa Rossi"))->rif,
              c / "Casa-Rossi-3.tovrin");

    // Once every candidate from 1 to kCandidatiNome exists, nuovoFileSuDisco offers no name.
    for (int i = 1; i <= kCandidatiNome; ++i)
        scrivi(c / candidatoNome("pieno.tovrin", i), byte("x"));
    EXPECT_FALSE(aspetta(nuovoFileSuDisco(c.percorso(), "pieno")));
}

}  // namespace
}  // namespace tovrin
