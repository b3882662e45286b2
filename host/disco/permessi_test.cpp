// What the disk commands create is the user's alone; a symbolic link to a file is followed, but
// a dangling one never leads to creating a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "host/disco/comandi_disco.h"
#include "host/disco/percorsi.h"
#include "host/disco/piattaforma.h"
#include "host/disco/prova_disco.h"

namespace tovrin {
namespace {

using test::CartellaProva;
using test::contenuto;
using test::erroreDi;
using test::firmaContenitore;
using test::leggiTutto;
using test::scriviTuttoProva;
using test::testoByte;

// lstat reports a link's own mode rather than its target's. 07777 keeps the permission, setuid,
// setgid and sticky bits and drops the file type. A failed lstat records a test failure and
// returns the zeroed mode.
mode_t modoDi(const std::string& percorso) {
    struct stat st {};
    EXPECT_EQ(lstat(percorso.c_str(), &st), 0) << percorso;
    return st.st_mode & 07777;
}

// The process's umask for one scope.
class Umask {
  public:
    // umask returns the mask it replaces, and the destructor puts that mask back.
    explicit Umask(mode_t maschera) : prima_(umask(maschera)) {}
    // Not copyable, so the old mask is restored exactly once.
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
    ~Umask() { umask(prima_); }

  private:
    mode_t prima_;
};

// 0277 takes the owner's own write bit away: the folders must still be usable.
constexpr mode_t kMaschere[] = {0, 022, 077, 0277};

// EINVAL and EPERM are both codes nonSupportato accepts, so the write can use neither a
// non-replacing rename nor a hard link and must go through the exclusive reservation.
const GuastoDisco kSenzaRinominaNeCollegamento = [](ChiamataDisco c) {
    return c == ChiamataDisco::rinominaSeLibero ? EINVAL
           : c == ChiamataDisco::collegamento   ? EPERM
                                                : 0;
};

TEST(Permessi, EveryFileAndFolderCreatedIsTheUsersAlone) {
    struct Caso {
        const char* nome;
        std::function<void(const std::string& base)> crea;
        std::vector<std::pair<const char*, mode_t>> attesi;  // path below base, mode
    };
    const Caso casi[] = {
        {"a new Bunch file or transfer file (append from 0)",
         [](const std::string& b) {
             // The name does not exist yet, so the call has to create the file.
             ASSERT_TRUE(fileAccoda(b + "/casa.tovrin", 0, firmaContenitore(), 0));
         },
         {{"casa.tovrin", 0600}}},
        {"a sister replica (replacement of a missing file)",
         [](const std::string& b) {
             ASSERT_TRUE(fileSostituisci(b + "/sorella.tovrin", firmaContenitore(), std::nullopt));
         },
         {{"sorella.tovrin", 0600}}},
        {"a folder replica and its blocks",
         [](const std::string& b) {
             // Both su and su/replica are missing, so the command creates them before the header,
             // and then seg for the block.
             ASSERT_TRUE(luogoScriviSeNonEsiste(b + "/su/replica", "tovrin.json", testoByte("t")));
             ASSERT_TRUE(luogoScriviSeNonEsiste(b + "/su/replica", "seg/a.tv", testoByte("a")));
         },
         {{"su", 0700},
          {"su/replica", 0700},
          {"su/replica/tovrin.json", 0600},
          {"su/replica/seg", 0700},
          {"su/replica/seg/a.tv", 0600}}},
        {"a block through the exclusive reservation (FAT, exFAT)",
         [](const std::string& b) {
             // Cleared before the assertion, since ASSERT_TRUE returns from the lambda and would
             // skip the reset.
             impostaGuastoDisco(kSenzaRinominaNeCollegamento);
             const bool scritto = luogoScriviSeNonEsiste(b, "seg/a.tv", testoByte("a"));
             impostaGuastoDisco({});
             ASSERT_TRUE(scritto);
         },
         {{"seg", 0700}, {"seg/a.tv", 0600}}},
    };
    // Every mask must give the same modes, from 0, which removes nothing, to 0277, which removes
    // the owner's write bit.
    for (const mode_t maschera : kMaschere) {
        for (const Caso& c : casi) {
            SCOPED_TRACE(testing::Message() << c.nome << ", umask 0" << std::oct << maschera);
            CartellaProva base;
            {
                // The mask is restored at the end of this block, before the modes are read.
                Umask u(maschera);
                c.crea(base.str());
            }
            for (const auto& [percorso, modo] : c.attesi)
                EXPECT_EQ(modoDi(base / percorso), modo) << percorso;
        }
    }
}

TEST(Permessi, AReplacementKeepsTheFilesMode) {
    const Byte nuovo = testoByte("nuovo");
    // The three calls that rewrite an existing file in full; 3 is the length of "old", the size
    // the file has beforehand.
    const std::function<bool(const std::string&)> sostituzioni[] = {
        [&](const std::string& p) { return fileAccoda(p, 0, nuovo, 3); },
        [&](const std::string& p) { return fileSostituisci(p, nuovo, 3); },
        [&](const std::string& p) { return fileSostituisci(p, nuovo, std::nullopt); },
    };
    for (const mode_t maschera : kMaschere) {
        // With 0400 the owner cannot write the file itself, yet the replacement must still
        // succeed.
        for (const mode_t modo : {mode_t{0640}, mode_t{0604}, mode_t{0400}}) {
            for (std::size_t i = 0; i < std::size(sostituzioni); ++i) {
                SCOPED_TRACE(testing::Message() << "replacement " << i << ", umask 0" << std::oct
                                                << maschera << ", mode 0" << modo);
                CartellaProva base;
                const std::string file = base / "casa.tovrin";
                scriviTuttoProva(file, testoByte("old"));
                ASSERT_EQ(chmod(file.c_str(), modo), 0);
                // The mask lasts until the end of this iteration, covering only the command and
                // the checks.
                Umask u(maschera);
                EXPECT_TRUE(sostituzioni[i](file));
                EXPECT_EQ(leggiTutto(file), nuovo);
                // The new content keeps the old file's mode, not one derived from the mask.
                EXPECT_EQ(modoDi(file), modo);
                // No temporary file is left next to the replaced one.
                EXPECT_EQ(contenuto(base.str()), std::vector<std::string>{"casa.tovrin"});
            }
        }
    }
}

// Users keep a replica as a link to a file stored elsewhere.
TEST(Permessi, ALinkToAnExistingFileIsFollowed) {
    const Byte prima = firmaContenitore();
    const Byte dati = testoByte("dati");
    // n is the container's length, used both as the expected size and as the append offset.
    const std::uint64_t n = prima.size();
    Byte accodato = prima;
    accodato.insert(accodato.end(), dati.begin(), dati.end());
    struct Caso {
        const char* nome;
        std::function<Byte(const std::string& collegamento)> esegui;  // what it read
        Byte letto;
        std::optional<Byte> dopo;  // the target's content; none when the link is gone
    };
    const Caso casi[] = {
        {"file_leggi", [](const std::string& p) { return fileLeggi(p); }, prima, prima},
        {"leggi inizio", [](const std::string& p) { return fileLeggiInizio(p, 4); },
         Byte(prima.begin(), prima.begin() + 4), prima},
        {"luogo_leggi", [](const std::string& p) { return luogoLeggi(madreDi(p), nomeDi(p)); },
         prima, prima},
        {"file_accoda da 0",
         [&](const std::string& p) {
             // Appending from 0 with the current size n rewrites the content as dati alone.
             EXPECT_TRUE(fileAccoda(p, 0, dati, n));
             return Byte{};
         },
         {},
         dati},
        {"file_accoda in coda",
         [&](const std::string& p) {
             // From offset n the new bytes follow the old ones, giving accodato.
             EXPECT_TRUE(fileAccoda(p, n, dati, n));
             return Byte{};
         },
         {},
         accodato},
        {"file_sostituisci",
         [&](const std::string& p) {
             EXPECT_TRUE(fileSostituisci(p, dati, std::nullopt));
             return Byte{};
         },
         {},
         dati},
        {"file_sostituisci vista",
         [&](const std::string& p) {
             // The same replacement, given the size n that the file is expected to have.
             EXPECT_TRUE(fileSostituisci(p, dati, n));
             return Byte{};
         },
         {},
         dati},
        {"file_distruggi",
         [](const std::string& p) {
             fileDistruggi(p);
             return Byte{};
         },
         {},
         std::nullopt},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.nome);
        CartellaProva base;
        const std::string altrove = base / "altrove/casa.tovrin";
        const std::string collegamento = base / "replica/casa.tovrin";
        scriviTuttoProva(altrove, prima);
        ASSERT_EQ(chmod(altrove.c_str(), 0640), 0);
        std::filesystem::create_directory(base / "replica");
        ASSERT_EQ(symlink(altrove.c_str(), collegamento.c_str()), 0);

        // An error becomes a test failure that carries its text, and the checks below still run.
        try {
            EXPECT_EQ(c.esegui(collegamento), c.letto);
        } catch (const ErroreDisco& e) {
            ADD_FAILURE() << e.what();
        }
        // After file_distruggi only the replica folder is checked: the link itself is gone from
        // it.
        if (!c.dopo) {
            EXPECT_EQ(contenuto(base / "replica"), std::vector<std::string>{});
            continue;
        }
        // The link is still a link, so the write went to its target rather than over the link.
        EXPECT_TRUE(std::filesystem::is_symlink(collegamento));
        EXPECT_EQ(leggiTutto(altrove), *c.dopo);
        // The target keeps the 0640 set before the command.
        EXPECT_EQ(modoDi(altrove), 0640u);
        // Neither folder gains a temporary file.
        EXPECT_EQ(contenuto(base / "altrove"), std::vector<std::string>{"casa.tovrin"});
        EXPECT_EQ(contenuto(base / "replica"), std::vector<std::string>{"casa.tovrin"});
    }
}

// Whoever can write in a folder that holds a replica (a shared or synced folder) must not be
// able to make a write create a file of their choosing through a link to nothing. The commands
// that only use an existing file find nothing there, as where no name is.
TEST(Permessi, ADanglingLinkIsNeverFollowedToCreateAFile) {
    struct Comando {
        const char* nome;
        // Whether the command would create a file at a missing name; only these commands must
        // refuse the link outright.
        bool crea;
        std::function<void(const std::string& percorso)> esegui;
    };
    const Byte dati = testoByte("dati");
    const Comando comandi[] = {
        {"file_accoda da 0", true, [&](const std::string& p) { fileAccoda(p, 0, dati, 0); }},
        {"file_sostituisci", true,
         [&](const std::string& p) { fileSostituisci(p, dati, std::nullopt); }},
        {"luogo_scrivi_se_non_esiste", true,
         [&](const std::string& p) { luogoScriviSeNonEsiste(madreDi(p), nomeDi(p), dati); }},
        {"file_leggi", false, [](const std::string& p) { fileLeggi(p); }},
        {"luogo_leggi", false, [](const std::string& p) { luogoLeggi(madreDi(p), nomeDi(p)); }},
        {"file_accoda in coda", false, [&](const std::string& p) { fileAccoda(p, 3, dati, 3); }},
        {"file_sostituisci vista", false,
         [&](const std::string& p) { fileSostituisci(p, dati, 3); }},
        {"file_distruggi", false, [](const std::string& p) { fileDistruggi(p); }},
    };
    // The error kind a command throws, or nullopt when it succeeds.
    const auto tipo = [](const Comando& c,
                         const std::string& p) -> std::optional<ErroreDisco::Tipo> {
        try {
            c.esegui(p);
        } catch (const ErroreDisco& e) {
            return e.tipo();
        }
        return std::nullopt;
    };
    for (const Comando& c : comandi) {
        SCOPED_TRACE(c.nome);
        CartellaProva base;
        const std::string altrove = base / "altrove.tovrin";
        const std::string collegamento = base / "casa.tovrin";
        // The link points to a name that does not exist in the same folder.
        ASSERT_EQ(symlink(altrove.c_str(), collegamento.c_str()), 0);

        if (c.crea) {
            const std::string testo = erroreDi([&] { c.esegui(collegamento); });
            // The message names the link's path and states the refusal.
            EXPECT_NE(testo.find("(" + collegamento +
                                 "): è un collegamento simbolico, e tovrin non lo segue"),
                      std::string::npos)
                << testo;
            EXPECT_EQ(tipo(c, collegamento), ErroreDisco::Tipo::rifiutato);
        } else {
            // The other commands must act exactly as on a name that does not exist: the same kind
            // thrown, or both succeeding.
            EXPECT_EQ(tipo(c, collegamento), tipo(c, base / "manca.tovrin"));
        }
        EXPECT_TRUE(std::filesystem::is_symlink(collegamento));
        // No command created the link's target.
        EXPECT_FALSE(std::filesystem::exists(altrove));
        // The folder still holds only the link.
        EXPECT_EQ(contenuto(base.str()), std::vector<std::string>{"casa.tovrin"});
    }
}

}  // namespace
}  // namespace tovrin
