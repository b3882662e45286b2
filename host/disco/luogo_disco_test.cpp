/*
 * Exercises the folder-replica commands against real temporary folders: luogoScriviSeNonEsiste,
 * which writes a block only while its name is free, and the listings luogoElenca,
 * luogoSottocartelleTovrin and fileTovrinIn. Fault hooks set with impostaGuastoDisco make chosen
 * system calls report an errno. Each write test therefore runs once for every way of taking a free
 * name, and once for every point where a write can fail. The hook is cleared with
 * impostaGuastoDisco({}) before results are inspected, so the checks run with no injected fault.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/disco/comandi_disco.h"
#include "host/disco/piattaforma.h"
#include "host/disco/prova_disco.h"

namespace tovrin {
namespace {

using test::CartellaProva;
using test::contenuto;
using test::erroreDi;
using test::leggiTutto;
using test::scriviTuttoProva;
using test::testoByte;
using Nomi = std::vector<std::string>;

class ComandiLuogo : public ::testing::Test {
  protected:
    // The hook is thread-local state, so a test that stops at a failed assertion would otherwise
    // leave its fault active for the tests that follow on this thread.
    void TearDown() override { impostaGuastoDisco({}); }
    // A fresh temporary folder for each test that needs only one.
    CartellaProva cartella;
};

// The three ways of taking a name only while it is free: a rename that refuses to replace,
// a hard link, and (FAT, exFAT) an exclusive empty file replaced by the rename.
struct Via {
    // Used only as the SCOPED_TRACE label.
    const char* nome;
    // An empty hook leaves every call real. The other two answer rinominaSeLibero and collegamento
    // with codes that nonSupportato treats as unsupported, so the write has to use the next way in
    // the list.
    GuastoDisco guasto;
};
const Via kVie[] = {
    {"rename without replacing", {}},
    {"hard link",
     [](ChiamataDisco c) { return c == ChiamataDisco::rinominaSeLibero ? EINVAL : 0; }},
    {"exclusive reservation",
     [](ChiamataDisco c) {
         return c == ChiamataDisco::rinominaSeLibero ? EINVAL
                : c == ChiamataDisco::collegamento   ? EPERM
                                                     : 0;
     }},
};

TEST_F(ComandiLuogo, WriteIfAbsentWritesOnceAndNeverOverwrites) {
    // Each way gets its own base folder, so a name written under one way cannot make the next
    // way's first write return false.
    for (const auto& via : kVie) {
        SCOPED_TRACE(via.nome);
        CartellaProva base;
        const std::string replica = base / "replica";
        impostaGuastoDisco(via.guasto);
        EXPECT_TRUE(luogoScriviSeNonEsiste(replica, "seg/a.tv", testoByte("primo")));
        // A second write to a taken name returns false and leaves the first content in place.
        EXPECT_FALSE(luogoScriviSeNonEsiste(replica, "seg/a.tv", testoByte("secondo")));
        // The top-level header needs no subfolder.
        EXPECT_TRUE(luogoScriviSeNonEsiste(replica, "tovrin.json", testoByte("testata")));
        impostaGuastoDisco({});
        EXPECT_EQ(leggiTutto(replica + "/seg/a.tv"), testoByte("primo"));
        EXPECT_EQ(luogoLeggi(replica, "seg/a.tv"), testoByte("primo"));
        // Only the two names written are present, so no temporary or reservation file is left
        // beside them.
        EXPECT_EQ(contenuto(replica), (Nomi{"seg", "tovrin.json"}));
        EXPECT_EQ(contenuto(replica + "/seg"), Nomi{"a.tv"});
    }
}

TEST_F(ComandiLuogo, ANameTakenJustBeforeTheMoveIsLeftAlone) {
    for (const auto& via : kVie) {
        SCOPED_TRACE(via.nome);
        CartellaProva base;
        const std::string blocco = base / "seg/a.tv";
        // Another writer gets there between our check and our move.
        impostaGuastoDisco([&](ChiamataDisco c) {
            // The hook runs just as rinominaSeLibero is reached and writes the rival block only
            // the first time. It then defers to the way's own fault, so every way meets a name
            // taken after any earlier check.
            if (c == ChiamataDisco::rinominaSeLibero && !std::filesystem::exists(blocco))
                scriviTuttoProva(blocco, testoByte("dell'altro"));
            return via.guasto ? via.guasto(c) : 0;
        });
        // The write reports false rather than an error, and the rival's bytes survive with no
        // leftover file beside them.
        EXPECT_FALSE(luogoScriviSeNonEsiste(base.str(), "seg/a.tv", testoByte("mio")));
        impostaGuastoDisco({});
        EXPECT_EQ(leggiTutto(blocco), testoByte("dell'altro"));
        EXPECT_EQ(contenuto(base / "seg"), Nomi{"a.tv"});
    }
}

TEST_F(ComandiLuogo, AFailedWriteLeavesNeitherTheBlockNorATemporaryFile) {
    // testo is the expected start of the error message; the rest names the path and the system
    // reason.
    struct Caso {
        const char* nome;
        GuastoDisco guasto;
        const char* testo;
    };
    // One case per system call a write goes through; only the sync failure has its own wording.
    const Caso casi[] = {
        {"disk full", [](ChiamataDisco c) { return c == ChiamataDisco::scrittura ? ENOSPC : 0; },
         "Scrittura non riuscita ("},
        {"sync fails",
         [](ChiamataDisco c) { return c == ChiamataDisco::sincronizzazione ? EIO : 0; },
         "Scrittura su disco non riuscita ("},
        {"move fails",
         [](ChiamataDisco c) { return c == ChiamataDisco::rinominaSeLibero ? EIO : 0; },
         "Scrittura non riuscita ("},
        {"link fails",
         [](ChiamataDisco c) {
             // ENOSYS makes the non-replacing rename look unavailable, so the failure comes from
             // the hard link itself.
             return c == ChiamataDisco::rinominaSeLibero ? ENOSYS
                    : c == ChiamataDisco::collegamento   ? EIO
                                                         : 0;
         },
         "Scrittura non riuscita ("},
        {"move over the reservation fails",
         [](ChiamataDisco c) {
             // Both earlier ways are made unsupported, so the write reserves the name and then
             // fails to rename over the reservation, which must be removed as well.
             return c == ChiamataDisco::rinominaSeLibero ? EINVAL
                    : c == ChiamataDisco::collegamento   ? EPERM
                    : c == ChiamataDisco::rinomina       ? EIO
                                                         : 0;
         },
         "Scrittura non riuscita ("},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        CartellaProva base;
        impostaGuastoDisco(c.guasto);
        const std::string errore =
            erroreDi([&] { luogoScriviSeNonEsiste(base.str(), "seg/a.tv", testoByte("dati")); });
        impostaGuastoDisco({});
        EXPECT_TRUE(errore.starts_with(c.testo)) << errore;
        // Neither the block nor any temporary file remains in seg.
        EXPECT_EQ(contenuto(base / "seg"), Nomi{});
        // A retry with no fault succeeds, so the failed attempt left nothing that makes the name
        // look taken.
        EXPECT_TRUE(luogoScriviSeNonEsiste(base.str(), "seg/a.tv", testoByte("dati")));
    }
}

TEST_F(ComandiLuogo, AFolderThatCannotBeCreatedIsReported) {
    // A regular file where the seg folder must go makes the folder creation fail with ENOTDIR.
    scriviTuttoProva(cartella / "seg", testoByte("un file, non una cartella"));
    EXPECT_EQ(
        erroreDi([&] { luogoScriviSeNonEsiste(cartella.str(), "seg/a.tv", {}); }),
        "Creazione della cartella non riuscita (" + cartella.str() + "/seg): Not a directory");
}

TEST_F(ComandiLuogo, ListingShowsOnlyRegularFiles) {
    const std::string seg = cartella / "seg";
    scriviTuttoProva(seg + "/b.tv", testoByte("b"));
    scriviTuttoProva(seg + "/a.tv", testoByte("a"));
    scriviTuttoProva(seg + "/.DS_Store", testoByte("x"));
    scriviTuttoProva(seg + "/.a.tv.1-2.tmp", testoByte("x"));
    // A name with bytes outside the ASCII set that a block name may use.
    scriviTuttoProva(seg + "/\xff\xfe.tv", testoByte("x"));
    std::filesystem::create_directory(seg + "/sotto");
    std::filesystem::create_symlink(seg + "/a.tv", seg + "/link.tv");
    // A named pipe, so an entry that is neither a regular file nor a folder is present too.
    ASSERT_EQ(mkfifo((seg + "/tubo").c_str(), 0600), 0);

    Nomi nomi = luogoElenca(cartella.str(), "seg");
    // Sorted here because the listing's order is not part of what is checked.
    std::sort(nomi.begin(), nomi.end());
    // Hidden names, the temporary-file name, the non-ASCII name, the subfolder, the symbolic link
    // and the pipe are all left out.
    EXPECT_EQ(nomi, (Nomi{"a.tv", "b.tv"}));
}

TEST_F(ComandiLuogo, ListingAMissingFolder) {
    // A missing subfolder, and a missing replica whose parent exists, both list as empty.
    EXPECT_EQ(luogoElenca(cartella.str(), "seg"), Nomi{});
    EXPECT_EQ(luogoElenca(cartella / "replica-nuova", "seg"), Nomi{});
    // When the replica's parent is missing too, the command reports the folder as not found.
    EXPECT_EQ(erroreDi([&] { luogoElenca(cartella / "volume/replica", "seg"); }),
              "Cartella non trovata: " + cartella.str() + "/volume/replica");
    // The subfolder must be one valid component: empty, dot, dot-dot, a slash or a space is
    // refused, and the message quotes the name.
    for (const char* sotto : {"", ".", "..", "a/b", "a b"})
        EXPECT_EQ(erroreDi([&] { luogoElenca(cartella.str(), sotto); }),
                  std::string("Sottocartella non valida: ") + sotto);
    scriviTuttoProva(cartella / "file", {});
    // An existing file in place of the subfolder is a read failure, not an empty list.
    EXPECT_EQ(erroreDi([&] { luogoElenca(cartella.str(), "file"); }),
              "Lettura della cartella non riuscita (" + cartella.str() + "/file): Not a directory");
}

TEST_F(ComandiLuogo, SubfoldersHoldingAFolderBunch) {
    scriviTuttoProva(cartella / "b/tovrin.json", {});
    scriviTuttoProva(cartella / "a/tovrin.json", {});
    scriviTuttoProva(cartella / "altro/nota.txt", {});
    // A folder named tovrin.json does not count.
    std::filesystem::create_directories(cartella / "cartella/tovrin.json");
    scriviTuttoProva(cartella / "fuori/tovrin.json", {});
    std::filesystem::create_directory(cartella / "c");
    // A link to a regular tovrin.json counts, and so does a folder reached through a directory
    // link.
    std::filesystem::create_symlink(cartella / "fuori/tovrin.json", cartella / "c/tovrin.json");
    std::filesystem::create_directory_symlink(cartella / "fuori", cartella / "d");

    // Expected in sorted order. altro lacks the file, and cartella holds a folder under that name.
    EXPECT_EQ(luogoSottocartelleTovrin(cartella.str()), (Nomi{"a", "b", "c", "d", "fuori"}));
    // Unlike luogoElenca, a missing folder here is an error, not an empty list.
    EXPECT_EQ(erroreDi([&] { luogoSottocartelleTovrin(cartella / "manca"); }),
              "Lettura della cartella non riuscita (" + cartella.str() +
                  "/manca): No such file or directory");
}

TEST_F(ComandiLuogo, BunchFilesInAFolder) {
    scriviTuttoProva(cartella / "b.tovrin", {});
    scriviTuttoProva(cartella / "a.tovrin", {});
    scriviTuttoProva(cartella / "nota.txt", {});
    // The suffix match is case sensitive.
    scriviTuttoProva(cartella / "a.TOVRIN", {});
    std::filesystem::create_directory(cartella / "cartella.tovrin");
    std::filesystem::create_symlink(cartella / "a.tovrin", cartella / "link.tovrin");
    std::filesystem::create_symlink(cartella / "manca", cartella / "rotto.tovrin");

    // Links to a file count. The folder, the broken link, the upper-case suffix and nota.txt do
    // not. The result comes sorted.
    EXPECT_EQ(fileTovrinIn(cartella.str()), (Nomi{"a.tovrin", "b.tovrin", "link.tovrin"}));
    // A missing folder gives an empty list rather than an error.
    EXPECT_EQ(fileTovrinIn(cartella / "manca"), Nomi{});
}

}  // namespace
}  // namespace tovrin
