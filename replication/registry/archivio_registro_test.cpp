/*
 * Exercises the device store against a real SQLite file in a temporary folder. Values and keys
 * persist across reopening, and keys are bound as parameters. data_version moves only for other
 * connections, and a throwing transaction rolls back. A second writer gives up after its short
 * wait with the host-style message, and a path that is a plain file cannot be opened.
 */
#include "replication/registry/archivio_registro.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/crypto/errore.h"
#include "replication/registry/prova_registro.h"

namespace tovrin {
namespace {

TEST(ArchivioRegistro, ValueAndKeysSurviveReopening) {
    test::CartellaTemporanea t;
    {
        // A subfolder that does not exist yet, so the constructor must create it.
        ArchivioRegistro a(t.percorso() + "/dati");
        EXPECT_FALSE(a.carica());
        a.salva(R"({"v":1})");
        a.impostaValore("tovrin.impostazioni", R"({"tema":"scuro"})");
        a.impostaValore("tovrin.lingua", "en");
        a.impostaValore("tovrin.lingua", "it");
        a.impostaValore("tovrin.vista", "x");
        a.togliValore("tovrin.vista");
        // Removing a key that was never written is a no-op, not an error.
        a.togliValore("tovrin.mai-scritta");
    }
    ArchivioRegistro a(t.percorso() + "/dati");
    EXPECT_EQ(a.carica(), R"({"v":1})");
    EXPECT_EQ(a.valore("tovrin.lingua"), "it");
    EXPECT_EQ(a.valore("tovrin.impostazioni"), R"({"tema":"scuro"})");
    EXPECT_FALSE(a.valore("tovrin.vista"));
    // chiavi() comes sorted by key; the overwritten key appears once and the removed ones not at
    // all.
    EXPECT_EQ(a.chiavi(), (std::vector<std::string>{"tovrin.impostazioni", "tovrin.lingua"}));

    struct stat st {};
    ASSERT_EQ(stat(a.percorso().c_str(), &st), 0);
    // The database file is owner-only, since the constructor sets its mode explicitly.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ArchivioRegistro, KeysAndValuesAreBoundNotPasted) {
    test::CartellaTemporanea t;
    ArchivioRegistro a(t.percorso());
    // Text that would break a pasted statement; the table must survive, holding exactly one row.
    const std::string chiave = "tovrin.x'); DROP TABLE valori; --";
    a.impostaValore(chiave, "it's \"quoted\"");
    EXPECT_EQ(a.valore(chiave), "it's \"quoted\"");
    EXPECT_EQ(a.chiavi().size(), 1u);
}

TEST(ArchivioRegistro, DataVersionMovesOnlyForOtherConnections) {
    test::CartellaTemporanea t;
    ArchivioRegistro uno(t.percorso());
    ArchivioRegistro due(t.percorso());
    const auto v1 = uno.versioneDati();
    uno.salva("{}");
    // This connection's own commit leaves its data_version unchanged.
    EXPECT_EQ(uno.versioneDati(), v1);
    const auto v2 = due.versioneDati();
    uno.salva(R"({"a":1})");
    EXPECT_NE(due.versioneDati(), v2);
    EXPECT_EQ(due.carica(), R"({"a":1})");
}

TEST(ArchivioRegistro, TransactionRollsBackOnFailure) {
    test::CartellaTemporanea t;
    ArchivioRegistro a(t.percorso());
    a.salva("prima");
    EXPECT_THROW(a.conBlocco([&] {
        a.salva("dopo");
        throw Errore("no");
    }),
                 Errore);
    EXPECT_EQ(a.carica(), "prima");
    a.conBlocco([&] { a.salva("dopo"); });
    EXPECT_EQ(a.carica(), "dopo");
}

TEST(ArchivioRegistro, BusyDatabaseFailsWithTheHostForm) {
    test::CartellaTemporanea t;
    ArchivioRegistro occupante(t.percorso());
    // A 50 ms busy wait, so the blocked writer fails quickly instead of after the default 10
    // seconds.
    ArchivioRegistro impaziente(t.percorso(), 50);
    occupante.conBlocco([&] {
        try {
            impaziente.conBlocco([] {});
            ADD_FAILURE() << "the second writer got in";
        } catch (const Errore& e) {
            // rfind(prefix, 0) == 0 checks that the message starts with the operation, "non
            // riuscita" and the database path.
            EXPECT_EQ(
                std::string(e.what()).rfind(
                    "Scrittura del registro non riuscita (" + occupante.percorso() + "): ", 0),
                0u)
                << e.what();
        }
    });
}

TEST(ArchivioRegistro, UnopenableFolderFails) {
    test::CartellaTemporanea t;
    const std::string file = t.percorso() + "/file";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_THROW(ArchivioRegistro{file}, Errore);
}

}  // namespace
}  // namespace tovrin
