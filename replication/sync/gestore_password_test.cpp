/*
 * Checks the engine's password change on a Bunch with three single-file replicas, a, b and c,
 * which the test can also open on its own. Each replica name maps, through the fixture's file_
 * map, to one FileProva. FileCondiviso wraps that FileProva as the backend the engine writes
 * through, so the test sees every byte the engine writes and can switch faults on and off. SetUp
 * creates the Bunch in a with kVecchia, registers b and c as sisters and fills them by an
 * alignment, then leaves one live login and one deleted login. Each case calls cambia and then
 * checks the outcome for each replica, the registry, and what each file opens to under each
 * password.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "core/bunch/errori.h"
#include "core/logins/login.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/luogo_file.h"
#include "replication/replicas/prova_repliche.h"
#include "replication/sync/gestore.h"
#include "replication/sync/prova_gestore.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

// kVecchia is the password SetUp creates the Bunch with; kNuova is the password cambia sets by
// default.
const std::string kVecchia = "cavallo-batteria-graffetta-42";
const std::string kNuova = "lampione-ciottolo-marmellata-7";

// A replica file the test shares with the engine: it can be out of reach, refuse rewrites, or
// run something just before its content is compared and replaced (another writer).
struct FileProva {
    // A shared pointer, so FileCondiviso and descrizioni read the same bytes; descrizioni copies
    // them before opening, which leaves the engine's file untouched.
    std::shared_ptr<test::FileRileggibile> dati = std::make_shared<test::FileRileggibile>();
    // Checked by leggi, accoda and sostituisciConLapide, which then throw ErroreLuogo;
    // sostituisciSeUguale does not check it.
    bool irraggiungibile = false;
    // Only sostituisciSeUguale looks at this flag, so a refusing replica can still be read,
    // appended to and given a tombstone.
    bool rifiutaRiscrittura = false;
    // A one-shot hook: sostituisciSeUguale takes it out with std::exchange before calling it, so
    // it runs at most once and is empty afterwards, as ALoginAddedElsewhere checks.
    std::function<void()> primaDiSostituire;
};

// Holds a reference into file_, so the entry must outlive every place built on it. Entries of a
// std::map stay at the same address when other keys are added, which keeps the reference valid.
class FileCondiviso : public FileBackend {
  public:
    explicit FileCondiviso(FileProva& f) : f_(f) {}
    std::string tipo() const override { return "memoria"; }
    std::string descrizione() const override { return "prova"; }
    QCoro::Task<std::optional<Byte>> leggi() override {
        if (f_.irraggiungibile) throw ErroreLuogo("Chiavetta non collegata.");
        return f_.dati->leggi();
    }
    // The three has* answers return true, so the engine may use append, compare-and-replace and
    // tombstone replacement on these files.
    bool haAccoda() const override { return true; }
    QCoro::Task<bool> accoda(std::uint64_t p, Byte d, std::uint64_t l) override {
        if (f_.irraggiungibile) throw ErroreLuogo("Chiavetta non collegata.");
        return f_.dati->accoda(p, std::move(d), l);
    }
    bool haSostituisciSeUguale() const override { return true; }
    QCoro::Task<bool> sostituisciSeUguale(Byte d, std::uint64_t l, Byte i) override {
        if (f_.rifiutaRiscrittura) throw ErroreLuogo("Sola lettura.");
        // The hook is cleared before it runs, so a hook that writes to the file does not fire
        // again; it runs before the comparison, so the engine meets content it did not read.
        if (auto prima = std::exchange(f_.primaDiSostituire, nullptr)) prima();
        return f_.dati->sostituisciSeUguale(std::move(d), l, std::move(i));
    }
    bool haSostituisciConLapide() const override { return true; }
    QCoro::Task<void> sostituisciConLapide(Byte d) override {
        if (f_.irraggiungibile) throw ErroreLuogo("Chiavetta non collegata.");
        return f_.dati->sostituisciConLapide(std::move(d));
    }
    QCoro::Task<void> conBlocco(std::function<QCoro::Task<void>()> lavoro) override {
        return f_.dati->conBlocco(std::move(lavoro));
    }

  private:
    FileProva& f_;
};

// The description is both the attribute that descrizioni reads back and the login's code.
Testata login(std::string_view descrizione) {
    Testata t = nuovaTestata("2026-01-01T00:00:00.000Z");
    t.attributo("descrizione").v = descrizione;
    t.codice = descrizione;
    return t;
}

class CambioPassword : public test::ConRegistro {
  protected:
    // Looks up a replica's outcome by its name and throws when it is missing, so a check on an
    // absent replica fails instead of reading a stray value.
    static const Gestore::EsitoReplicaCambio& di(const Gestore::CambioPassword& c,
                                                 const std::string& replica) {
        for (const auto& r : c.repliche)
            if (r.replica == replica) return r;
        throw std::runtime_error("no outcome for " + replica);
    }
    // file_[nome] creates the FileProva on first use, so asking for a place is enough to give a
    // replica its file.
    std::shared_ptr<Luogo> luogo(const std::string& nome) {
        return std::make_shared<LuogoFile>(std::make_unique<FileCondiviso>(file_[nome]), orario);
    }
    // The engine's factory below looks up file_ by c.rif, so the name given here is what leads a
    // registry copy back to its FileProva.
    RiferimentoLuogo rif(const std::string& nome) {
        return {"disco", nome, nome, "file", std::nullopt};
    }
    // A Bunch with replicas a, b and c, and two logins of which one is deleted.
    void SetUp() override {
        // Uses the same KDF parameters that cambia passes for the new password.
        const VoceRegistro voce = test::aspetta(
            gestore.crea(luogo("a"), rif("a"), "Casa", BufferSicuro::daTesto(kVecchia), {1, 8192}));
        id = voce.id;
        // Sister replicas, filled by an alignment.
        for (const char* nome : {"b", "c"})
            registro.aggiungiCopia(gestore.aperta()->testata(), rif(nome), true);
        test::aspetta(gestore.riallinea(id));
        // Two saves and one delete: the Bunch then holds one live login ("Posta") and one deleted
        // login, which the first case counts as login 1 and eliminatiLasciati 1.
        test::aspetta(gestore.salva(std::nullopt, login("Posta"), Corpo{}));
        const std::string via =
            test::aspetta(gestore.salva(std::nullopt, login("Vecchio"), Corpo{}));
        test::aspetta(gestore.elimina(via));
        finisciLavori(gestore);
    }
    void TearDown() override { finisciLavori(gestore); }

    // A nullopt old password passes no buffer at all, which the refusal case expects to answer
    // "Serve la password.".
    Gestore::CambioPassword cambia(std::optional<std::string> vecchia = kVecchia,
                                   const std::string& nuova = kNuova) {
        return test::aspetta(gestore.cambiaPassword(
            vecchia ? std::optional(BufferSicuro::daTesto(*vecchia)) : std::nullopt,
            BufferSicuro::daTesto(nuova), ParametriKdf{1, 8192}));
    }
    // What a file holds, opened on its own with a password: the descriptions of its logins.
    std::vector<std::string> descrizioni(const std::string& nome, const std::string& password) {
        // Opens a copy of the bytes under its own device name, so reading a replica never changes
        // what the engine sees.
        auto copia = std::make_unique<test::FileRileggibile>();
        copia->imposta(file_[nome].dati->contenuto());
        auto c = test::aspetta(Cassaforte::apri(std::make_shared<LuogoFile>(std::move(copia)),
                                                BufferSicuro::daTesto(password), "dispcccc"));
        std::vector<std::string> r;
        for (const auto& v : c->elenco())
            r.push_back(v.testata->attributo("descrizione").v);
        // Sorted, so the comparisons do not depend on the order elenco lists logins in.
        std::sort(r.begin(), r.end());
        c->chiudi();
        return r;
    }
    // Returns the exception text, or "nessun errore" when nothing was thrown, so refusals compare
    // as plain strings.
    std::string errore(const std::function<void()>& azione) {
        try {
            azione();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "nessun errore";
    }

    // Declared before gestore, so the map exists before the engine's factory can look into it.
    std::map<std::string, FileProva> file_;
    std::string id;
    // Every place the engine opens on its own is built over file_[c.rif], which is the same
    // FileProva the test changes.
    Gestore gestore{registro,
                    [this](const CopiaRegistro& c) -> std::unique_ptr<Luogo> {
                        return std::make_unique<LuogoFile>(
                            std::make_unique<FileCondiviso>(file_[c.rif]), orario);
                    },
                    orario, casuali};
};

// With c out of reach, a and b are replaced, and c is left for a tombstone later with the read
// error as its reason.
TEST_F(CambioPassword, EveryReachableReplicaHoldsTheNewBunchAndTheOthersGetATombstoneLater) {
    file_["c"].irraggiungibile = true;
    const Gestore::CambioPassword fatto = cambia();
    EXPECT_NE(fatto.idNuovo, id);
    EXPECT_EQ(fatto.login, 1u);
    EXPECT_EQ(fatto.eliminatiLasciati, 1u);
    ASSERT_EQ(fatto.repliche.size(), 3u);
    EXPECT_EQ(di(fatto, "a").esito, "sostituita");
    EXPECT_EQ(di(fatto, "b").esito, "sostituita");
    EXPECT_EQ(di(fatto, "c").esito, "lapide-in-attesa");
    EXPECT_EQ(di(fatto, "c").errore, "Chiavetta non collegata.");

    // Each rewritten file opens only with the new password and lists only "Posta": the deleted
    // login is not listed.
    for (const char* nome : {"a", "b"}) {
        EXPECT_EQ(descrizioni(nome, kNuova), std::vector<std::string>{"Posta"}) << nome;
        EXPECT_EQ(errore([&] { descrizioni(nome, kVecchia); }), "Password sbagliata.") << nome;
    }
    // The new Bunch is open, listed with the two rewritten replicas under the old label.
    ASSERT_NE(gestore.aperta(), nullptr);
    EXPECT_EQ(gestore.aperta()->id(), fatto.idNuovo);
    EXPECT_EQ(registro.voce(fatto.idNuovo)->etichetta, "Casa");
    EXPECT_EQ(registro.copieAttive(fatto.idNuovo).size(), 2u);
    // The old id leaves the list of Bunches and becomes a deletion with one replica still to do,
    // which is c.
    EXPECT_FALSE(registro.voce(id).has_value());
    ASSERT_TRUE(registro.cancellato(id).has_value());
    ASSERT_EQ(registro.cancellato(id)->restano.size(), 1u);

    // Until the stick comes back it keeps the old Bunch; then it gets the tombstone.
    test::aspetta(gestore.proseguiCancellazioni());
    EXPECT_EQ(descrizioni("c", kVecchia), std::vector<std::string>{"Posta"});
    file_["c"].irraggiungibile = false;
    // Once c is back, the next pass writes the tombstone, empties the list of replicas still to
    // do, and the tombstone names the old id under "bunch".
    test::aspetta(gestore.proseguiCancellazioni());
    EXPECT_TRUE(registro.cancellato(id)->restano.empty());
    auto letto =
        test::aspetta(LuogoFile(std::make_unique<FileCondiviso>(file_["c"]), orario).lapide(true));
    ASSERT_TRUE(letto.has_value());
    EXPECT_EQ(letto->value("bunch", ""), id);
}

// Each refusal must leave every file byte-identical, the old entry in place, no deletion recorded
// and the old Bunch still open.
TEST_F(CambioPassword, RefusalsChangeNothing) {
    struct Caso {
        const char* nome;
        std::optional<std::string> vecchia;
        std::string nuova;
        std::function<void()> prima;
        std::string atteso;
    };
    const std::vector<Caso> casi = {
        {"wrong old password", "sbagliata-ma-lunga-abbastanza", kNuova, [] {},
         "Password sbagliata."},
        {"the same password", kVecchia, kVecchia, [] {},
         "La password nuova è uguale a quella di adesso."},
        {"no old password after a password opening", std::nullopt, kNuova, [] {},
         "Serve la password."},
        {"no replica can be rewritten", kVecchia, kNuova,
         [this] {
             // The last case leaves every file refusing rewrites and nothing resets it, so it has
             // to stay last in the list.
             for (auto& [nome, f] : file_)
                 f.rifiutaRiscrittura = true;
         },
         "Nessuna replica raggiungibile: il cambio password non è stato fatto. Collega una "
         "replica e riprova."},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.nome);
        caso.prima();
        // The snapshot is taken after caso.prima, so the setup step itself is not counted as a
        // change.
        std::map<std::string, Byte> prima;
        for (auto& [nome, f] : file_)
            prima[nome] = *f.dati->contenuto();
        EXPECT_EQ(errore([&] { cambia(caso.vecchia, caso.nuova); }), caso.atteso);
        for (auto& [nome, f] : file_)
            EXPECT_EQ(*f.dati->contenuto(), prima[nome]) << nome;
        EXPECT_TRUE(registro.voce(id).has_value());
        EXPECT_FALSE(registro.cancellato(id).has_value());
        ASSERT_NE(gestore.aperta(), nullptr);
        EXPECT_EQ(gestore.aperta()->id(), id);
    }
}

// Simulates another device writing to b between the engine's read of b and its
// compare-and-replace.
TEST_F(CambioPassword, ALoginAddedElsewhereDuringTheRewriteIsCarriedOver) {
    // Just before b is replaced, another device appends a login to it (made here on a copy
    // of b, as that device would write it).
    auto copia = std::make_unique<test::FileRileggibile>();
    copia->imposta(file_["b"].dati->contenuto());
    test::FileRileggibile* altrove = copia.get();
    // The copy is opened on the fixture clock, as the engine's own places are.
    OpzioniApri sullOrario;
    sullOrario.orario = &orario;
    auto c = test::aspetta(Cassaforte::apri(std::make_shared<LuogoFile>(std::move(copia), orario),
                                            BufferSicuro::daTesto(kVecchia), "dispbbbb",
                                            std::move(sullOrario)));
    test::aspetta(c->salva(std::nullopt, login("Arrivato dopo"), Corpo{}));
    c->chiudi();
    const Byte conAggiunta = *altrove->contenuto();
    // The hook swaps b's content for the copy with the extra login; the compare-and-replace
    // therefore meets content it did not read, and the engine must still end with the login
    // carried into every replica.
    file_["b"].primaDiSostituire = [&] { file_["b"].dati->imposta(conAggiunta); };
    const Gestore::CambioPassword fatto = cambia();
    EXPECT_EQ(di(fatto, "b").esito, "sostituita") << di(fatto, "b").errore.value_or("");
    EXPECT_TRUE(file_["b"].primaDiSostituire == nullptr);
    const std::vector<std::string> attese{"Arrivato dopo", "Posta"};
    for (const char* nome : {"a", "b", "c"})
        EXPECT_EQ(descrizioni(nome, kNuova), attese) << nome;
}

// Only a can be rewritten here, because b and c throw on sostituisciSeUguale.
TEST_F(CambioPassword, AStopBeforeTheRegistryKnewLeavesARewrittenFileAlone) {
    // As after a stop between rewriting a and recording it: the old Bunch's deletion lists
    // every replica, a already holding the new Bunch.
    file_["b"].rifiutaRiscrittura = true;
    file_["c"].rifiutaRiscrittura = true;
    const Gestore::CambioPassword fatto = cambia();
    ASSERT_EQ(di(fatto, "a").esito, "sostituita");
    // Puts the new Bunch's copy a at the front of the old deletion's list, as if the stop came
    // before the registry learned that a was rewritten.
    registro.modifica([&](ValoreRegistro& v) {
        Cancellazione* c = v.cancellato(id);
        c->restano.insert(c->restano.begin(),
                          {*registro.copieAttive(fatto.idNuovo).begin(), "lapide"});
    });
    // The deletion pass must leave a, which already holds the new Bunch, alone. b and c still get
    // tombstones, since sostituisciConLapide ignores rifiutaRiscrittura.
    test::aspetta(gestore.proseguiCancellazioni());
    EXPECT_EQ(descrizioni("a", kNuova), std::vector<std::string>{"Posta"});
    for (const char* nome : {"b", "c"}) {
        auto letto = test::aspetta(
            LuogoFile(std::make_unique<FileCondiviso>(file_[nome]), orario).lapide(true));
        EXPECT_TRUE(letto.has_value()) << nome;
    }
}

// Locking the Bunch while c is being replaced leaves nothing open, but the change still completes:
// all three copies are listed under the new id and the old entry is gone.
TEST_F(CambioPassword, ABunchLockedDuringTheChangeStaysLockedAndTheNewOneIsListed) {
    file_["c"].primaDiSostituire = [this] { gestore.chiudi(); };
    const Gestore::CambioPassword fatto = cambia();
    EXPECT_EQ(gestore.aperta(), nullptr);
    EXPECT_EQ(registro.copieAttive(fatto.idNuovo).size(), 3u);
    EXPECT_FALSE(registro.voce(id).has_value());
    EXPECT_EQ(descrizioni("a", kNuova), std::vector<std::string>{"Posta"});
}

}  // namespace
}  // namespace tovrin
