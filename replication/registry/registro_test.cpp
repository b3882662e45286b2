/*
 * Drives the device registry against a real database in a temporary folder. Each test builds a
 * Registro over an ArchivioRegistro, a manual clock and the random source. It then calls the
 * public changes and reads the result back through voce, copia, the counts and the deletion
 * records. Several tests open a second ArchivioRegistro or Registro on the same folder to check
 * three things: that writes reach the store, that another connection's changes are seen on reads
 * and kept by later changes, and that a failed change leaves memory equal to what is stored.
 */
#include "replication/registry/registro.h"

#include <gtest/gtest.h>

#include <set>

#include "core/bunch/errori.h"
#include "core/crypto/casuali.h"
#include "core/crypto/errore.h"
#include "core/logins/tempo.h"
#include "replication/registry/prova_registro.h"
#include "replication/registry/sqlite.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

// Every field is fixed, so two calls with the same arguments compare equal; the tests rely on this
// when they compare the header kept in a record.
Json testata(const std::string& id, const std::string& etichetta = "Famiglia") {
    return Json{{"formato", "tovrin/1"},
                {"id", id},
                {"etichetta", etichetta},
                {"creata", "2026-01-01T00:00:00.000Z"},
                {"kdf", {{"alg", "argon2id13"}, {"ops", 3}, {"mem", 134217728}, {"sale", "s"}}},
                {"chiave", "k"}};
}

// The path serves as both the shown name and the stored path; the fourth field marks a single
// file, and there is no account.
RiferimentoLuogo file(const std::string& percorso) {
    return {"disco", percorso, percorso, "file", std::nullopt};
}
// Differs from file() only in the empty fourth field, which is enough for the registry to treat it
// as another place at the same path.
RiferimentoLuogo cartella(const std::string& percorso) {
    return {"disco", percorso, percorso, std::nullopt, std::nullopt};
}

class RegistroTest : public testing::Test {
  protected:
    // The fixed default name keeps the name assertions independent of the platform the tests run
    // on.
    Registro nuovo() { return Registro(archivio, orario, casuali, "Linux · app"); }
    std::string preferita(const std::string& bunch) {
        return registro.voce(bunch)->copiaPreferita.value_or("");
    }
    // Adds replicas a.tovrin, b.tovrin ... of Bunch B; answers their record identifiers.
    std::vector<std::string> repliche(int quante, const std::string& bunch = "B") {
        std::vector<std::string> id;
        for (int i = 0; i < quante; ++i) {
            // For example, i = 0 gives /r/a.tovrin and i = 2 gives /r/c.tovrin.
            const std::string nome = "/r/" + std::string(1, static_cast<char>('a' + i)) + ".tovrin";
            id.push_back(registro.aggiungiCopia(testata(bunch), file(nome)).copia.id);
        }
        return id;
    }

    // Members are built in declaration order, so the folder exists before the archive opens it and
    // the archive exists before the registry loads from it.
    test::CartellaTemporanea cartellaDati;
    ArchivioRegistro archivio{cartellaDati.percorso()};
    OrarioManuale orario;
    Registro registro = nuovo();
};

TEST_F(RegistroTest, NewDeviceKeepsItsIdentifierAndName) {
    const std::string id = registro.dispositivo();
    // A fresh identifier has eight characters, all lowercase letters or digits.
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
    EXPECT_EQ(registro.nomeDispositivo(), "Linux · app");

    // Trimming also drops the trailing non-breaking space; the blank name that follows is ignored,
    // so "Studio" stays.
    registro.impostaNomeDispositivo("  Studio\u00a0");
    registro.impostaNomeDispositivo(" \t ");
    EXPECT_EQ(registro.nomeDispositivo(), "Studio");

    // A second registry over the same store loads the saved identifier and name; its own default
    // does not override a name already set.
    Registro dopo(archivio, orario, casuali, "Mac · app");
    EXPECT_EQ(dopo.dispositivo(), id);
    EXPECT_EQ(dopo.nomeDispositivo(), "Studio");
}

TEST_F(RegistroTest, NameStillEqualToTheIdentifierGetsTheDefault) {
    // Makes the stored name equal the identifier, the one case in which a later construction
    // replaces it with the default.
    registro.modifica([](ValoreRegistro& v) { v.nomeDispositivo = v.dispositivo; });
    Registro dopo(archivio, orario, casuali, "Mac · app");
    EXPECT_EQ(dopo.nomeDispositivo(), "Mac · app");
}

TEST_F(RegistroTest, AddingReplicas) {
    // The first replica of a Bunch new here is marked for creation and becomes the preferred one.
    const auto prima = registro.aggiungiCopia(testata("B"), file("/r/a.tovrin"), true);
    EXPECT_TRUE(prima.nuovaCassaforte);
    EXPECT_FALSE(prima.copia.daAllineare);  // the Bunch is new here: nothing to catch up with
    EXPECT_TRUE(prima.copia.daCreare);
    EXPECT_EQ(prima.voce.etichetta, "Famiglia");
    EXPECT_EQ(prima.voce.testata, testata("B"));
    EXPECT_EQ(prima.voce.aggiunta, isoDaMs(orario.adessoMs()));
    EXPECT_EQ(prima.voce.copiaPreferita, prima.copia.id);

    // The same place answers the existing record, and the new label in the header does not rename
    // the Bunch (see the label check below).
    const auto ancora = registro.aggiungiCopia(testata("B", "Altro nome"), file("/r/a.tovrin"));
    EXPECT_FALSE(ancora.nuovaCassaforte);
    EXPECT_EQ(ancora.copia.id, prima.copia.id);

    // A folder at the same path is another place; the Bunch is already known, so this record has
    // changes to catch up with, and the preferred mark stays.
    const auto comeCartella = registro.aggiungiCopia(testata("B"), cartella("/r/a.tovrin"));
    EXPECT_NE(comeCartella.copia.id, prima.copia.id);
    EXPECT_TRUE(comeCartella.copia.daAllineare);
    EXPECT_FALSE(comeCartella.copia.daCreare);
    EXPECT_EQ(comeCartella.voce.copiaPreferita, prima.copia.id);

    // The same path under another kind of place and an account is also a separate record, which
    // keeps the account.
    const auto suDrive = registro.aggiungiCopia(
        testata("B"), {"drive", "Google Drive · a", "/r/a.tovrin", "file", "io@example.com"});
    EXPECT_NE(suDrive.copia.id, prima.copia.id);
    EXPECT_EQ(suDrive.copia.account, "io@example.com");

    EXPECT_EQ(registro.voce("B")->copie.size(), 3u);
    EXPECT_EQ(registro.voce("B")->etichetta, "Famiglia");
    EXPECT_EQ(registro.cassaforti().size(), 1u);
}

// A header is kept whole in the registry: one nested past what any reader here takes (built
// without recursion, as no reader of this program would give it) is refused before it is
// copied, and the registry stays as it was.
TEST_F(RegistroTest, HeaderNestedTooDeepIsNotKept) {
    repliche(1);
    // Both depths must be refused; the loop wraps one array per level, so building the value needs
    // no recursion.
    for (const std::size_t livelli : {std::size_t{513}, std::size_t{100000}}) {
        Json profondo = 1;
        for (std::size_t i = 1; i < livelli; ++i) {
            Json sopra = Json::array();
            sopra.push_back(std::move(profondo));
            profondo = std::move(sopra);
        }
        Json t = testata("B");
        t["extra"] = std::move(profondo);
        // Both ways of storing a header refuse it.
        EXPECT_THROW(registro.aggiungiCopia(t, file("/r/z.tovrin")), ErroreCassaforte);
        EXPECT_THROW(registro.ricordaTestata(t), ErroreCassaforte);
    }
    // After the refusals the Bunch still has its single record and its original header.
    EXPECT_EQ(registro.voce("B")->copie.size(), 1u);
    EXPECT_EQ(registro.voce("B")->testata, testata("B"));
}

TEST_F(RegistroTest, DeletedBunchIsRefusedUntilForgotten) {
    repliche(2);
    // Every replica is given the fate "lapide", so both still have work to do.
    const auto canc = registro.iniziaCancellazione("B", "TE9QSURF",
                                                   [](const CopiaRegistro&) { return "lapide"; });
    EXPECT_FALSE(registro.voce("B"));
    EXPECT_EQ(canc.restano.size(), 2u);
    // try/catch instead of EXPECT_THROW so the exact message, which names the Bunch by its label,
    // can be checked.
    try {
        registro.aggiungiCopia(testata("B"), file("/r/z.tovrin"));
        ADD_FAILURE() << "added a deleted Bunch";
    } catch (const Errore& e) {
        EXPECT_STREQ(e.what(),
                     "Il Bunch «Famiglia» è stato cancellato da questo dispositivo: non lo "
                     "riaggiungo. Se vuoi davvero recuperarlo, usa «Permetti di riaggiungerlo…» "
                     "fra i Bunch cancellati.");
    }
    EXPECT_FALSE(registro.voce("B"));
    registro.dimenticaCancellato("B");
    // Once forgotten, the Bunch is added again as a new one.
    EXPECT_TRUE(registro.aggiungiCopia(testata("B"), file("/r/z.tovrin")).nuovaCassaforte);
}

TEST_F(RegistroTest, PreferredMarkFollowsDetachingAndRemoving) {
    const auto id = repliche(3);
    EXPECT_EQ(preferita("B"), id[0]);
    registro.dissocia("B", id[1]);  // not the preferred one: the mark stays
    EXPECT_EQ(preferita("B"), id[0]);
    // The mark moves to the next active record: id[1] is already detached, so it goes to id[2].
    registro.dissocia("B", id[0]);
    EXPECT_EQ(preferita("B"), id[2]);
    EXPECT_EQ(registro.copieAttive("B").size(), 1u);
    // With no active record left, the mark is cleared.
    registro.dissocia("B", id[2]);
    EXPECT_EQ(preferita("B"), "");
    EXPECT_TRUE(registro.copieAttive("B").empty());

    // Reattaching with no preferred record gives this one the mark, and it must catch up.
    registro.riassocia("B", id[1]);
    EXPECT_EQ(preferita("B"), id[1]);
    EXPECT_TRUE(registro.copia("B", id[1])->daAllineare);
    // A preferred record already exists, so reattaching id[0] does not take the mark.
    registro.riassocia("B", id[0]);
    EXPECT_EQ(preferita("B"), id[1]);

    // Removing the preferred record passes the mark to the remaining active one, id[0].
    registro.rimuoviCopia("B", id[1]);
    EXPECT_EQ(preferita("B"), id[0]);
    EXPECT_FALSE(registro.copia("B", id[1]));

    // A detached record can take the mark, yet copieAttive still leaves it out.
    registro.impostaPreferita("B", id[2]);
    EXPECT_EQ(registro.copieAttive("B").front().id, id[0]);  // detached ones are never active
    // An unknown identifier is ignored and the mark stays on id[2].
    registro.impostaPreferita("B", "inesiste");
    EXPECT_EQ(preferita("B"), id[2]);
}

TEST_F(RegistroTest, RemovingTheLastRecordRemovesTheBunch) {
    const auto id = repliche(2);
    repliche(1, "C");
    // One record remains, so B is kept; removing B's last record leaves C untouched.
    registro.rimuoviCopia("B", id[0]);
    EXPECT_TRUE(registro.voce("B"));
    registro.rimuoviCopia("B", id[1]);
    EXPECT_FALSE(registro.voce("B"));
    EXPECT_TRUE(registro.voce("C"));
}

TEST_F(RegistroTest, ActiveReplicasPutThePreferredFirst) {
    const auto id = repliche(4);
    registro.impostaPreferita("B", id[2]);
    // id[1] is tombstoned and left out; the preferred id[2] comes first, then id[0] and id[3] in
    // stored order.
    registro.segnaLapide("B", id[1], LapideRegistro{"2026-01-01T00:00:00.000Z", "Portatile", "F"});
    std::vector<std::string> attive;
    for (const auto& c : registro.copieAttive("B"))
        attive.push_back(c.id);
    EXPECT_EQ(attive, (std::vector<std::string>{id[2], id[0], id[3]}));
}

TEST_F(RegistroTest, WaitingCountsLeaveOutWhatCannotCatchUp) {
    // Each case changes one flag on a waiting record of B. Bunch C holds a record that is not
    // waiting, so the total over all Bunches must equal B's count.
    struct Caso {
        const char* nome;
        void (*imposta)(CopiaRegistro&);
        std::size_t inAttesa;
        std::size_t bloccanti;
    };
    const Caso casi[] = {
        {"waiting", [](CopiaRegistro&) {}, 1, 1},
        {"in line", [](CopiaRegistro& c) { c.daAllineare = false; }, 0, 0},
        {"detached", [](CopiaRegistro& c) { c.dissociata = true; }, 0, 0},
        {"dead", [](CopiaRegistro& c) { c.morta = true; }, 0, 0},
        {"tombstoned", [](CopiaRegistro& c) { c.lapide = LapideRegistro{}; }, 0, 0},
        {"removable", [](CopiaRegistro& c) { c.occasionale = true; }, 1, 0},
    };
    for (const auto& caso : casi) {
        // The whole list of Bunches is replaced on each pass, so no case inherits the previous
        // one's flags.
        registro.modifica([&](ValoreRegistro& v) {
            v.cassaforti.clear();
            VoceRegistro voce;
            voce.id = "B";
            CopiaRegistro c;
            c.tipo = "disco";
            c.id = "c1";
            c.daAllineare = true;
            caso.imposta(c);
            voce.copie.push_back(c);
            v.cassaforti.push_back(voce);
            VoceRegistro altra = voce;
            altra.id = "C";
            altra.copie[0].daAllineare = false;
            v.cassaforti.push_back(altra);
        });
        EXPECT_EQ(registro.inAttesa("B"), caso.inAttesa) << caso.nome;
        EXPECT_EQ(registro.inAttesa(), caso.inAttesa) << caso.nome;
        EXPECT_EQ(registro.inAttesa("C"), 0u) << caso.nome;
        EXPECT_EQ(registro.inAttesaBloccanti(), caso.bloccanti) << caso.nome;
    }
}

TEST_F(RegistroTest, OutcomesAndMarks) {
    const auto id = repliche(2);
    // Marks the second record for creation, so the check can show that a success clears the mark.
    registro.modifica([&](ValoreRegistro& v) { v.voce("B")->copie[1].daCreare = true; });
    // Moving the clock makes the success time differ from the time the records were added.
    orario.avanza(std::chrono::seconds(5));
    // An unknown record identifier is ignored. A failure stores its text and keeps the record
    // waiting, but sets no alignment time.
    registro.segna("B", {{id[0], false, "non raggiungibile: rete"},
                         {id[1], true, "allineata"},
                         {"inesiste", true, "allineata"}});
    auto a = *registro.copia("B", id[0]);
    auto b = *registro.copia("B", id[1]);
    EXPECT_TRUE(a.daAllineare);
    EXPECT_EQ(a.ultimoEsito, "non raggiungibile: rete");
    EXPECT_FALSE(a.ultimoAllineamento);
    EXPECT_FALSE(b.daAllineare);
    EXPECT_FALSE(b.daCreare);
    EXPECT_EQ(b.ultimoAllineamento, isoDaMs(orario.adessoMs()));

    // Marks every record of B as waiting again, which makes the count 2.
    registro.segnaDaAllineare("B");
    EXPECT_EQ(registro.inAttesa("B"), 2u);

    registro.impostaIdentita("B", id[0], "X");
    registro.impostaIdentita("B", id[1], "X");
    // Every record with identity X becomes dead, detached and no longer waiting; clearing the mark
    // reverses all three.
    registro.segnaMorta("B", "X", true);
    const auto morte = registro.voce("B")->copie;
    for (const auto& c : morte) {
        EXPECT_TRUE(c.morta && c.dissociata && !c.daAllineare);
    }
    registro.segnaMorta("B", "X", false);
    const auto vive = registro.voce("B")->copie;
    for (const auto& c : vive) {
        EXPECT_TRUE(!c.morta && !c.dissociata && c.daAllineare);
    }
    // With two records sharing the identity, the first one is answered.
    EXPECT_EQ(registro.copiaDaIdentita("B", "X")->id, id[0]);
    EXPECT_FALSE(registro.copiaDaIdentita("B", "Y"));

    const LapideRegistro lapide{"2026-01-01T00:00:00.000Z", "Portatile", "Famiglia"};
    // A tombstone stops the record from waiting; passing nullopt removes the tombstone.
    registro.segnaLapide("B", id[0], lapide);
    EXPECT_EQ(registro.copia("B", id[0])->lapide, lapide);
    EXPECT_FALSE(registro.copia("B", id[0])->daAllineare);
    registro.segnaLapide("B", id[0], std::nullopt);
    EXPECT_FALSE(registro.copia("B", id[0])->lapide);

    // The later of the two times is kept; both strings use the same ISO format.
    registro.impostaRevisioneVista("B", id[0], "2026-02-01T00:00:00.000Z");
    registro.impostaRevisioneVista("B", id[0], "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(registro.copia("B", id[0])->revisioneVista, "2026-02-01T00:00:00.000Z");

    registro.impostaOccasionale("B", id[1], true);
    EXPECT_TRUE(registro.copia("B", id[1])->occasionale);
    // The list holds no duplicates, and false removes an entry, so only Y is left.
    registro.impostaNonQui("B", "Y", true);
    registro.impostaNonQui("B", "Y", true);
    registro.impostaNonQui("B", "Z", true);
    registro.impostaNonQui("B", "Z", false);
    EXPECT_EQ(registro.voce("B")->nonQui, std::vector<std::string>{"Y"});

    // The label is trimmed, and a blank one is ignored.
    registro.rinomina("B", "  Casa ");
    registro.rinomina("B", "   ");
    EXPECT_EQ(registro.voce("B")->etichetta, "Casa");
    registro.segnaApertura("B");
    registro.segnaProceduraVista("B");
    EXPECT_EQ(registro.voce("B")->ultimaApertura, isoDaMs(orario.adessoMs()));
    EXPECT_EQ(registro.voce("B")->proceduraVista, isoDaMs(orario.adessoMs()));
}

TEST_F(RegistroTest, RememberedHeaderRootAndUsers) {
    repliche(1);
    // A second connection on the same folder reads the database's data version to tell whether a
    // call actually wrote.
    ArchivioRegistro osservatore(cartellaDati.percorso());
    const auto versione = osservatore.versioneDati();
    registro.ricordaTestata(testata("B"));
    // A header equal to the stored one and a header of an unknown Bunch both leave the store
    // unwritten.
    registro.ricordaTestata(testata("ignota"));
    EXPECT_EQ(osservatore.versioneDati(), versione) << "an unchanged header was written";
    registro.ricordaTestata(testata("B", "Rinominato altrove"));
    EXPECT_NE(osservatore.versioneDati(), versione);
    EXPECT_EQ(registro.voce("B")->testata["etichetta"], "Rinominato altrove");

    registro.ricordaRadice("B", "R1");
    // The first root is kept; a later one does not replace it.
    registro.ricordaRadice("B", "R2");
    EXPECT_EQ(registro.voce("B")->radice, "R1");

    registro.ricordaUtenti("B", {"A1"}, {{"x.json", "X1"}, {"y.json", "Y1"}});
    const auto dopoUtenti = osservatore.versioneDati();
    // Omitting y.json neither removes it nor writes anything. Administrators are replaced as a
    // whole, while access entries are updated or added by key.
    registro.ricordaUtenti("B", {"A1"}, {{"x.json", "X1"}});
    EXPECT_EQ(osservatore.versioneDati(), dopoUtenti) << "nothing changed, yet it wrote";
    registro.ricordaUtenti("B", {"A1", "A2"}, {{"x.json", "X2"}, {"z.json", "Z1"}});
    const auto voce = *registro.voce("B");
    EXPECT_EQ(voce.amministratori, (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(voce.accessi, (std::map<std::string, std::string>{
                                {"x.json", "X2"}, {"y.json", "Y1"}, {"z.json", "Z1"}}));
}

TEST_F(RegistroTest, DeletionRecords) {
    const auto id = repliche(3);
    registro.segnaLapide("B", id[2], LapideRegistro{"q", "n", "e"});
    // An unknown Bunch is refused.
    EXPECT_THROW(registro.iniziaCancellazione("ignoto", "L", {}), ErroreCassaforte);

    // The fate is chosen per record; the tombstoned id[2] is left out of the remaining work.
    const auto canc = registro.iniziaCancellazione("B", "TAPIDE", [&](const CopiaRegistro& c) {
        return c.id == id[0] ? "lapide" : "distruggi";
    });
    EXPECT_EQ(canc.etichetta, "Famiglia");
    ASSERT_EQ(canc.restano.size(), 2u);  // the tombstoned one has nothing left to do
    EXPECT_EQ(canc.restano[0].sorte, "lapide");
    EXPECT_EQ(canc.restano[1].sorte, "distruggi");
    // A second start answers the existing deletion record unchanged and ignores the new tombstone
    // text.
    EXPECT_EQ(registro.iniziaCancellazione("B", "altra", {}), canc);
    EXPECT_EQ(registro.cancellatiConLavoro().size(), 1u);

    // Settling a "lapide" replica moves it among the tombstones; an unknown identifier is ignored;
    // the tombstone text stays while work remains.
    registro.replicaSistemata("B", id[0]);
    registro.replicaSistemata("B", "inesiste");
    auto c = *registro.cancellato("B");
    ASSERT_EQ(c.lapidi.size(), 1u);
    EXPECT_EQ(c.lapidi[0].id, id[0]);
    EXPECT_EQ(c.lapide, "TAPIDE");

    // Once nothing remains, the tombstone text is dropped and the record no longer counts as
    // having work.
    registro.replicaSistemata("B", id[1]);
    c = *registro.cancellato("B");
    EXPECT_TRUE(c.restano.empty());
    EXPECT_FALSE(c.lapide);
    EXPECT_EQ(c.lapidi.size(), 1u);  // destroyed replicas leave no tombstone to remove
    EXPECT_TRUE(registro.cancellatiConLavoro().empty());
    EXPECT_EQ(registro.cancellatiTutti().size(), 1u);

    // Removing the tombstone empties the list; forgetting drops the deletion record itself.
    registro.lapideTolta("B", id[0]);
    EXPECT_TRUE(registro.cancellato("B")->lapidi.empty());
    registro.dimenticaCancellato("B");
    EXPECT_TRUE(registro.cancellatiTutti().empty());
}

TEST_F(RegistroTest, DeletionWithNothingToDoKeepsNoTombstone) {
    const auto id = repliche(1);
    registro.segnaLapide("B", id[0], LapideRegistro{});
    // The only replica is already tombstoned, so nothing remains and no tombstone text is kept.
    const auto canc = registro.iniziaCancellazione("B", "", {});
    EXPECT_TRUE(canc.restano.empty());
    EXPECT_FALSE(canc.lapide);
}

TEST_F(RegistroTest, ValueRoundTripsThroughTheDatabase) {
    const auto id = repliche(2);
    registro.impostaIdentita("B", id[0], "X");
    registro.segnaLapide("B", id[1], LapideRegistro{"q", "n", "e"});
    registro.ricordaUtenti("B", {"A"}, {{"a.json", "A"}});
    registro.impostaNonQui("B", "Z", true);
    repliche(1, "C");
    registro.iniziaCancellazione("C", "L", [](const CopiaRegistro&) { return "lapide"; });
    // A fresh registry loads the stored value, which must match memory in every field set above,
    // deletion records included.
    Registro altro = nuovo();
    EXPECT_EQ(altro.valore(), registro.valore());
}

TEST_F(RegistroTest, AFailedChangeLeavesMemoryEqualToTheStore) {
    repliche(1);
    const ValoreRegistro prima = registro.valore();
    // A change that throws leaves memory untouched.
    EXPECT_THROW(registro.modifica([](ValoreRegistro& v) {
        v.cassaforti.clear();
        throw Errore("a metà");
    }),
                 Errore);
    EXPECT_EQ(registro.valore(), prima);

    // The database itself refuses the write after the change was applied.
    BaseDati db(archivio.percorso(), 1000);
    db.esegui(
        "CREATE TRIGGER rifiuta BEFORE UPDATE ON registro BEGIN SELECT RAISE(ABORT, 'no'); END",
        "prova");
    db.esegui(
        "CREATE TRIGGER rifiuta2 BEFORE INSERT ON registro BEGIN SELECT RAISE(ABORT, "
        "'no'); END",
        "prova");
    // The write fails after the change was applied to the copy, yet memory keeps the old label.
    EXPECT_THROW(registro.rinomina("B", "Mai"), Errore);
    EXPECT_EQ(registro.voce("B")->etichetta, "Famiglia");
    db.esegui("DROP TRIGGER rifiuta", "prova");
    db.esegui("DROP TRIGGER rifiuta2", "prova");
    // With the triggers dropped, a fresh load equals memory.
    EXPECT_EQ(nuovo().valore(), registro.valore());
}

TEST_F(RegistroTest, ChangesOfAnotherConnectionAreNoticedAndKept) {
    ArchivioRegistro suo(cartellaDati.percorso());
    Registro altro(suo, orario, casuali, "x");
    int avvisi = 0;
    registro.suCambioAltrove([&] { ++avvisi; });
    // Nothing has changed yet, so no reload and no notice.
    EXPECT_FALSE(registro.controllaCambi());

    altro.aggiungiCopia(testata("B"), file("/r/a.tovrin"));
    // A read already reloads. controllaCambi still reports the change once and calls the handler,
    // then answers false.
    EXPECT_TRUE(registro.voce("B")) << "a read did not see the other's change";
    EXPECT_TRUE(registro.controllaCambi());
    EXPECT_FALSE(registro.controllaCambi());
    EXPECT_EQ(avvisi, 1);

    // Each change starts from the stored value, so neither loses the other's.
    altro.aggiungiCopia(testata("C"), file("/r/c.tovrin"));
    registro.aggiungiCopia(testata("D"), file("/r/d.tovrin"));
    altro.rinomina("B", "Da altro");
    registro.rinomina("C", "Da qui");
    for (Registro* r : {&registro, &altro}) {
        EXPECT_EQ(r->cassaforti().size(), 3u);
        EXPECT_EQ(r->voce("B")->etichetta, "Da altro");
        EXPECT_EQ(r->voce("C")->etichetta, "Da qui");
    }

    // A change that fails after another's write still leaves memory equal to the store.
    altro.rinomina("D", "Nuovo");
    // Even a failing change reads the stored value first, so memory ends up showing the other
    // connection's rename.
    EXPECT_THROW(registro.modifica([](ValoreRegistro&) { throw Errore("no"); }), Errore);
    EXPECT_EQ(registro.valore().voce("D")->etichetta, "Nuovo");
}

TEST_F(RegistroTest, UnreadableStoredValueFails) {
    // Text that does not parse, and JSON that is not an object, both make construction fail.
    archivio.salva("[non json");
    EXPECT_THROW(nuovo(), Errore);
    archivio.salva("[]");
    EXPECT_THROW(nuovo(), Errore);
    // A later version's registry is neither read nor written back without what it added.
    const std::string piuNuovo = R"({"v":2,"dispositivo":"abcd1234","cassaforti":[],"altro":1})";
    archivio.salva(piuNuovo);
    EXPECT_THROW(nuovo(), Errore);
    EXPECT_EQ(archivio.carica(), piuNuovo);
}

}  // namespace
}  // namespace tovrin
