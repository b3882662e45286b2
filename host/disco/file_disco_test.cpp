/*
 * Tests the file_ commands on real files in a temporary folder, checking each call's return value,
 * its exact error text, the bytes left in the file, and the folder listing, which proves that no
 * temporary or half-made file stays behind. The ComandiFile fixture sets a lock wait shorter than
 * the one TearDown restores. TearDown also clears any injected disk fault. BloccoAltrui holds a
 * file's flock from a separate descriptor, standing in for another program. impostaGuastoDisco
 * makes one chosen ChiamataDisco step fail with a chosen errno, so every failure path can be
 * reached without a broken disk.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "host/disco/blocco.h"
#include "host/disco/comandi_disco.h"
#include "host/disco/piattaforma.h"
#include "host/disco/prova_disco.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::bloccoContenitore;
using test::CartellaProva;
using test::contenuto;
using test::erroreDi;
using test::firmaContenitore;
using test::leggiTutto;
using test::scriviTuttoProva;
using test::testoByte;

// Concatenates the parts in order; used to build expected file contents such as signature followed
// by blocks.
Byte unisci(std::initializer_list<Byte> parti) {
    Byte tutto;
    for (const auto& p : parti)
        tutto.insert(tutto.end(), p.begin(), p.end());
    return tutto;
}

Byte blocco(const std::string& nome, std::string_view dati) {
    return bloccoContenitore(nome, testoByte(dati));
}

// EXPECT rather than ASSERT: a failed stat is recorded and the zeroed struct yields inode 0, so
// the caller's comparison still runs.
ino_t inodeDi(const std::string& percorso) {
    struct stat st {};
    EXPECT_EQ(stat(percorso.c_str(), &st), 0);
    return st.st_ino;
}

// Another program's hold on the file's lock.
class BloccoAltrui {
  public:
    // A descriptor of its own matters: flock locks belong to the open file description, so this
    // lock conflicts with the one the commands take even inside the same process.
    explicit BloccoAltrui(const std::string& percorso)
        : fd_(open(percorso.c_str(), O_RDWR | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(flock(fd_, LOCK_EX), 0);
    }
    ~BloccoAltrui() { rilascia(); }
    // Closing the descriptor drops the lock; fd_ becomes -1 so the destructor does not close it a
    // second time.
    void rilascia() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

class ComandiFile : public ::testing::Test {
  protected:
    void SetUp() override { impostaAttesaBlocco(10ms, 300ms); }
    void TearDown() override {
        impostaAttesaBlocco(100ms, 10'000ms);
        impostaGuastoDisco({});
    }

    // Declared before file, which is initialised from it; member initialisation follows
    // declaration order.
    CartellaProva cartella;
    const std::string file = cartella / "casa.tovrin";
};

TEST_F(ComandiFile, AppendChecksTheLengthSeenAndThePosition) {
    const Byte inizio = unisci({firmaContenitore(), blocco("tovrin.json", "{}")});
    const auto n = inizio.size();
    const Byte nuovo = blocco("seg/a", "dati");
    struct Caso {
        const char* nome;
        std::uint64_t posizione, lunghezzaVista;
        bool scritto;
    };
    // With n the length of inizio: a length seen of n-1 or n+1 differs from the real n, so nothing
    // is written. Position n+1 passes the length check but lies past the end, so it is refused
    // too.
    const Caso casi[] = {
        {"append at the end", n, n, true},
        {"file grew since it was read", n - 1, n - 1, false},
        {"file shrank since it was read", n + 1, n + 1, false},
        {"position beyond the end", n + 1, n, false},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        // Rewritten on each pass, so every case starts from the same n bytes whatever the previous
        // case did.
        scriviTuttoProva(file, inizio);
        EXPECT_EQ(fileAccoda(file, c.posizione, nuovo, c.lunghezzaVista), c.scritto);
        EXPECT_EQ(leggiTutto(file), c.scritto ? unisci({inizio, nuovo}) : inizio);
    }
}

TEST_F(ComandiFile, AppendToAMissingFileCreatesItOnlyFromTheStart) {
    const Byte primo = unisci({firmaContenitore(), blocco("tovrin.json", "{}")});
    // The file is created only when the position is 0, so position 5 on a missing file fails at
    // opening with ENOENT.
    EXPECT_EQ(erroreDi([&] { fileAccoda(file, 5, primo, 5); }),
              "Apertura non riuscita (" + file + "): No such file or directory");
    // A length check that fails on a file this call created leaves no empty file behind.
    EXPECT_FALSE(fileAccoda(file, 0, primo, 5));
    EXPECT_FALSE(std::filesystem::exists(file));

    EXPECT_TRUE(fileAccoda(file, 0, primo, 0));
    EXPECT_EQ(leggiTutto(file), primo);
    EXPECT_EQ(contenuto(cartella.str()), std::vector<std::string>{"casa.tovrin"});
}

TEST_F(ComandiFile, AnIncompleteTailIsOverwritten) {
    const Byte sano = unisci({firmaContenitore(), blocco("tovrin.json", "{}")});
    Byte interrotto = blocco("seg/b", "un blocco scritto a metà");
    // Cutting 5 bytes leaves a block whose stated length runs past the end, which reads as an
    // interrupted write.
    interrotto.resize(interrotto.size() - 5);
    const Byte nuovo = blocco("seg/c", "al posto della coda");
    scriviTuttoProva(file, unisci({sano, interrotto}));

    // The position sano.size() is below the file length and the tail holds no intact block, so the
    // file is truncated there and nuovo is written in its place.
    EXPECT_TRUE(fileAccoda(file, sano.size(), nuovo, sano.size() + interrotto.size()));
    EXPECT_EQ(leggiTutto(file), unisci({sano, nuovo}));
}

TEST_F(ComandiFile, ACutThatWouldDropACompleteBlockIsRefused) {
    const Byte sano = unisci({firmaContenitore(), blocco("tovrin.json", "{}")});
    // A damaged length field: the block seems to run past the end of the file, so a reader
    // stops there and takes it for an interrupted write; the block after it is intact.
    Byte rovinato = blocco("seg/b", "dati del blocco b");
    rovinato[2] = 0xf0;
    const Byte dopo = blocco("seg/c", "un blocco integro dopo il guasto");
    const Byte tutto = unisci({sano, rovinato, dopo});
    scriviTuttoProva(file, tutto);
    // The precondition the refusal depends on: a reader stops at the damaged block and reports the
    // end of sano as the last good point.
    const auto letto = test::leggiContenitore(tutto);
    ASSERT_TRUE(letto.troncato);
    ASSERT_EQ(letto.fine, sano.size());

    try {
        // The tail from sano.size() contains dopo, an intact block, so bloccoIntegroIn stops the
        // cut before any truncation.
        fileAccoda(file, sano.size(), blocco("seg/d", "nuovo"), tutto.size());
        FAIL() << "written over an intact block";
    } catch (const ErroreDisco& e) {
        EXPECT_EQ(e.tipo(), ErroreDisco::Tipo::guasto);
        EXPECT_NE(std::string(e.what()).find("guasto"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Verifica e ripara"), std::string::npos);
    }
    EXPECT_EQ(leggiTutto(file), tutto);
    // The block the cut starts at counts too, when it is whole.
    EXPECT_THROW(fileAccoda(file, sano.size() + rovinato.size(), {}, tutto.size()), ErroreDisco);
    EXPECT_EQ(leggiTutto(file), tutto);
}

TEST_F(ComandiFile, RewritingFromTheStartReplacesTheFileWhole) {
    const Byte vecchio =
        unisci({firmaContenitore(), blocco("tovrin.json", "{}"), blocco("a", "1")});
    const Byte nuovo = unisci({firmaContenitore(), blocco("tovrin.json", "{}")});
    scriviTuttoProva(file, vecchio);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // Appends and rewrites go through a link to the file the user keeps elsewhere.
    const std::string collegamento = cartella / "link.tovrin";
    ASSERT_EQ(symlink(file.c_str(), collegamento.c_str()), 0);
    const ino_t prima = inodeDi(file);

    // The length seen is one too many, so nothing is replaced.
    EXPECT_FALSE(fileAccoda(collegamento, 0, nuovo, vecchio.size() + 1));
    // The link is resolved to casa.tovrin: the new file is made in its folder and renamed over it,
    // and the link itself is left a link.
    EXPECT_TRUE(fileAccoda(collegamento, 0, nuovo, vecchio.size()));
    EXPECT_EQ(leggiTutto(file), nuovo);
    EXPECT_NE(inodeDi(file), prima);  // a new file took the name; the old one was never cut
    EXPECT_TRUE(std::filesystem::is_symlink(collegamento));
    // The file existed, so the replacement takes its mode masked with 07777 instead of kModoFile.
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(contenuto(cartella.str()), (std::vector<std::string>{"casa.tovrin", "link.tovrin"}));
}

// Creating through a dangling link would create a file wherever the link points.
TEST_F(ComandiFile, ALinkToAMissingFileIsRefusedNotFollowed) {
    const std::string altrove = cartella / "altrove.tovrin";
    const std::string collegamento = cartella / "link.tovrin";
    ASSERT_EQ(symlink(altrove.c_str(), collegamento.c_str()), 0);
    const std::string rifiuto = "Apertura non riuscita (" + collegamento +
                                "): è un collegamento simbolico, e tovrin non lo segue";
    // Both calls would create the file (position 0, no length seen), which is where a dangling
    // link would be followed; both must give the same refusal.
    EXPECT_EQ(erroreDi([&] { fileAccoda(collegamento, 0, firmaContenitore(), 0); }), rifiuto);
    EXPECT_EQ(erroreDi([&] { fileSostituisci(collegamento, testoByte("x"), std::nullopt); }),
              rifiuto);
    EXPECT_FALSE(std::filesystem::exists(altrove));
    EXPECT_TRUE(std::filesystem::is_symlink(collegamento));
}

// The file's name may be reached through linked folders: the new file goes into the real one.
TEST_F(ComandiFile, ReplacementThroughALinkedFolder) {
    scriviTuttoProva(file, firmaContenitore());
    const std::string scorciatoia = cartella / "scorciatoia";
    ASSERT_EQ(symlink(cartella.str().c_str(), scorciatoia.c_str()), 0);
    // realpath turns scorciatoia/casa.tovrin into the real path, so the temporary file and the
    // rename land in cartella itself.
    EXPECT_TRUE(fileSostituisci(scorciatoia + "/casa.tovrin", testoByte("x"), std::nullopt));
    EXPECT_EQ(leggiTutto(file), testoByte("x"));
    EXPECT_EQ(contenuto(cartella.str()), (std::vector<std::string>{"casa.tovrin", "scorciatoia"}));
}

TEST_F(ComandiFile, ReplacementWithAndWithoutTheLengthSeen) {
    const Byte dati = testoByte("lapide");
    // A length seen means the file must already exist, so no file is created and opening fails.
    EXPECT_EQ(erroreDi([&] { fileSostituisci(file, dati, 0); }),
              "Apertura non riuscita (" + file + "): No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(file));

    EXPECT_TRUE(fileSostituisci(file, dati, std::nullopt));
    EXPECT_EQ(leggiTutto(file), dati);
    // "lapide" has 6 bytes; a length seen of 7 does not match, so the content stays.
    EXPECT_FALSE(fileSostituisci(file, testoByte("altro"), dati.size() + 1));
    EXPECT_EQ(leggiTutto(file), dati);
    EXPECT_TRUE(fileSostituisci(file, testoByte("altro"), dati.size()));
    EXPECT_EQ(leggiTutto(file), testoByte("altro"));
    // Empty data is a valid replacement and leaves an empty file.
    EXPECT_TRUE(fileSostituisci(file, {}, std::nullopt));
    EXPECT_EQ(leggiTutto(file), Byte{});
    EXPECT_EQ(contenuto(cartella.str()), std::vector<std::string>{"casa.tovrin"});
}

TEST_F(ComandiFile, ABusyFileIsWaitedForThenReported) {
    scriviTuttoProva(file, firmaContenitore());
    {
        BloccoAltrui altro(file);
        // The append reports the Bunch-specific busy text; the other commands use the general one.
        EXPECT_EQ(erroreDi([&] { fileAccoda(file, 10, testoByte("x"), 10); }),
                  "Il file del Bunch è occupato da un altro programma: riprova fra poco.");
        EXPECT_EQ(erroreDi([&] { fileSostituisci(file, testoByte("x"), std::nullopt); }),
                  "Il file è occupato da un altro programma: riprova fra poco.");
        EXPECT_EQ(erroreDi([&] { fileDistruggi(file); }),
                  "Il file è occupato da un altro programma: riprova fra poco.");
    }
    EXPECT_EQ(leggiTutto(file), firmaContenitore());

    // Released within the wait: the append goes ahead.
    BloccoAltrui altro(file);
    auto accoda =
        std::async(std::launch::async, [&] { return fileAccoda(file, 10, testoByte("x"), 10); });
    // Gives the async call time to start waiting on the lock before it is released, well inside
    // the wait.
    std::this_thread::sleep_for(50ms);
    altro.rilascia();
    EXPECT_TRUE(accoda.get());
    EXPECT_EQ(leggiTutto(file), unisci({firmaContenitore(), testoByte("x")}));
}

TEST_F(ComandiFile, AWriterThatWaitedWritesToTheFileThePathNamesNow) {
    // A longer wait, so the rename below surely happens while the append is still waiting.
    impostaAttesaBlocco(10ms, 5000ms);
    scriviTuttoProva(file, testoByte("vecchio"));
    BloccoAltrui altro(file);
    auto accoda =
        std::async(std::launch::async, [&] { return fileAccoda(file, 7, testoByte("+coda"), 7); });
    std::this_thread::sleep_for(50ms);
    // Another writer replaces the file (same length) while holding the old one's lock.
    const std::string nuovo = cartella / "nuovo";
    scriviTuttoProva(nuovo, testoByte("rifatto"));
    // "rifatto" has the same 7 bytes as "vecchio", so the waiting append's length check still
    // passes, and the result shows it wrote to the file that now holds the name.
    ASSERT_EQ(rename(nuovo.c_str(), file.c_str()), 0);
    altro.rilascia();
    EXPECT_TRUE(accoda.get());
    EXPECT_EQ(leggiTutto(file), testoByte("rifatto+coda"));
}

TEST_F(ComandiFile, AWriterThatWaitedForADeletedFileDoesNotReportSuccess) {
    impostaAttesaBlocco(10ms, 5000ms);
    scriviTuttoProva(file, firmaContenitore());
    BloccoAltrui altro(file);
    auto accoda = std::async(std::launch::async, [&] {
        return erroreDi([&] { fileAccoda(file, 10, testoByte("x"), 10); });
    });
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(unlink(file.c_str()), 0);
    altro.rilascia();
    // Once the lock is released the name is gone, so the waiting call fails at opening instead of
    // appending to an unlinked file.
    EXPECT_EQ(accoda.get(), "Apertura non riuscita (" + file + "): No such file or directory");
}

TEST_F(ComandiFile, GuardedDeletion) {
    struct Caso {
        const char* nome;
        Byte contenuto;
        std::string errore;  // empty: deleted
    };
    const std::string nonBunch = "Questo file non è un Bunch tovrin: non lo cancello.";
    // The suffix check is case-sensitive. "corto" lacks the signature's final newline, so fewer
    // bytes than the signature are read; the empty file reads none; both are refused.
    const Caso casi[] = {
        {"x.txt", firmaContenitore(), "Si cancellano solo file .tovrin."},
        {"x.TOVRIN", firmaContenitore(), "Si cancellano solo file .tovrin."},
        {"altro.tovrin", testoByte("un file qualunque"), nonBunch},
        {"corto.tovrin", testoByte("TOVRIN-F1"), nonBunch},
        {"vuoto.tovrin", {}, nonBunch},
        {"solo-firma.tovrin", firmaContenitore(), ""},
        {"bunch.tovrin", unisci({firmaContenitore(), blocco("tovrin.json", "{}")}), ""},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        const std::string percorso = cartella / c.nome;
        scriviTuttoProva(percorso, c.contenuto);
        EXPECT_EQ(erroreDi([&] { fileDistruggi(percorso); }),
                  c.errore.empty() ? "(nessun errore)" : c.errore);
        EXPECT_EQ(std::filesystem::exists(percorso), !c.errore.empty());
    }
    // A missing file is no error: opening fails, esiste finds nothing, and the call returns
    // quietly.
    EXPECT_EQ(erroreDi([&] { fileDistruggi(cartella / "manca.tovrin"); }), "(nessun errore)");
}

TEST_F(ComandiFile, ReadWithoutTheLock) {
    scriviTuttoProva(file, firmaContenitore());
    BloccoAltrui altro(file);
    // Reads take no lock, so another program's hold does not delay them.
    EXPECT_EQ(fileLeggi(file), firmaContenitore());
    EXPECT_EQ(erroreDi([&] { fileLeggi(cartella.str()); }),
              "Lettura non riuscita (" + cartella.str() + "): Is a directory");

    // Only the start, as long as the file has it.
    const Byte tutto = firmaContenitore();
    EXPECT_EQ(fileLeggiInizio(file, 3), Byte(tutto.begin(), tutto.begin() + 3));
    // Asking for more than the file has gives the whole file, not an error.
    EXPECT_EQ(fileLeggiInizio(file, tutto.size() + 100), tutto);
    EXPECT_EQ(erroreDi([&] { fileLeggiInizio(cartella.str(), 3); }),
              "Lettura non riuscita (" + cartella.str() + "): Is a directory");
    EXPECT_THROW(fileLeggiInizio(cartella / "manca.tovrin", 3), ErroreDisco);
}

// Every step of a whole-file replacement failing, as on a full disk or a stick pulled out:
// the old file stays whole under its name and no temporary file stays behind.
TEST_F(ComandiFile, AFailedReplacementLeavesTheOldFileWhole) {
    const Byte vecchio = unisci({firmaContenitore(), blocco("tovrin.json", "{}")});
    const Byte nuovo = unisci({firmaContenitore(), blocco("lapide.json", "{}")});
    struct Caso {
        ChiamataDisco chiamata;
        int errore;
        const char* testo;
        bool nuovoAlPosto;
    };
    // Each case fails one step. Only a failure after the rename leaves the new content, since
    // creato.tieni() has already kept it and only the folder sync failed.
    const Caso casi[] = {
        {ChiamataDisco::scrittura, ENOSPC, "Scrittura non riuscita (", false},
        {ChiamataDisco::sincronizzazione, EIO, "Scrittura su disco non riuscita (", false},
        {ChiamataDisco::rinomina, EIO, "Scrittura non riuscita (", false},
        // The rename happened; only its durability is unknown, and the caller hears of it.
        {ChiamataDisco::sincronizzazioneCartella, EIO, "Scrittura su disco non riuscita (", true},
    };
    // Appending from position 0 goes through the same whole-file replacement, so all three paths
    // must behave alike.
    const std::function<void()> modi[] = {
        [&] { fileAccoda(file, 0, nuovo, vecchio.size()); },
        [&] { fileSostituisci(file, nuovo, vecchio.size()); },
        [&] { fileSostituisci(file, nuovo, std::nullopt); },
    };
    for (const auto& modo : modi) {
        for (const auto& c : casi) {
            SCOPED_TRACE(c.testo);
            scriviTuttoProva(file, vecchio);
            impostaGuastoDisco([&](ChiamataDisco ch) { return ch == c.chiamata ? c.errore : 0; });
            const std::string errore = erroreDi(modo);
            impostaGuastoDisco({});
            EXPECT_TRUE(errore.starts_with(c.testo)) << errore;
            EXPECT_EQ(leggiTutto(file), c.nuovoAlPosto ? nuovo : vecchio);
            // Only the real name remains, so the temporary file is removed on every failure.
            EXPECT_EQ(contenuto(cartella.str()), std::vector<std::string>{"casa.tovrin"});
        }
    }
}

TEST_F(ComandiFile, AFailedCreationLeavesNoFile) {
    impostaGuastoDisco(
        [](ChiamataDisco ch) { return ch == ChiamataDisco::scrittura ? ENOSPC : 0; });
    // The failed write is on a newly created file, so CreatoDaTogliere removes it and the folder
    // stays empty.
    EXPECT_THROW(fileAccoda(file, 0, firmaContenitore(), 0), ErroreDisco);
    EXPECT_THROW(fileSostituisci(file, firmaContenitore(), std::nullopt), ErroreDisco);
    impostaGuastoDisco({});
    EXPECT_TRUE(contenuto(cartella.str()).empty());
}

TEST_F(ComandiFile, AppendFailuresNameTheirStep) {
    const Byte inizio = unisci({firmaContenitore(), blocco("tovrin.json", "{}")});
    struct Caso {
        ChiamataDisco chiamata;
        std::string testo;
    };
    const Caso casi[] = {
        {ChiamataDisco::scrittura, "Scrittura non riuscita (" + file + "): Input/output error"},
        {ChiamataDisco::sincronizzazione,
         "Scrittura su disco non riuscita (" + file + "): Input/output error"},
    };
    for (const auto& c : casi) {
        scriviTuttoProva(file, inizio);
        impostaGuastoDisco([&](ChiamataDisco ch) { return ch == c.chiamata ? EIO : 0; });
        // An append at the end writes in place rather than through a temporary file, so these are
        // its own write and sync steps; the text ends with strerror for EIO.
        EXPECT_EQ(erroreDi([&] { fileAccoda(file, inizio.size(), testoByte("x"), inizio.size()); }),
                  c.testo);
        impostaGuastoDisco({});
    }
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

TEST(FileLeggiSpeciali, PipesAndDevicesAreRefusedNotReadForEver) {
    // The process id keeps parallel runs apart; the unlink below clears a leftover from an earlier
    // run.
    const std::string fifo = ::testing::TempDir() + "tovrin_fifo_" + std::to_string(::getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A fifo would block with no writer and /dev/zero never ends; both must fail as io errors
    // starting with the read message.
    for (const std::string& percorso : {fifo, std::string("/dev/zero")}) {
        try {
            fileLeggi(percorso);
            ADD_FAILURE() << percorso;
        } catch (const ErroreDisco& e) {
            EXPECT_EQ(e.tipo(), ErroreDisco::Tipo::io) << percorso;
            EXPECT_TRUE(std::string(e.what()).starts_with("Lettura non riuscita (" + percorso))
                << e.what();
        }
    }
    ::unlink(fifo.c_str());
}

}  // namespace
}  // namespace tovrin
