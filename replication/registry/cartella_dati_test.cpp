/*
 * Checks the data-folder rule over hand-written environments, one table row per case. Also checks
 * that folder creation makes missing parents with owner-only permissions, succeeds when repeated,
 * and fails when a path component is a file.
 */
#include "replication/registry/cartella_dati.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "core/crypto/errore.h"
#include "replication/registry/prova_registro.h"

namespace tovrin {
namespace {

TEST(CartellaDati, FromTheEnvironment) {
    struct Caso {
        const char* nome;
        std::map<std::string, std::string> ambiente;
        bool macos;
        const char* atteso;
    };
    // A trailing slash in XDG_DATA_HOME is absorbed; an empty override and a relative XDG value
    // both fall back to the defaults.
    const Caso casi[] = {
        {"override wins", {{"TOVRIN_DATI", "/d"}, {"HOME", "/h"}}, false, "/d"},
        {"override wins on macOS", {{"TOVRIN_DATI", "/d"}, {"HOME", "/h"}}, true, "/d"},
        {"empty override ignored",
         {{"TOVRIN_DATI", ""}, {"HOME", "/h"}},
         false,
         "/h/.local/share/app.tovrin.desktop"},
        {"XDG data home",
         {{"XDG_DATA_HOME", "/x/"}, {"HOME", "/h"}},
         false,
         "/x/app.tovrin.desktop"},
        {"relative XDG data home ignored",
         {{"XDG_DATA_HOME", "x"}, {"HOME", "/h"}},
         false,
         "/h/.local/share/app.tovrin.desktop"},
        {"macOS",
         {{"XDG_DATA_HOME", "/x"}, {"HOME", "/Users/m"}},
         true,
         "/Users/m/Library/Application Support/app.tovrin.desktop"},
        {"no HOME: TMPDIR", {{"TMPDIR", "/t"}}, false, "/t/.local/share/app.tovrin.desktop"},
        {"nothing at all", {}, false, "/tmp/.local/share/app.tovrin.desktop"},
    };
    for (const auto& caso : casi) {
        // Answers only from the case's map, so no real environment variable is read.
        const Ambiente ambiente = [&](const char* nome) -> std::optional<std::string> {
            auto it = caso.ambiente.find(nome);
            if (it == caso.ambiente.end()) return std::nullopt;
            return it->second;
        };
        // The case name goes into the failure message to tell the rows apart.
        EXPECT_EQ(cartellaDatiDa(ambiente, caso.macos), caso.atteso) << caso.nome;
    }
}

TEST(CartellaDati, CreatesMissingParentsForTheUserOnly) {
    test::CartellaTemporanea t;
    const std::string cartella = t.percorso() + "/a/b/c";
    creaCartella(cartella);
    // A second call must accept parts that already exist rather than fail.
    creaCartella(cartella);  // again: already there
    struct stat st {};
    ASSERT_EQ(stat(cartella.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string file = t.percorso() + "/f";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // A file cannot be a parent: mkdir fails and stat finds no directory, so Errore is thrown.
    EXPECT_THROW(creaCartella(file + "/sotto"), Errore);
}

}  // namespace
}  // namespace tovrin
