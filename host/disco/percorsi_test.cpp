/*
 * Checks the path rules through the read and write commands. A table of folder and block-path
 * pairs maps each pair to the bytes read or to the exact error text. Pairs refused as arguments
 * are replayed through the write command, to show that they create nothing. Further tests cover
 * the error kinds of the not-found sentinel and of an unmounted folder, the refusal of relative
 * folders by every command, the wording of system failures, madreDi, and data decoding.
 */
#include "host/disco/percorsi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/disco/comandi_disco.h"
#include "host/disco/prova_disco.h"

namespace tovrin {
namespace {

using test::CartellaProva;
using test::erroreDi;
using test::testoByte;

TEST(Percorsi, BlockPathsAndFoldersOfTheReadAndWriteCommands) {
    CartellaProva base;
    const std::string replica = base / "replica";
    test::scriviTuttoProva(replica + "/tovrin.json", testoByte("testata"));
    test::scriviTuttoProva(replica + "/seg/x.tv", testoByte("segmento"));

    struct Caso {
        std::string cartella;
        std::string percorso;
        std::string atteso;  // the bytes read, or the failure text
    };
    const Caso casi[] = {
        {replica, "tovrin.json", "testata"},
        {replica, "seg/x.tv", "segmento"},
        {replica + "/", "seg/x.tv", "segmento"},
        {replica, "a/b/c", "Percorso non valido: a/b/c"},
        {replica, "../x", "Percorso non valido: ../x"},
        {replica, "seg/..", "Percorso non valido: seg/.."},
        {replica, "./x", "Percorso non valido: ./x"},
        {replica, "a b", "Percorso non valido: a b"},
        {replica, "", "Percorso non valido: "},
        {replica, "seg/", "Percorso non valido: seg/"},
        {replica, "a//b", "Percorso non valido: a//b"},
        {replica, "/etc/passwd", "Percorso non valido: /etc/passwd"},
        {replica, "caffè", "Percorso non valido: caffè"},
        // The path is checked before the folder.
        {"relativa", "x/y/z", "Percorso non valido: x/y/z"},
        {"relativa", "seg/x.tv", "La cartella deve essere un percorso assoluto."},
        {"", "seg/x.tv", "La cartella deve essere un percorso assoluto."},
        // Missing: the sentinel while the folder or its parent is there, else an unmounted volume.
        {replica, "seg/manca.tv", "__non_trovato__"},
        {replica, "nuova/x", "__non_trovato__"},
        {base / "nuova", "tovrin.json", "__non_trovato__"},
        {base / "staccata/replica", "tovrin.json",
         "Cartella non trovata: " + base.str() + "/staccata/replica"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.cartella + " | " + c.percorso);
        std::string letto;
        const std::string errore = erroreDi([&] {
            const Byte b = luogoLeggi(c.cartella, c.percorso);
            letto.assign(b.begin(), b.end());
        });
        // Every expected read here is non-empty, so an empty result means the command threw, and
        // its error text is compared instead.
        EXPECT_EQ(letto.empty() ? errore : letto, c.atteso);
        // Writing follows the same rules, and a refused path creates nothing.
        if (c.atteso.starts_with("Percorso") || c.atteso.starts_with("La cartella")) {
            EXPECT_EQ(erroreDi([&] { luogoScriviSeNonEsiste(c.cartella, c.percorso, {}); }),
                      c.atteso);
        }
    }
    // Nothing beyond the two files set up at the start exists, so no refused write made a file or
    // folder.
    EXPECT_EQ(test::contenuto(replica), (std::vector<std::string>{"seg", "tovrin.json"}));
    EXPECT_EQ(test::contenuto(replica + "/seg"), (std::vector<std::string>{"x.tv"}));
}

TEST(Percorsi, SentinelAndUnmountedFolderCarryTheirKind) {
    CartellaProva base;
    try {
        // A missing block under an existing replica throws the sentinel, whose text equals
        // kNonTrovato.
        luogoLeggi(base.str(), "manca");
        FAIL();
    } catch (const ErroreDisco& e) {
        EXPECT_EQ(e.tipo(), ErroreDisco::Tipo::nonTrovato);
        EXPECT_EQ(e.what(), kNonTrovato);
    }
    try {
        fileLeggi(base / "manca.tovrin");
        FAIL();
    } catch (const ErroreDisco& e) {
        EXPECT_EQ(e.tipo(), ErroreDisco::Tipo::nonTrovato);
    }
    try {
        // Two levels are missing, so the folder counts as unmounted.
        luogoLeggi(base / "a/b", "x");
        FAIL();
    } catch (const ErroreDisco& e) {
        EXPECT_EQ(e.tipo(), ErroreDisco::Tipo::cartellaNonTrovata);
    }
}

TEST(Percorsi, EveryCommandRefusesARelativePath) {
    const std::string atteso = "La cartella deve essere un percorso assoluto.";
    const Byte dati = testoByte("x");
    // Each command gets a relative name; "a.tovrin" would resolve in the working directory.
    const std::function<void()> comandi[] = {
        [] { fileLeggi("a.tovrin"); },
        [&] { fileAccoda("a.tovrin", 0, dati, 0); },
        [&] { fileSostituisci("a.tovrin", dati, std::nullopt); },
        [] { fileDistruggi("a.tovrin"); },
        [] { fileTovrinIn("cartella"); },
        [] { luogoSottocartelleTovrin("cartella"); },
        [] { luogoElenca("cartella", "seg"); },
    };
    for (const auto& comando : comandi)
        EXPECT_EQ(erroreDi(comando), atteso);
    // The refusal comes before any file is made in the working directory.
    EXPECT_FALSE(std::filesystem::exists("a.tovrin"));
}

TEST(Percorsi, SystemFailuresNameOperationPathAndReason) {
    // Operation, path and the system text for the errno, in that order.
    EXPECT_EQ(erroreIo("Lettura", "/x/y", ENOENT).what(),
              std::string("Lettura non riuscita (/x/y): No such file or directory"));
    EXPECT_EQ(erroreIo("Scrittura", "/x", ENOSPC).what(),
              std::string("Scrittura non riuscita (/x): No space left on device"));
}

TEST(Percorsi, ParentOfAPath) {
    struct Caso {
        const char* percorso;
        const char* madre;
    };
    // Covers trailing and doubled slashes, the root, a bare name and a relative path.
    for (const auto& c : {Caso{"/a/b", "/a"}, Caso{"/a/b/", "/a"}, Caso{"/a//b", "/a"},
                          Caso{"/a", "/"}, Caso{"/", ""}, Caso{"a", ""}, Caso{"a/b", "a"}})
        EXPECT_EQ(madreDi(c.percorso), c.madre) << c.percorso;
}

TEST(Percorsi, DataArrivesAsUnpaddedBase64Url) {
    EXPECT_EQ(decodificaDati("dG92cmlu"), testoByte("tovrin"));
    // '+' and '/' are outside the URL-safe alphabet, so the text is refused with a message that
    // starts with the fixed prefix.
    EXPECT_TRUE(erroreDi([] { decodificaDati("+/8"); }).starts_with("Dati non validi: "));
}

}  // namespace
}  // namespace tovrin
