// What the disk commands create is the user's alone, and a symbolic link in a file's place is
// never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "host/disco/comandi_disco.h"
#include "host/disco/piattaforma.h"
#include "host/disco/prova_disco.h"

namespace tovrin {
namespace {

using test::CartellaProva;
using test::contenuto;
using test::firmaContenitore;
using test::leggiTutto;
using test::scriviTuttoProva;
using test::testoByte;

mode_t modoDi(const std::string& percorso) {
    struct stat st {};
    EXPECT_EQ(lstat(percorso.c_str(), &st), 0) << percorso;
    return st.st_mode & 07777;
}

// The process's umask for one scope.
class Umask {
  public:
    explicit Umask(mode_t maschera) : prima_(umask(maschera)) {}
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
    ~Umask() { umask(prima_); }

  private:
    mode_t prima_;
};

// 0277 takes the owner's own write bit away: the folders must still be usable.
constexpr mode_t kMaschere[] = {0, 022, 077, 0277};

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
             impostaGuastoDisco(kSenzaRinominaNeCollegamento);
             const bool scritto = luogoScriviSeNonEsiste(b, "seg/a.tv", testoByte("a"));
             impostaGuastoDisco({});
             ASSERT_TRUE(scritto);
         },
         {{"seg", 0700}, {"seg/a.tv", 0600}}},
    };
    for (const mode_t maschera : kMaschere) {
        for (const Caso& c : casi) {
            SCOPED_TRACE(testing::Message() << c.nome << ", umask 0" << std::oct << maschera);
            CartellaProva base;
            {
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
    const std::function<bool(const std::string&)> sostituzioni[] = {
        [&](const std::string& p) { return fileAccoda(p, 0, nuovo, 3); },
        [&](const std::string& p) { return fileSostituisci(p, nuovo, 3); },
        [&](const std::string& p) { return fileSostituisci(p, nuovo, std::nullopt); },
    };
    for (const mode_t maschera : kMaschere) {
        for (const mode_t modo : {mode_t{0640}, mode_t{0604}, mode_t{0400}}) {
            for (std::size_t i = 0; i < std::size(sostituzioni); ++i) {
                SCOPED_TRACE(testing::Message() << "replacement " << i << ", umask 0" << std::oct
                                                << maschera << ", mode 0" << modo);
                CartellaProva base;
                const std::string file = base / "casa.tovrin";
                scriviTuttoProva(file, testoByte("old"));
                ASSERT_EQ(chmod(file.c_str(), modo), 0);
                Umask u(maschera);
                EXPECT_TRUE(sostituzioni[i](file));
                EXPECT_EQ(leggiTutto(file), nuovo);
                EXPECT_EQ(modoDi(file), modo);
                EXPECT_EQ(contenuto(base.str()), std::vector<std::string>{"casa.tovrin"});
            }
        }
    }
}

// Whoever can write in a folder that holds a replica (a shared or synced folder) must not be
// able to lead a read or a write to another of the user's files through a link.
TEST(Permessi, ALinkInAFilesPlaceIsRefusedNotFollowed) {
    struct Comando {
        const char* nome;
        std::function<void(const std::string& percorso)> esegui;
    };
    const Byte dati = testoByte("dati");
    const Comando comandi[] = {
        {"file_leggi", [](const std::string& p) { fileLeggi(p); }},
        {"leggi inizio", [](const std::string& p) { fileLeggiInizio(p, 4); }},
        {"file_accoda da 0", [&](const std::string& p) { fileAccoda(p, 0, dati, 0); }},
        {"file_accoda in coda", [&](const std::string& p) { fileAccoda(p, 3, dati, 3); }},
        {"file_sostituisci", [&](const std::string& p) { fileSostituisci(p, dati, std::nullopt); }},
        {"file_sostituisci vista", [&](const std::string& p) { fileSostituisci(p, dati, 3); }},
        {"file_distruggi", [](const std::string& p) { fileDistruggi(p); }},
    };
    const Byte bersaglio = firmaContenitore();
    for (const bool pendente : {false, true}) {
        for (const Comando& c : comandi) {
            SCOPED_TRACE(testing::Message() << c.nome << (pendente ? ", dangling link" : ", link"));
            CartellaProva base;
            const std::string altrove = base / "altrove.tovrin";
            const std::string collegamento = base / "casa.tovrin";
            if (!pendente) scriviTuttoProva(altrove, bersaglio);
            ASSERT_EQ(symlink(altrove.c_str(), collegamento.c_str()), 0);

            try {
                c.esegui(collegamento);
                // Removing something that is not there is no failure, and nothing is touched.
                EXPECT_TRUE(pendente && std::string_view(c.nome) == "file_distruggi")
                    << "no refusal";
            } catch (const ErroreDisco& e) {
                EXPECT_EQ(e.tipo(), ErroreDisco::Tipo::rifiutato) << e.what();
                EXPECT_NE(std::string(e.what()).find("collegamento simbolico"), std::string::npos)
                    << e.what();
            }
            struct stat st {};
            ASSERT_EQ(lstat(collegamento.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            if (pendente)
                EXPECT_FALSE(std::filesystem::exists(altrove));
            else
                EXPECT_EQ(leggiTutto(altrove), bersaglio);
            EXPECT_EQ(contenuto(base.str()).size(), pendente ? 1u : 2u) << "a file left behind";
        }
    }
}

TEST(Permessi, ALinkInABlocksPlaceIsNeitherReadNorWrittenThrough) {
    CartellaProva base;
    const std::string altrove = base / "altrove";
    const std::string replica = base / "replica";
    scriviTuttoProva(altrove, testoByte("segreto"));
    scriviTuttoProva(replica + "/seg/b.tv", testoByte("b"));
    ASSERT_EQ(symlink(altrove.c_str(), (replica + "/seg/a.tv").c_str()), 0);
    ASSERT_EQ(symlink((base / "manca").c_str(), (replica + "/seg/c.tv").c_str()), 0);

    try {
        luogoLeggi(replica, "seg/a.tv");
        ADD_FAILURE() << "read through a link";
    } catch (const ErroreDisco& e) {
        EXPECT_EQ(e.tipo(), ErroreDisco::Tipo::rifiutato) << e.what();
    }
    EXPECT_FALSE(luogoScriviSeNonEsiste(replica, "seg/c.tv", testoByte("c")));
    EXPECT_FALSE(std::filesystem::exists(base / "manca"));
    EXPECT_EQ(leggiTutto(altrove), testoByte("segreto"));
}

}  // namespace
}  // namespace tovrin
