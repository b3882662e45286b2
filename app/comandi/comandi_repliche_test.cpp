/*
 * Tests the replica commands that comandiRepliche registers, by calling them by name through the
 * command registry with JSON arguments. It covers renaming a Bunch, aligning it now, the replica
 * menu's actions, and the refusals for what that menu leaves out. Each test builds a Bunch through
 * the fixture's services and fires a command. It then checks both the returned JSON and the
 * registry's record afterwards. Replicas are plain folders under the data path, so renaming a
 * folder on disk is how a test makes a replica unreachable.
 */
#include "app/comandi/comandi_repliche.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <filesystem>

#include "app/comandi/prova_servizi.h"
#include "app/messages/messaggi.h"
#include "replication/places/fabbrica.h"
#include "replication/sync/ciclo_repliche.h"
#include "replication/sync/gestore.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using json = nlohmann::json;

// The command's error text, or nothing when it went through.
struct Chiamata {
    // Holds the command's JSON result on success and nullopt on a refusal, so a test can compare
    // the error text alone.
    std::optional<json> valore;
    std::string errore;
};

class Repliche : public test::ConServizi {
  protected:
    // These tests read the refusals in Italian, the texts the code writes.
    Repliche() { impostaLingua("it"); }

    // Waits for the call's outcome and splits the variant: a failure carries the refusal text,
    // while a success carries a Risultato whose JSON becomes the value.
    Chiamata prova(const std::string& nome, json argomenti) {
        const Esito e = test::aspetta(comandi.chiama(nome, std::move(argomenti)));
        if (!e.riuscito()) return {std::nullopt, std::get<std::string>(e.valore)};
        return {std::get<json>(std::get<Risultato>(e.valore)), ""};
    }

    // Creates the folder under the test's data path and returns a "disco" place reference naming
    // that same path twice, with the last two fields left empty.
    RiferimentoLuogo cartella(const std::string& nome) {
        const std::string percorso = dati.percorso() + "/" + nome;
        std::filesystem::create_directories(percorso);
        return {"disco", percorso, percorso, {}, {}};
    }

    // "Casa" open from its replica in a/, with a sister in b/ brought into line.
    void creaConSorella() {
        const RiferimentoLuogo a = cartella("a");
        id = test::aspetta(gestore.crea(fabbrica.apri(a), a, "Casa",
                                        BufferSicuro::daTesto("cavallo-batteria-graffetta-42"),
                                        kKdfMinimo))
                 .id;
        const RiferimentoLuogo b = cartella("b");
        test::aspetta(servizi.ciclo().creaSorella(id, fabbrica.apri(b), b));
        // The rest of the fixture relies on this order: the replica the Bunch was created from
        // comes first and the sister second.
        const auto copie = registro.voce(id)->copie;
        ASSERT_EQ(copie.size(), 2u);
        primaria = copie[0].id;
        sorella = copie[1].id;
    }

    // Returns the registry's record of the replica by value, so every call sees the state left by
    // the last command.
    CopiaRegistro copia(const std::string& idCopia) { return *registro.copia(id, idCopia); }

    // Returns the JSON form of AzioniReplica for that replica of the fixture's Bunch.
    json azioni(const std::string& idCopia) {
        return chiama("azioni_replica", {{"id", id}, {"copia", idCopia}});
    }

    std::string id;
    std::string primaria;
    std::string sorella;
};

TEST_F(Repliche, RenamingTrimsKeepsAndTellsThePage) {
    creaConSorella();
    // Flushes the events from creating the Bunch so the clear leaves only what the rename emits,
    // which the second processEvents then delivers.
    QCoreApplication::processEvents();
    eventi.clear();
    chiama("rinomina_bunch", {{"id", id}, {"etichetta", "  Casa al mare \n"}});
    EXPECT_EQ(registro.voce(id)->etichetta, "Casa al mare");
    QCoreApplication::processEvents();
    ASSERT_FALSE(eventi.empty());
    EXPECT_EQ(eventi.back().first, "cambio");
    EXPECT_EQ(eventi.back().second["cassaforti"][0]["etichetta"], "Casa al mare");

    // Sixty characters of two bytes each are sixty, not a hundred and twenty.
    std::string sessanta;
    // "è" takes two bytes in UTF-8, so this label is 120 bytes long but 60 characters, and the
    // limit counts characters.
    for (int i = 0; i < 60; ++i)
        sessanta += "è";
    chiama("rinomina_bunch", {{"id", id}, {"etichetta", sessanta}});
    EXPECT_EQ(registro.voce(id)->etichetta, sessanta);

    // Every refusal here must leave the label as the 60-character one set just before, which the
    // loop checks after each call.
    const std::vector<std::pair<json, std::string>> rifiutati = {
        {{{"id", id}, {"etichetta", ""}}, "Il nome non può essere vuoto."},
        {{{"id", id}, {"etichetta", " \t "}}, "Il nome non può essere vuoto."},
        {{{"id", id}, {"etichetta", sessanta + "x"}}, "Il nome può avere al massimo 60 caratteri."},
        {{{"id", "nessuno"}, {"etichetta", "Casa"}}, "Bunch sconosciuto su questo dispositivo."},
        {{{"id", id}}, "comando rinomina_bunch: manca l'argomento etichetta"},
    };
    for (const auto& [argomenti, errore] : rifiutati) {
        EXPECT_EQ(prova("rinomina_bunch", argomenti).errore, errore) << argomenti.dump();
        EXPECT_EQ(registro.voce(id)->etichetta, sessanta) << "unchanged";
    }
}

TEST_F(Repliche, SyncingNowCountsTheFilesCopiedAndTellsAPartialOne) {
    creaConSorella();
    // A sister that has just been brought into line has nothing to copy.
    EXPECT_EQ(chiama("sincronizza_bunch", {{"id", id}}),
              (json{{"completo", true}, {"copiati", 0}}));

    // A block only the sister holds goes to the other replica. Closed first: the block is
    // not one the Bunch could read.
    gestore.chiudi();
    // Writes a block straight into the sister's place, bypassing the Bunch, so the next alignment
    // finds exactly one block to copy to the other replica.
    auto luogo = gestore.luogoDi(id, copia(sorella));
    const BloccoNominato blocco = test::segmento(3);
    ASSERT_TRUE(test::aspetta(luogo->scriviSeNonEsiste(blocco.nome, blocco.dati)));
    EXPECT_EQ(chiama("sincronizza_bunch", {{"id", id}}),
              (json{{"completo", true}, {"copiati", 1}}));
    // The alignment is recorded as started by the user, not by a background cycle.
    ASSERT_NE(gestore.sincronizzazione(), nullptr);
    EXPECT_TRUE(gestore.sincronizzazione()->daUtente) << "the user's action";

    // Moving the folder away and dropping the cached place leaves the sister unreachable. The
    // alignment then reports completo false and flags the sister to be aligned later.
    std::filesystem::rename(dati.percorso() + "/b", dati.percorso() + "/b-via");
    gestore.dimenticaLuogo(id, sorella);
    EXPECT_EQ(chiama("sincronizza_bunch", {{"id", id}})["completo"], false);
    EXPECT_TRUE(copia(sorella).daAllineare);

    EXPECT_EQ(prova("sincronizza_bunch", {{"id", "nessuno"}}).errore,
              "Bunch sconosciuto su questo dispositivo.");
}

TEST_F(Repliche, TheMenuOffersWhatTheReplicaAllows) {
    creaConSorella();
    ASSERT_TRUE(copia(sorella).idGlobale) << "known to the Bunch once aligned";
    struct Caso {
        std::string nome;
        std::function<void()> prepara;
        std::string copia;
        json atteso;
    };
    // Builds the full expected menu with every entry false and then overrides the named ones. A
    // JSON null for rimovibile means the mark cannot be toggled at all.
    const auto attese = [](json modifiche) {
        json a = {{"viva", false},        {"rimovibile", false}, {"morta", false},
                  {"mortaChiusa", false}, {"preferita", false},  {"dissocia", false},
                  {"riassocia", false},   {"ultima", false},     {"converti", false}};
        a.update(modifiche);
        return a;
    };
    // The cases share one Bunch and run in order, so each prepara builds on the previous ones. The
    // Bunch stays closed from the third case on, and the sister stays removable and then detached.
    // That is why the later "only active one" case shows the primary unable to detach itself.
    const std::vector<Caso> casi = {
        // Both are folder replicas of the earlier format: an active one may become a file.
        {"the one in use is neither dead nor preferred again", [] {}, primaria,
         attese({{"dissocia", true}, {"converti", true}})},
        {"the sister", [] {}, sorella,
         attese({{"morta", true}, {"preferita", true}, {"dissocia", true}, {"converti", true}})},
        {"closed: dead only after opening", [&] { gestore.chiudi(); }, sorella,
         attese({{"morta", true},
                 {"mortaChiusa", true},
                 {"preferita", true},
                 {"dissocia", true},
                 {"converti", true}})},
        {"removable", [&] { registro.impostaOccasionale(id, sorella, true); }, sorella,
         attese({{"rimovibile", true},
                 {"morta", true},
                 {"mortaChiusa", true},
                 {"preferita", true},
                 {"dissocia", true},
                 {"converti", true}})},
        {"detached: still one that may be dead", [&] { registro.dissocia(id, sorella); }, sorella,
         attese(
             {{"rimovibile", true}, {"morta", true}, {"mortaChiusa", true}, {"riassocia", true}})},
        {"the only active one keeps itself", [] {}, primaria, attese({{"converti", true}})},
        {"dead", [&] { registro.segnaMorta(id, *copia(sorella).idGlobale, true); }, sorella,
         attese({{"viva", true}, {"rimovibile", nullptr}})},
        {"the last one known", [&] { registro.rimuoviCopia(id, sorella); }, primaria,
         attese({{"ultima", true}, {"converti", true}})},
    };
    // Order matters: reordering the cases would change the state each expectation is checked
    // against.
    for (const Caso& c : casi) {
        c.prepara();
        EXPECT_EQ(azioni(c.copia), c.atteso) << c.nome;
    }
    EXPECT_EQ(prova("azioni_replica", {{"id", id}, {"copia", "nessuna"}}).errore,
              "Replica non trovata.");
}

TEST_F(Repliche, WhatTheMenuLeavesOutIsRefused) {
    creaConSorella();
    // Each refusal matches a menu entry that would be absent: the replica in use cannot die, only
    // a dead replica can be revived, and the replica in use cannot be removed while the Bunch is
    // open.
    const std::vector<std::tuple<std::string, json, std::string>> casi = {
        {"replica_morta",
         {{"id", id}, {"copia", primaria}, {"valore", true}},
         "È la replica in uso: non può essere morta."},
        {"replica_morta",
         {{"id", id}, {"copia", sorella}, {"valore", false}},
         "La replica non è dichiarata morta."},
        {"togli_replica",
         {{"id", id}, {"copia", primaria}},
         "Non puoi togliere dall'elenco la replica in uso: chiudi prima il Bunch."},
        {"dissocia_replica", {{"id", id}, {"copia", "nessuna"}}, "Replica non trovata."},
        {"preferisci_replica",
         {{"id", "nessuno"}, {"copia", sorella}},
         "Bunch sconosciuto su questo dispositivo."},
    };
    for (const auto& [nome, argomenti, errore] : casi)
        EXPECT_EQ(prova(nome, argomenti).errore, errore) << nome << " " << argomenti.dump();

    // Once the Bunch is closed, declaring a replica dead is refused, because the decision is
    // written inside the Bunch. The replica's mark stays unchanged.
    gestore.chiudi();
    EXPECT_EQ(prova("replica_morta", {{"id", id}, {"copia", sorella}, {"valore", true}}).errore,
              "Apri il Bunch: la decisione si scrive dentro, così vale su tutti i dispositivi.");
    EXPECT_FALSE(copia(sorella).morta);

    // With the sister detached, the primary is the only active replica, so detaching it is
    // refused. Preferring the detached sister is refused too.
    chiama("dissocia_replica", {{"id", id}, {"copia", sorella}});
    EXPECT_EQ(prova("dissocia_replica", {{"id", id}, {"copia", primaria}}).errore,
              "È l'unica replica attiva del Bunch: tienila.");
    EXPECT_FALSE(copia(primaria).dissociata);
    EXPECT_EQ(prova("preferisci_replica", {{"id", id}, {"copia", sorella}}).errore,
              "La replica non è attiva: riassociala prima.");
}

TEST_F(Repliche, DetachingAndReattachingAligns) {
    creaConSorella();
    chiama("dissocia_replica", {{"id", id}, {"copia", sorella}});
    EXPECT_TRUE(copia(sorella).dissociata);
    // Reattaching aligns at once: allineata is true and the sister no longer waits to be aligned.
    EXPECT_EQ(chiama("riassocia_replica", {{"id", id}, {"copia", sorella}}),
              (json{{"allineata", true}}));
    EXPECT_TRUE(copia(sorella).attiva());
    EXPECT_FALSE(copia(sorella).daAllineare);

    // Unreachable: attached again all the same, and waiting.
    chiama("dissocia_replica", {{"id", id}, {"copia", sorella}});
    // The same unreachability as in the sync test: the sister is attached all the same, with
    // allineata false and daAllineare set.
    std::filesystem::rename(dati.percorso() + "/b", dati.percorso() + "/b-via");
    gestore.dimenticaLuogo(id, sorella);
    EXPECT_EQ(chiama("riassocia_replica", {{"id", id}, {"copia", sorella}}),
              (json{{"allineata", false}}));
    EXPECT_TRUE(copia(sorella).attiva());
    EXPECT_TRUE(copia(sorella).daAllineare);
}

TEST_F(Repliche, DeclaredDeadAndBackWithItsIdentity) {
    creaConSorella();
    chiama("replica_morta", {{"id", id}, {"copia", sorella}, {"valore", true}});
    EXPECT_TRUE(copia(sorella).morta);
    // A dead replica is awaited by no one. It cannot be reattached or marked removable until it is
    // declared alive again.
    EXPECT_FALSE(copia(sorella).inAttesa()) << "waited for by nobody";
    EXPECT_EQ(prova("riassocia_replica", {{"id", id}, {"copia", sorella}}).errore,
              "È dichiarata morta: prima di' che è di nuovo viva.");
    EXPECT_EQ(
        prova("replica_rimovibile", {{"id", id}, {"copia", sorella}, {"valore", true}}).errore,
        "La replica è già dichiarata morta.");

    // Reviving it makes it active again and aligns it straight away, so it is no longer waiting.
    chiama("replica_morta", {{"id", id}, {"copia", sorella}, {"valore", false}});
    EXPECT_FALSE(copia(sorella).morta);
    EXPECT_TRUE(copia(sorella).attiva());
    EXPECT_FALSE(copia(sorella).daAllineare) << "aligned again at once";
}

TEST_F(Repliche, MarksPreferenceAndRemoval) {
    creaConSorella();
    // The removable command toggles the registry's occasionale flag in both directions.
    chiama("replica_rimovibile", {{"id", id}, {"copia", sorella}, {"valore", true}});
    EXPECT_TRUE(copia(sorella).occasionale);
    chiama("replica_rimovibile", {{"id", id}, {"copia", sorella}, {"valore", false}});
    EXPECT_FALSE(copia(sorella).occasionale);

    chiama("preferisci_replica", {{"id", id}, {"copia", sorella}});
    EXPECT_EQ(registro.voce(id)->copiaPreferita, sorella);
    // Preferring the already-preferred replica again changes nothing.
    chiama("preferisci_replica", {{"id", id}, {"copia", sorella}});
    EXPECT_EQ(registro.voce(id)->copiaPreferita, sorella) << "again: nothing changes";

    // Removing a replica only drops it from the list; its folder and tovrin.json stay on disk.
    chiama("togli_replica", {{"id", id}, {"copia", sorella}});
    EXPECT_EQ(registro.voce(id)->copie.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dati.percorso() + "/b/tovrin.json")) << "files stay";
    // The replica in use can be removed only once the Bunch is closed. Removing the last one
    // deletes the Bunch's registry entry.
    gestore.chiudi();
    chiama("togli_replica", {{"id", id}, {"copia", primaria}});
    EXPECT_FALSE(registro.voce(id)) << "the last one takes the Bunch off the panel";
}

TEST_F(Repliche, TheBannersDataSaysWhichSingleReplicaWarning) {
    // The only difference between the two Bunches is their folder: one under "Dropbox/", the other
    // not. Their single-replica warnings are expected to be "sincronizzata" and "altro"
    // respectively.
    const RiferimentoLuogo dropbox = cartella("Dropbox/casa");
    const std::string uno =
        test::aspetta(gestore.crea(fabbrica.apri(dropbox), dropbox, "Uno",
                                   BufferSicuro::daTesto("abc-def-ghi-jkl"), kKdfMinimo))
            .id;
    gestore.chiudi();
    const RiferimentoLuogo locale = cartella("locale");
    const std::string due =
        test::aspetta(gestore.crea(fabbrica.apri(locale), locale, "Due",
                                   BufferSicuro::daTesto("abc-def-ghi-jkl"), kKdfMinimo))
            .id;
    json avvisi = chiama("avvisi_bunch");
    EXPECT_EQ(avvisi[uno]["unica"], "sincronizzata");
    EXPECT_EQ(avvisi[uno]["conflitti"], json::array());
    EXPECT_EQ(avvisi[due]["unica"], "altro");

    const RiferimentoLuogo altra = cartella("altra");
    test::aspetta(servizi.ciclo().creaSorella(due, fabbrica.apri(altra), altra));
    // Once a second replica is active, the single-replica warning for that Bunch becomes null.
    EXPECT_EQ(chiama("avvisi_bunch")[due]["unica"], nullptr) << "two active replicas";
}

}  // namespace
}  // namespace tovrin
