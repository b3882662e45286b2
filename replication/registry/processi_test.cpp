// Several programs changing one registry at the same moment, as the desktop app and the
// command line do.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "core/crypto/casuali.h"
#include "replication/registry/prova_registro.h"
#include "replication/registry/registro.h"

namespace tovrin {
namespace {

// The final Bunch count and each record's last identity both depend on these two numbers.
constexpr int kProcessi = 4;
constexpr int kCambiPerProcesso = 25;

// A minimal header whose id also serves as its label.
nlohmann::ordered_json testata(const std::string& id) {
    return {{"formato", "tovrin/1"}, {"id", id}, {"etichetta", id}};
}

// Each writer adds its own Bunches and renames a replica record it added to the shared Bunch.
int scrittore(const std::string& cartella, int numero, int attesa) {
    try {
        ArchivioRegistro archivio(cartella);
        Registro registro(archivio, orarioDiSistema(), casuali, "prova");
        char via = 0;
        // Blocks until the parent writes, so every writer has opened the store before any starts;
        // a failed read exits with 2.
        if (read(attesa, &via, 1) != 1) return 2;
        const std::string mio = "p" + std::to_string(numero);
        for (int i = 0; i < kCambiPerProcesso; ++i) {
            // A new Bunch on every round: 25 distinct ids per writer.
            registro.aggiungiCopia(testata(mio + "-" + std::to_string(i)),
                                   {"disco", "x", "/x/" + mio + ".tovrin", "file", std::nullopt});
            // Each writer adds the same place every round, so after the first round this returns
            // its existing record; the shared Bunch ends with one record per writer.
            const auto c = registro.aggiungiCopia(
                testata("comune"), {"disco", "x", "/c/" + mio + ".tovrin", "file", std::nullopt});
            // The last rename wins, so the identity should end as, e.g., "p0-24".
            registro.impostaIdentita("comune", c.copia.id, mio + "-" + std::to_string(i));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scrittore %d: %s\n", numero, e.what());
        // Exit code 3 tells an exception apart from the pipe failure (2) in the parent's check.
        return 3;
    }
}

TEST(RegistroProcessi, SimultaneousChangesAreAllKept) {
    test::CartellaTemporanea t;
    int via[2];
    ASSERT_EQ(pipe(via), 0);
    std::vector<pid_t> figli;
    for (int n = 0; n < kProcessi; ++n) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child keeps only the read end; each child takes one byte of the signal.
            close(via[1]);
            // _exit leaves the child without running the copy of the test framework's teardown it
            // inherited from the fork.
            _exit(scrittore(t.percorso(), n, via[0]));
        }
        figli.push_back(pid);
    }
    close(via[0]);
    // Everybody opened the database; now they all start at once.
    const std::string segnale(kProcessi, 'x');
    // One byte per child, written in one go once all children exist.
    ASSERT_EQ(write(via[1], segnale.data(), segnale.size()), static_cast<ssize_t>(segnale.size()));
    close(via[1]);
    for (pid_t pid : figli) {
        int stato = 0;
        ASSERT_EQ(waitpid(pid, &stato, 0), pid);
        EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << stato;
    }

    ArchivioRegistro archivio(t.percorso());
    Registro registro(archivio, orarioDiSistema(), casuali, "prova");
    // One shared Bunch plus 4 × 25 per-writer Bunches; any write lost to a concurrent one would
    // lower the count.
    EXPECT_EQ(registro.cassaforti().size(), 1u + kProcessi * kCambiPerProcesso);
    const auto comune = *registro.voce("comune");
    ASSERT_EQ(comune.copie.size(), static_cast<std::size_t>(kProcessi));
    for (const auto& c : comune.copie) {
        // rif is "/c/pN.tovrin": dropping the 3 leading and 7 trailing characters leaves "pN".
        const std::string mio = c.rif.substr(3, c.rif.size() - 3 - 7);
        EXPECT_EQ(c.idGlobale, mio + "-" + std::to_string(kCambiPerProcesso - 1)) << c.rif;
    }
}

}  // namespace
}  // namespace tovrin
