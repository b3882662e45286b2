// Several processes on one file, processes killed mid-write, and a disk that fills up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include "host/disco/comandi_disco.h"
#include "host/disco/prova_disco.h"

namespace tovrin {
namespace {

using test::bloccoContenitore;
using test::CartellaProva;
using test::contenuto;
using test::firmaContenitore;
using test::leggiContenitore;
using test::leggiTutto;
using test::scriviTuttoProva;
using test::testoByte;
using Nomi = std::vector<std::string>;

// The size from stat, or 0 when stat fails, so a file not yet created counts as empty and its
// first writer puts the signature in front.
std::uint64_t lunghezzaDi(const std::string& file) {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The payload follows from the name alone, so a reader can check any block's data without knowing
// who wrote it: "seg/a-0" (7 characters) gives "contenuto di seg/a-0 " followed by 21 bytes of
// value 7.
Byte datiDi(const std::string& nome) {
    Byte dati = testoByte("contenuto di " + nome + " ");
    dati.resize(dati.size() + nome.size() * 3, static_cast<std::uint8_t>(nome.size()));
    return dati;
}

Byte concatena(const Byte& a, const Byte& b) {
    Byte r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

// Maps each readable block's name to its data; emplace keeps the first of two blocks with the same
// name.
std::map<std::string, Byte> blocchiDi(const test::ContenitoreLetto& letto) {
    std::map<std::string, Byte> blocchi;
    for (const auto& b : letto.blocchi)
        blocchi.emplace(b.nome, b.dati);
    return blocchi;
}

// As the container appends: from the end of the last complete block, with the length seen;
// a writer that lost the race reads again.
int accodaMolti(const std::string& file, const std::string& prefisso, int quanti) {
    // Runs in a forked child, and the result becomes its exit status: 0 when all quanti blocks
    // went in, 3 when anything threw.
    try {
        for (int i = 0; i < quanti; ++i) {
            const std::string nome = "seg/" + prefisso + "-" + std::to_string(i);
            const Byte blocco = bloccoContenitore(nome, datiDi(nome));
            for (;;) {
                const std::uint64_t lunghezza = lunghezzaDi(file);
                // Whoever finds the file empty or missing writes the signature before its block.
                const Byte scritto =
                    lunghezza == 0 ? concatena(firmaContenitore(), blocco) : blocco;
                // The length just read is both the offset and the expected size; when fileAccoda
                // answers false the loop reads the length again and retries the same block.
                if (fileAccoda(file, lunghezza, scritto, lunghezza)) break;
            }
        }
        return 0;
    } catch (const std::exception&) {
        return 3;
    }
}

// Retries waitpid only when a signal interrupts it; the raw status goes to the WIFEXITED or
// WIFSIGNALED checks.
int attendi(pid_t pid) {
    int stato = 0;
    while (waitpid(pid, &stato, 0) < 0 && errno == EINTR) {
    }
    return stato;
}

// Two forked children append 1,000 blocks each to one file at the same time; afterwards the file
// must hold exactly 2,000 distinct, intact blocks, with nothing truncated, discarded or left
// beside it.
TEST(Processi, TwoProcessesAppendingAtOnceLoseNoBlock) {
    CartellaProva cartella;
    const std::string file = cartella / "insieme.tovrin";
    const int quanti = 1000;
    std::vector<pid_t> figli;
    for (const char* prefisso : {"a", "b"}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // _exit ends the child with accodaMolti's status, without returning into the copied test
        // framework.
        if (pid == 0) _exit(accodaMolti(file, prefisso, quanti));
        figli.push_back(pid);
    }
    for (const pid_t pid : figli) {
        const int stato = attendi(pid);
        EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << stato;
    }

    const Byte tutto = leggiTutto(file);
    const auto letto = leggiContenitore(tutto);
    EXPECT_TRUE(letto.firma);
    EXPECT_FALSE(letto.troncato);
    EXPECT_FALSE(letto.illeggibile);
    EXPECT_EQ(letto.scartati, 0u);
    // fine equal to the size means nothing follows the last whole block.
    EXPECT_EQ(letto.fine, tutto.size());
    ASSERT_EQ(letto.blocchi.size(), 2u * quanti);
    std::set<std::string> nomi;
    for (const auto& b : letto.blocchi) {
        EXPECT_EQ(b.dati, datiDi(b.nome));
        nomi.insert(b.nome);
    }
    EXPECT_EQ(nomi.size(), 2u * quanti);
    // Only the container is left in the folder: no temporary file from either child.
    EXPECT_EQ(contenuto(cartella.str()), Nomi{"insieme.tovrin"});
}

// The child: appends, tail overwrites, rewrites from the start and replacements, one after
// another until it is killed. It reports each block it was told is written.
[[noreturn]] void lavora(const std::string& file, int giro, int segnalazioni) {
    // The child never returns: the parent kills it, or it leaves with status 3 on an exception, 4
    // when the half write fails or 5 when a write is refused, which the parent reports as a child
    // that stopped by itself.
    try {
        // Each child starts with another kind of write, so every kind meets an early kill.
        for (int i = giro % 4;; ++i) {
            const std::string nome = "seg/g" + std::to_string(giro) + "-" + std::to_string(i);
            const Byte blocco = bloccoContenitore(nome, datiDi(nome));
            // Each round reads the whole file afresh, so the rewrite carries every block now in it
            // and tutto.size() is the length passed as expected.
            const Byte tutto = leggiTutto(file);
            const auto letto = leggiContenitore(tutto);
            Byte intero =
                firmaContenitore();  // the file rewritten, blocks reversed, plus the new one
            // Blocks are copied in reverse order, so a rewrite moves them to new offsets instead
            // of writing the same bytes again.
            for (auto b = letto.blocchi.rbegin(); b != letto.blocchi.rend(); ++b) {
                const Byte codificato = bloccoContenitore(b->nome, b->dati);
                intero.insert(intero.end(), codificato.begin(), codificato.end());
            }
            intero.insert(intero.end(), blocco.begin(), blocco.end());
            bool scritto = false;
            switch (i % 4) {
                case 0:  // append, over an interrupted block if there is one
                    // letto.fine is the end of the last whole block, so after a case 3 round the
                    // append starts over the half block left there.
                    scritto = fileAccoda(file, letto.fine, blocco, tutto.size());
                    break;
                case 1:
                    // Rewrites the whole file in place from offset 0.
                    scritto = fileAccoda(file, 0, intero, tutto.size());
                    break;
                case 2:
                    // Replaces the file with the rewritten content; a kill during it may leave the
                    // hidden temporary file the parent looks for.
                    scritto = fileSostituisci(file, intero, tutto.size());
                    break;
                case 3: {  // another writer's append interrupted halfway through the block
                    const int fd = open(file.c_str(), O_WRONLY);
                    // The file is first cut back to its last whole block, then only the first half
                    // of the new block is written, leaving a short tail for later rounds to meet.
                    const auto fine = static_cast<off_t>(letto.fine);
                    if (fd < 0 || ftruncate(fd, fine) != 0 ||
                        pwrite(fd, blocco.data(), blocco.size() / 2, fine) < 0)
                        _exit(4);
                    close(fd);
                    // continue skips the report: this block is never meant to be complete.
                    continue;
                }
            }
            if (!scritto) _exit(5);
            const std::string riga = nome + "\n";
            // A name is sent only after its write returned true, so each line the parent gets
            // names a block it may require in the file.
            if (write(segnalazioni, riga.data(), riga.size()) < 0) _exit(6);
        }
    } catch (const std::exception&) {
        _exit(3);
    }
}

// Two hundred rounds, each forking a writer and killing it after a random wait; then every block
// present before the round must still be there with the same data, and each block the child
// reported must be present too.
TEST(Processi, AProcessKilledAtAnyPointNeverLosesABlockTheFileHad) {
    CartellaProva cartella;
    const std::string file = cartella / "ucciso.tovrin";
    scriviTuttoProva(
        file, concatena(firmaContenitore(), bloccoContenitore("tovrin.json", testoByte("{}"))));
    // A fresh seed each run; SCOPED_TRACE adds it to every failure message.
    const unsigned seme = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seme));
    std::mt19937 caso(seme);
    // Waits from 0 to 30,000 microseconds, that is up to 30 ms.
    std::uniform_int_distribution<int> attesa(0, 30'000);
    std::size_t temporaneiRimasti = 0;

    for (int giro = 0; giro < 200; ++giro) {
        const auto prima = blocchiDi(leggiContenitore(leggiTutto(file)));
        int tubo[2];
        ASSERT_EQ(pipe(tubo), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(tubo[0]);
            lavora(file, giro, tubo[1]);
        }
        // The parent closes its copy of the write end, otherwise the read loop below would never
        // see end of file once the child is dead.
        close(tubo[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(attesa(caso)));
        // SIGKILL cannot be caught, so the child stops wherever it is, even between the system
        // calls of a single write.
        kill(pid, SIGKILL);
        const int stato = attendi(pid);
        // A child that exited on its own (status 3 to 6) ends the test.
        ASSERT_TRUE(WIFSIGNALED(stato)) << "the child stopped by itself: " << WEXITSTATUS(stato);
        std::string riferito;
        char buf[4096];
        for (ssize_t n; (n = read(tubo[0], buf, sizeof buf)) > 0;)
            riferito.append(buf, static_cast<std::size_t>(n));
        close(tubo[0]);

        const auto letto = leggiContenitore(leggiTutto(file));
        ASSERT_TRUE(letto.firma) << "giro " << giro;
        ASSERT_FALSE(letto.illeggibile) << "giro " << giro;
        const auto dopo = blocchiDi(letto);
        for (const auto& [nome, dati] : prima) {
            const auto trovato = dopo.find(nome);
            ASSERT_NE(trovato, dopo.end()) << "giro " << giro << ": lost " << nome;
            ASSERT_EQ(trovato->second, dati) << nome;
        }
        // Only complete lines are checked: a name cut off by the kill has no newline.
        for (std::size_t a = 0, b; (b = riferito.find('\n', a)) != std::string::npos; a = b + 1)
            ASSERT_TRUE(dopo.count(riferito.substr(a, b - a)))
                << "giro " << giro << ": reported written, missing " << riferito.substr(a, b - a);
        // A kill between creating a temporary file and renaming it leaves that file; it is
        // hidden (a leading dot) and never read.
        for (const auto& nome : contenuto(cartella.str()))
            if (nome != "ucciso.tovrin") {
                ASSERT_TRUE(nome.starts_with(".ucciso.tovrin.") && nome.ends_with(".tmp")) << nome;
                // Each leftover is removed, so the next round starts with only the container, and
                // counted.
                std::filesystem::remove(cartella / nome);
                ++temporaneiRimasti;
            }
    }
    // The count goes into the test report rather than into an assertion.
    RecordProperty("temporanei_rimasti", static_cast<int>(temporaneiRimasti));
}

// A real full disk: a small tmpfs, filled up to a little less than the new content needs.
class DiscoPieno : public ::testing::Test {
  protected:
    void SetUp() override {
        // Mounting needs privileges the test may lack; then the whole fixture is skipped.
        if (mount("tmpfs", cartella_.str().c_str(), "tmpfs", 0, "size=512k") != 0)
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
        montato_ = true;
    }
    void TearDown() override {
        // MNT_DETACH unmounts even with something still open; TearDown runs before the
        // CartellaProva member is destroyed, so the folder is removed only once the tmpfs is gone.
        if (montato_) umount2(cartella_.str().c_str(), MNT_DETACH);
    }

    // Fills the disk, then frees liberi bytes (rounded to pages by tmpfs).
    void riempi(std::size_t liberi) {
        const std::string riempitivo = cartella_ / "riempitivo";
        const int fd = open(riempitivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const Byte pagina(4096, 0x11);
        // Writes 4096-byte pages until the disk refuses one, which must fail with ENOSPC.
        while (write(fd, pagina.data(), pagina.size()) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
        const off_t pieno = lseek(fd, 0, SEEK_END);
        // Shrinks the filler by liberi bytes, or empties it when it is smaller: a 500,000-byte
        // filler with liberi 6000 keeps 494,000 bytes.
        ASSERT_EQ(
            ftruncate(fd,
                      pieno > static_cast<off_t>(liberi) ? pieno - static_cast<off_t>(liberi) : 0),
            0);
        close(fd);
    }

    std::string operator/(std::string_view nome) const { return cartella_ / nome; }
    const std::string& str() const { return cartella_.str(); }

  private:
    CartellaProva cartella_;
    bool montato_ = false;
};

// The signature and blocchi blocks of dimensione bytes, named seg/<prefisso><i> and filled with
// the value i: contenitoreDi(16, 4000, "v") is about 64 KB.
Byte contenitoreDi(int blocchi, std::size_t dimensione, const std::string& prefisso) {
    Byte file = firmaContenitore();
    for (int i = 0; i < blocchi; ++i) {
        const std::string nome = "seg/" + prefisso + std::to_string(i);
        const Byte b = bloccoContenitore(nome, Byte(dimensione, static_cast<std::uint8_t>(i)));
        file.insert(file.end(), b.begin(), b.end());
    }
    return file;
}

// For each amount of free space and each way of rewriting (mode 0 rewrites in place from offset 0,
// mode 1 replaces the file), the result is either the whole new content or an ENOSPC error with
// the old content untouched, and no temporary file stays. The amounts run from nothing to more
// than the roughly 96 KB of new content, and both outcomes must occur.
TEST_F(DiscoPieno, ARewriteOnAFullDiskLeavesTheOldFileWhole) {
    const std::string file = *this / "pieno.tovrin";
    const Byte vecchio = contenitoreDi(16, 4000, "v");
    const Byte nuovo = contenitoreDi(24, 4000, "n");
    int riusciti = 0, falliti = 0;
    for (std::size_t liberi : {0, 4096, 32768, 65536, 98304, 200000}) {
        for (int modo = 0; modo < 2; ++modo) {
            SCOPED_TRACE("free " + std::to_string(liberi) + ", mode " + std::to_string(modo));
            // The filler from the last round goes before the old content is written back, so each
            // round starts from the same state.
            std::filesystem::remove(*this / "riempitivo");
            scriviTuttoProva(file, vecchio);
            riempi(liberi);
            try {
                const bool scritto = modo == 0 ? fileAccoda(file, 0, nuovo, vecchio.size())
                                               : fileSostituisci(file, nuovo, vecchio.size());
                EXPECT_TRUE(scritto);
                EXPECT_EQ(leggiTutto(file), nuovo);
                ++riusciti;
            } catch (const ErroreDisco& e) {
                EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
                    << e.what();
                EXPECT_EQ(leggiTutto(file), vecchio);
                ++falliti;
            }
            EXPECT_EQ(contenuto(str()), (Nomi{"pieno.tovrin", "riempitivo"}));
        }
    }
    EXPECT_GT(falliti, 0);
    EXPECT_GT(riusciti, 0);
}

// Appending four 4,000-byte blocks with about 6,000 bytes free must fail with ENOSPC, yet all
// sixteen earlier blocks must read back unchanged.
TEST_F(DiscoPieno, AnAppendOnAFullDiskKeepsEveryEarlierBlock) {
    const std::string file = *this / "pieno.tovrin";
    const Byte vecchio = contenitoreDi(16, 4000, "v");
    scriviTuttoProva(file, vecchio);
    riempi(6000);
    const Byte aggiunta = contenitoreDi(4, 4000, "n");
    // The first 10 bytes of aggiunta are the signature (kFirmaProva is 10 characters), dropped so
    // only blocks are appended.
    const Byte blocchi(aggiunta.begin() + 10, aggiunta.end());
    EXPECT_NE(test::erroreDi([&] {
                  fileAccoda(file, vecchio.size(), blocchi, vecchio.size());
              }).find("No space left on device"),
              std::string::npos);
    // The file stays as far as the write got: an interrupted last block after the old ones.
    const auto letto = leggiContenitore(leggiTutto(file));
    // troncato: the write stopped inside a block, which the reader sees as a short tail.
    EXPECT_TRUE(letto.troncato);
    const auto dopo = blocchiDi(letto);
    for (const auto& b : leggiContenitore(vecchio).blocchi)
        EXPECT_EQ(dopo.at(b.nome), b.dati);
}

// luogoScriviSeNonEsiste with 60,000 bytes under varying free space either writes the whole file
// as seg's only entry, or fails with ENOSPC and leaves seg empty, with no partial or temporary
// file.
TEST_F(DiscoPieno, WriteIfAbsentOnAFullDiskLeavesNothing) {
    std::filesystem::create_directory(*this / "seg");
    int riusciti = 0, falliti = 0;
    for (std::size_t liberi : {0, 4096, 32768, 200000}) {
        SCOPED_TRACE("free " + std::to_string(liberi));
        std::filesystem::remove(*this / "riempitivo");
        std::filesystem::remove(*this / "seg/grande.tv");
        riempi(liberi);
        const Byte dati(60000, 0x42);
        try {
            EXPECT_TRUE(luogoScriviSeNonEsiste(str(), "seg/grande.tv", dati));
            EXPECT_EQ(leggiTutto(*this / "seg/grande.tv"), dati);
            EXPECT_EQ(contenuto(*this / "seg"), Nomi{"grande.tv"});
            ++riusciti;
        } catch (const ErroreDisco& e) {
            EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
                << e.what();
            EXPECT_EQ(contenuto(*this / "seg"), Nomi{});
            ++falliti;
        }
    }
    EXPECT_GT(falliti, 0);
    EXPECT_GT(riusciti, 0);
}

}  // namespace
}  // namespace tovrin
