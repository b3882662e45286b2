/*
 * Runs CicloRepliche, which adds, creates, converts, reattaches, removes, deletes and exports
 * replicas of a Bunch, against in-memory files and folders. Each file keeps its state in a shared
 * Stato and each folder in a shared LuogoMemoria. A place the test opens with luogo() and a place
 * the Gestore opens through its factory therefore see the same bytes, which the test reads back
 * with nomi(). Replicas go into the registry through replicaFile or replicaCartella before the
 * cycle is called. Most refusals are checked by comparing the registry value, and often the
 * target's content, before and after the call.
 */
#include "replication/sync/ciclo_repliche.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <map>
#include <set>

#include "core/bunch/cassaforte.h"
#include "core/bunch/errori.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/logins/login.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/formato_file.h"
#include "replication/places/luogo_file.h"
#include "replication/places/luogo_memoria.h"
#include "replication/replicas/identita.h"
#include "replication/replicas/prova_repliche.h"
#include "replication/replicas/sorelle.h"
#include "replication/sync/prova_gestore.h"
#include "testing/aspetta.h"
#include "testing/errore_di.h"

namespace tovrin {
namespace {

using test::erroreDi;

using Json = nlohmann::ordered_json;
using test::aspetta;
using test::nomiIn;
using test::segmento;
using test::testoTestata;

// kBunch is the id of the Bunch the fixture registers by default. kAltro is a second id, used to
// put a different Bunch in a place.
const std::string kBunch = "AAECAwQFBgcICQoLDA0ODw";
const std::string kAltro = "DwAOAQ0CDAMLBAoFCQYIBw";

// Builds the header JSON that a place holds as tovrin.json and that registro.aggiungiCopia
// receives. Passing kAltro gives another Bunch's header whose other fields are identical, so only
// the id tells the two apart.
Json testata(const std::string& id = kBunch) {
    return Json{{"formato", "tovrin/1"},
                {"id", id},
                {"etichetta", "Famiglia"},
                {"creata", "2026-01-01T00:00:00.000Z"},
                {"kdf", {{"alg", "argon2id13"}, {"ops", 1}, {"mem", 8192}, {"sale", "c2FsZQ"}}},
                {"chiave", "Y2hpYXZl"}};
}

// A file the test looks at while the places the engine opens work over it; its appends can
// be made to fail.
class FileCondiviso : public FileBackend {
  public:
    // State shared by every FileCondiviso made for one name. The fixture map and each backend the
    // engine opens hold the same shared_ptr, so a change made through one is seen by all.
    struct Stato {
        explicit Stato(std::string nome) : file(std::move(nome)) {}
        test::FileRileggibile file;
        // When set, accoda throws before touching the file, so reads keep working but every append
        // fails. Tests use this to make one replica's alignment fail.
        bool guasto = false;
    };
    explicit FileCondiviso(std::shared_ptr<Stato> s) : s_(std::move(s)) {}
    std::string tipo() const override { return "disco"; }
    std::string descrizione() const override { return s_->file.descrizione(); }
    // Reads never look at guasto, so a failing replica can still be read.
    QCoro::Task<std::optional<Byte>> leggi() override { return s_->file.leggi(); }
    bool haAccoda() const override { return true; }
    QCoro::Task<bool> accoda(std::uint64_t posizione, Byte dati,
                             std::uint64_t lunghezzaVista) override {
        // accoda is not a coroutine, so this throw reaches the caller at the call itself rather
        // than when the task is awaited.
        if (s_->guasto) throw ErroreLuogo("Scrittura non riuscita (permesso).");
        return s_->file.accoda(posizione, std::move(dati), lunghezzaVista);
    }
    QCoro::Task<void> conBlocco(std::function<QCoro::Task<void>()> lavoro) override {
        return s_->file.conBlocco(std::move(lavoro));
    }
    bool haDistruggi() const override { return true; }
    // Sets the shared content to nullopt, which nomi() and the tests then see as a missing file.
    QCoro::Task<void> distruggi() override {
        s_->file.imposta(std::nullopt);
        co_return;
    }

  private:
    std::shared_ptr<Stato> s_;
};

// A folder place that forwards every call to a shared LuogoMemoria. Each instance the engine opens
// therefore works on the blocks kept in cartelle_. It reports the same type as FileCondiviso.
class CartellaCondivisa : public Luogo {
  public:
    explicit CartellaCondivisa(std::shared_ptr<LuogoMemoria> m) : m_(std::move(m)) {}
    std::string tipo() const override { return "disco"; }
    std::string descrizione() const override { return m_->descrizione(); }
    QCoro::Task<std::vector<std::string>> elenca(std::string sotto) override {
        return m_->elenca(std::move(sotto));
    }
    QCoro::Task<std::optional<Byte>> leggi(std::string percorso) override {
        return m_->leggi(std::move(percorso));
    }
    QCoro::Task<bool> scriviSeNonEsiste(std::string percorso, Byte dati) override {
        return m_->scriviSeNonEsiste(std::move(percorso), std::move(dati));
    }
    void impostaControlloTestata(ControlloTestata controllo) override {
        m_->impostaControlloTestata(std::move(controllo));
    }

  private:
    std::shared_ptr<LuogoMemoria> m_;
};

// Fixture holding the shared files and folders by name, a Gestore whose factory opens them, and
// the CicloRepliche under test. Members are built in declaration order, so file_, cartelle_ and
// aperture exist before the factory lambda can run, and gestore is built before ciclo receives it.
class Ciclo : public test::ConRegistro {
  protected:
    // A file at that name: missing until given a content.
    FileCondiviso::Stato& file(const std::string& nome, std::optional<Byte> contenuto = {}) {
        // operator[] creates or replaces the entry with a fresh Stato. Calling file() again on a
        // name resets its content and guasto for later openings, while backends already open keep
        // the old Stato.
        auto& s = file_[nome];
        s = std::make_shared<FileCondiviso::Stato>(nome);
        s->file.imposta(std::move(contenuto));
        return *s;
    }
    // Builds a file image: the header as tovrin.json if t is given, then an identity block as
    // copia.json if identita is given, then the blocks in order. With no t the file lacks
    // tovrin.json, like a place that holds no Bunch.
    Byte contenuto(std::optional<Json> t, const std::vector<BloccoNominato>& blocchi,
                   std::optional<std::string> identita = {}) {
        const Byte intestazione = t ? testoTestata(*t) : Byte{};
        // The identity block is always tied to kBunch, whatever id the header t carries.
        const Byte copia =
            identita ? bloccoIdentita(kBunch, *identita, "2026-01-01T00:00:00.000Z") : Byte{};
        std::vector<BloccoDaScrivere> tutti;
        if (t) tutti.push_back({"tovrin.json", intestazione});
        if (identita) tutti.push_back({"copia.json", copia});
        for (const auto& b : blocchi)
            tutti.push_back({b.nome, b.dati});
        return scriviFile(tutti);
    }
    // Writes the header, if any, and the blocks through scriviSeNonEsiste. It then stores the
    // folder under its name, replacing any earlier folder with that name.
    std::shared_ptr<LuogoMemoria> cartella(const std::string& nome, std::optional<Json> t,
                                           const std::vector<BloccoNominato>& blocchi) {
        auto m = std::make_shared<LuogoMemoria>(nome);
        if (t) aspetta(m->scriviSeNonEsiste("tovrin.json", testoTestata(*t)));
        for (const auto& b : blocchi)
            aspetta(m->scriviSeNonEsiste(b.nome, b.dati));
        cartelle_[nome] = m;
        return m;
    }
    // The name fills both the reference and the next field, so the factory and idDi can find the
    // place by rif. The "file" field marks a file replica; rifCartella leaves that field empty.
    static RiferimentoLuogo rifFile(const std::string& nome) {
        return {"disco", nome, nome, "file", std::nullopt};
    }
    static RiferimentoLuogo rifCartella(const std::string& nome) {
        return {"disco", nome, nome, std::nullopt, std::nullopt};
    }
    // The place as the caller opens it before handing it over.
    std::shared_ptr<Luogo> luogo(const std::string& nome) {
        if (cartelle_.contains(nome)) return std::make_shared<CartellaCondivisa>(cartelle_[nome]);
        return std::make_shared<LuogoFile>(std::make_unique<FileCondiviso>(file_.at(nome)), orario);
    }
    // Registered replicas of kBunch.
    std::string replicaFile(const std::string& nome, const std::vector<BloccoNominato>& blocchi,
                            std::optional<std::string> identita = {}) {
        file(nome, contenuto(testata(), blocchi, std::move(identita)));
        return registro.aggiungiCopia(testata(), rifFile(nome)).copia.id;
    }
    std::string replicaCartella(const std::string& nome,
                                const std::vector<BloccoNominato>& blocchi) {
        cartella(nome, testata(), blocchi);
        return registro.aggiungiCopia(testata(), rifCartella(nome)).copia.id;
    }
    // Block names currently stored: every path for a folder, or the names nomiIn reads from a
    // file's bytes. A missing file gives an empty set.
    std::set<std::string> nomi(const std::string& nome) {
        std::set<std::string> r;
        if (cartelle_.contains(nome)) {
            for (const auto& [percorso, dati] : cartelle_[nome]->blocchi())
                r.insert(percorso);
            return r;
        }
        const auto& c = file_.at(nome)->file.contenuto();
        return c ? nomiIn(*c) : r;
    }
    // Fixed names plus each block's name. For example, attesi({"tovrin.json", "copia.json"}, {s1,
    // s2}) gives four names.
    std::set<std::string> attesi(std::set<std::string> fissi,
                                 const std::vector<BloccoNominato>& blocchi) {
        for (const auto& b : blocchi)
            fissi.insert(b.nome);
        return fissi;
    }
    // The outcome for one record in an alignment result. It throws with the id when there is none,
    // so the test fails with that id instead of reading a missing element.
    static const EsitoCopia& di(const EsitoAllineamento& e, const std::string& id) {
        for (const auto& c : e.copie) {
            if (c.id == id) return c;
        }
        throw std::runtime_error("no outcome for " + id);
    }
    // Id of kBunch's record whose rif is the given name, or an empty string when no record refers
    // to it. Tests use the empty result to show a record was taken away.
    std::string idDi(const std::string& rif) {
        const auto voce = registro.voce(kBunch);
        for (const auto& c : voce->copie) {
            if (c.rif == rif) return c.id;
        }
        return {};
    }

    void SetUp() override {
        // Each record's mark as it was when the engine first announced it.
        gestore.suCambio([this] {
            if (const auto voce = registro.voce(kBunch)) {
                for (const auto& c : voce->copie)
                    daCreare.try_emplace(c.id, c.daCreare);
            }
        });
    }
    // Stops the Gestore before the fixture's members are destroyed.
    void TearDown() override { ferma(gestore); }

    std::map<std::string, std::shared_ptr<FileCondiviso::Stato>> file_;
    std::map<std::string, std::shared_ptr<LuogoMemoria>> cartelle_;
    // Counts calls to the factory, so a test can see when the Gestore opens a place anew.
    int aperture = 0;
    // The factory looks up the record's rif among files first, then folders. An unknown rif throws
    // ErroreLuogo, which is how erasing an entry from file_ makes a replica unreachable.
    Gestore gestore{registro,
                    [this](const CopiaRegistro& c) -> std::unique_ptr<Luogo> {
                        ++aperture;
                        if (file_.contains(c.rif))
                            return std::make_unique<LuogoFile>(
                                std::make_unique<FileCondiviso>(file_[c.rif]), orario);
                        if (cartelle_.contains(c.rif))
                            return std::make_unique<CartellaCondivisa>(cartelle_[c.rif]);
                        throw ErroreLuogo("Cartella non trovata: " + c.rif);
                    },
                    orario, casuali};
    CicloRepliche ciclo{gestore, registro};
    std::map<std::string, bool> daCreare;
};

// Adding an existing place: a place with no header is refused; the first place of an unknown Bunch
// is only listed; a second place of the same Bunch is aligned at once.
TEST_F(Ciclo, AddingAnExistingReplica) {
    int cambi = 0;
    gestore.suCambio([&] { ++cambi; });

    // Created with no content, so the file is missing.
    file("vuoto.tovrin");
    auto prima = registro.valore();
    EXPECT_EQ(erroreDi([&] {
                  aspetta(ciclo.aggiungiEsistente(luogo("vuoto.tovrin"), rifFile("vuoto.tovrin")));
              }),
              "ErroreCassaforte: In questo luogo non c'è un Bunch tovrin (manca tovrin.json).");
    // The refusal leaves the registry as it was and announces no change.
    EXPECT_EQ(registro.valore(), prima);
    EXPECT_EQ(cambi, 0);

    // New to this device: listed, to be opened with its password; nothing aligned.
    const auto s1 = segmento(1), s2 = segmento(2);
    file("a.tovrin", contenuto(testata(), {s1}));
    const auto nuova = aspetta(ciclo.aggiungiEsistente(luogo("a.tovrin"), rifFile("a.tovrin")));
    EXPECT_FALSE(nuova.sorella);
    EXPECT_EQ(nuova.voce.id, kBunch);
    EXPECT_EQ(nuova.voce.copie.size(), 1u);
    // No sync runs for a Bunch this device did not know yet.
    EXPECT_FALSE(gestore.sincronizzazione());
    EXPECT_GT(cambi, 0);

    // Known here: aligned at once.
    file("b.tovrin", contenuto(testata(), {s2}));
    const auto sorella = aspetta(ciclo.aggiungiEsistente(luogo("b.tovrin"), rifFile("b.tovrin")));
    EXPECT_TRUE(sorella.sorella);
    EXPECT_EQ(sorella.voce.copie.size(), 2u);
    ASSERT_TRUE(gestore.sincronizzazione());
    // After the alignment each file holds both blocks, including the one only the other had.
    for (const auto* nome : {"a.tovrin", "b.tovrin"}) {
        EXPECT_TRUE(nomi(nome).contains(s1.nome)) << nome;
        EXPECT_TRUE(nomi(nome).contains(s2.nome)) << nome;
    }

    // The same place again gives the same record.
    aspetta(ciclo.aggiungiEsistente(luogo("b.tovrin"), rifFile("b.tovrin")));
    // The record count stays at two, so re-adding the same reference creates no duplicate.
    EXPECT_EQ(registro.voce(kBunch)->copie.size(), 2u);
}

// Once deletion of the Bunch has begun here, adding another place holding it is refused with the
// registry's message and the registry unchanged.
TEST_F(Ciclo, AddingAReplicaOfABunchDeletedHereIsRefusedWithTheRegistrysWords) {
    replicaFile("a.tovrin", {segmento(1)});
    // The callback answers "distruggi" for every record.
    registro.iniziaCancellazione(kBunch, std::nullopt,
                                 [](const CopiaRegistro&) { return "distruggi"; });
    file("b.tovrin", contenuto(testata(), {segmento(1)}));
    const auto prima = registro.valore();
    EXPECT_EQ(
        erroreDi([&] { aspetta(ciclo.aggiungiEsistente(luogo("b.tovrin"), rifFile("b.tovrin"))); }),
        "Error: Il Bunch «Famiglia» è stato cancellato da questo dispositivo: non lo "
        "riaggiungo. Se vuoi davvero recuperarlo, usa «Permetti di riaggiungerlo…» fra i "
        "Bunch cancellati.");
    EXPECT_EQ(registro.valore(), prima);
}

// A sister created in a missing file gets the header, the identity block and every block of the
// existing replica.
TEST_F(Ciclo, ASisterInAnEmptyPlaceGetsTheHeaderAndEveryBlock) {
    const auto s = std::vector{segmento(1), segmento(2)};
    replicaFile("a.tovrin", s);
    file("n.tovrin");

    const auto esito = aspetta(ciclo.creaSorella(kBunch, luogo("n.tovrin"), rifFile("n.tovrin")));

    const std::string nuova = idDi("n.tovrin");
    // The record was announced with daCreare set, since its place held nothing yet.
    EXPECT_TRUE(daCreare.at(nuova));
    EXPECT_EQ(di(esito, nuova).stato, StatoCopia::allineata);
    EXPECT_TRUE(di(esito, nuova).testataCreata);
    // Two received, one for each block in s.
    EXPECT_EQ(di(esito, nuova).ricevuti, 2u);
    EXPECT_EQ(nomi("n.tovrin"), attesi({"tovrin.json", "copia.json"}, s));

    // Listed already, detached, its file gone: asked for again, it is made anew and attached.
    registro.dissocia(kBunch, nuova);
    // Empties the shared file, as if it had been deleted outside the program.
    file_.at("n.tovrin")->file.imposta(std::nullopt);
    const auto ancora = aspetta(ciclo.creaSorella(kBunch, luogo("n.tovrin"), rifFile("n.tovrin")));
    // The existing record is reused under the same id rather than a new one being added.
    EXPECT_EQ(idDi("n.tovrin"), nuova);
    EXPECT_EQ(di(ancora, nuova).stato, StatoCopia::allineata);
    EXPECT_TRUE(di(ancora, nuova).testataCreata);
    EXPECT_FALSE(registro.copia(kBunch, nuova)->dissociata);
}

// A folder that already holds the header and s1 receives only s2. Its record is announced with
// daCreare false and no header is written, so ricevuti is 1.
TEST_F(Ciclo, ASisterWhereThisBunchAlreadyIsOnlyReceivesWhatItLacks) {
    const auto s1 = segmento(1), s2 = segmento(2);
    replicaFile("a.tovrin", {s1, s2});
    cartella("c", testata(), {s1});

    const auto esito = aspetta(ciclo.creaSorella(kBunch, luogo("c"), rifCartella("c")));

    const std::string nuova = idDi("c");
    EXPECT_FALSE(daCreare.at(nuova));
    EXPECT_EQ(di(esito, nuova).stato, StatoCopia::allineata);
    EXPECT_FALSE(di(esito, nuova).testataCreata);
    EXPECT_EQ(di(esito, nuova).ricevuti, 1u);
}

// Two refusals that must happen before any write. Each case starts from a cleared registry and a
// fresh a.tovrin, then checks that n.tovrin and the registry match their earlier values.
TEST_F(Ciclo, ASisterIsRefusedBeforeAnythingIsWritten) {
    struct Caso {
        const char* nome;
        bool raggiungibile;  // the Bunch's only replica opens
        std::optional<Json> presente;
        std::string errore;
    };
    for (const Caso& caso : {
             Caso{"another Bunch there", true, testata(kAltro),
                  "ErroreCassaforte: In questo luogo c'è già un altro Bunch."},
             Caso{"nothing to copy from", false, std::nullopt,
                  "ErroreCassaforte: Nessuna replica raggiungibile da cui copiare."},
         }) {
        SCOPED_TRACE(caso.nome);
        // Drops records left by the previous case, so each case registers a.tovrin afresh.
        registro.modifica([](ValoreRegistro& v) { v.cassaforti.clear(); });
        replicaFile("a.tovrin", {segmento(1)});
        // Without the map entry the factory throws, so the only replica cannot be opened as a
        // source.
        if (!caso.raggiungibile) file_.erase("a.tovrin");
        // The foreign-Bunch case fills n.tovrin with kAltro's header and a block; the other case
        // leaves it missing.
        file("n.tovrin",
             caso.presente ? std::optional(contenuto(caso.presente, {segmento(2)})) : std::nullopt);
        const auto primaFile = file_["n.tovrin"]->file.contenuto();
        const auto prima = registro.valore();

        EXPECT_EQ(erroreDi([&] {
                      aspetta(ciclo.creaSorella(kBunch, luogo("n.tovrin"), rifFile("n.tovrin")));
                  }),
                  caso.errore);
        EXPECT_EQ(file_["n.tovrin"]->file.contenuto(), primaFile);
        EXPECT_EQ(registro.valore(), prima);
    }
}

// The place handed in is a separate, empty LuogoMemoria, so the first look sees room. The file
// under the same name, which the Gestore's factory opens, already holds kAltro's Bunch. The
// refusal must leave that file's bytes alone and drop the record it added.
TEST_F(Ciclo, ASisterThatLostTheRaceToAnotherBunchIsReported) {
    replicaFile("a.tovrin", {segmento(1)});
    // The place was empty when looked at; another device's Bunch got there before the header.
    file("n.tovrin", contenuto(testata(kAltro), {segmento(2)}));
    const auto suo = file_["n.tovrin"]->file.contenuto();
    const auto prima = registro.valore();

    EXPECT_EQ(erroreDi([&] {
                  aspetta(ciclo.creaSorella(kBunch, std::make_shared<LuogoMemoria>("n.tovrin"),
                                            rifFile("n.tovrin")));
              }),
              "ErroreCassaforte: In questo luogo c'è già un altro Bunch.");
    EXPECT_EQ(file_["n.tovrin"]->file.contenuto(), suo);
    EXPECT_EQ(idDi("n.tovrin"), "");  // the record made for it went again
    // The number of records is back to what it was before the call.
    EXPECT_EQ(registro.voce(kBunch)->copie.size(), prima.cassaforti.front().copie.size());
}

// Converting is refused for an unknown id, for a record that is already a file, and for a target
// reference that is not a file. In each case the registry is unchanged and n.tovrin stays missing.
TEST_F(Ciclo, ConvertingRefusesWhatIsNotAFolderReplicaBecomingAFile) {
    const std::string inFile = replicaFile("a.tovrin", {segmento(1)});
    const std::string inCartella = replicaCartella("c", {segmento(1)});
    file("n.tovrin");
    struct Caso {
        std::string copia;
        RiferimentoLuogo rif;
        std::string errore;
    };
    for (const Caso& caso : {
             Caso{"zzzzzzzz", rifFile("n.tovrin"), "Replica non trovata."},
             Caso{inFile, rifFile("n.tovrin"), "Questa replica è già un file."},
             Caso{inCartella, rifCartella("n.tovrin"), "Il luogo scelto non è un file."},
         }) {
        SCOPED_TRACE(caso.errore);
        const auto prima = registro.valore();
        EXPECT_EQ(
            erroreDi([&] {
                aspetta(ciclo.convertiInFile(kBunch, caso.copia, luogo("n.tovrin"), caso.rif));
            }),
            "ErroreCassaforte: " + caso.errore);
        EXPECT_EQ(registro.valore(), prima);
        EXPECT_FALSE(file_["n.tovrin"]->file.contenuto());
    }
}

// Runs once with the new file aligning and once with its appends failing. The folder record is
// detached only in the first run, and the folder's blocks stay in place in both.
TEST_F(Ciclo, ConvertingDetachesTheFolderOnlyWhenTheFileIsInLine) {
    const auto s = std::vector{segmento(1), segmento(2)};
    for (const bool fileGuasto : {false, true}) {
        SCOPED_TRACE(fileGuasto ? "the new file fails" : "the new file aligns");
        registro.modifica([](ValoreRegistro& v) { v.cassaforti.clear(); });
        const std::string vecchia = replicaCartella("c", s);
        // guasto is set on the Stato that file() has just created, so it applies to every backend
        // opened for c.tovrin.
        file("c.tovrin").guasto = fileGuasto;

        const auto conversione =
            aspetta(ciclo.convertiInFile(kBunch, vecchia, luogo("c.tovrin"), rifFile("c.tovrin")));

        const std::string nuova = idDi("c.tovrin");
        const auto cartella = *registro.copia(kBunch, vecchia);
        EXPECT_EQ(conversione.dissociata, !fileGuasto);
        EXPECT_EQ(cartella.dissociata, !fileGuasto);
        if (fileGuasto) {
            EXPECT_EQ(di(conversione.esito, nuova).stato, StatoCopia::irraggiungibile);
            // On failure the folder stays the preferred replica.
            EXPECT_EQ(registro.voce(kBunch)->copiaPreferita, vecchia);
        } else {
            EXPECT_EQ(di(conversione.esito, nuova).stato, StatoCopia::allineata);
            EXPECT_EQ(nomi("c.tovrin"), attesi({"tovrin.json", "copia.json"}, s));
            // On success only the new file remains attached.
            EXPECT_EQ(registro.copieAttive(kBunch).size(), 1u);
        }
        // The folder's files stay where they are.
        EXPECT_EQ(nomi("c"), attesi({"tovrin.json", "copia.json"}, s));
    }
}

// Reattaching b aligns it with a, so b gains s1 and is attached again. Later, with no replica
// reachable, reattaching returns nothing and leaves the record waiting.
TEST_F(Ciclo, ReattachingAlignsAndAFailedAlignmentLeavesItWaiting) {
    const auto s1 = segmento(1), s2 = segmento(2);
    replicaFile("a.tovrin", {s1});
    const std::string b = replicaFile("b.tovrin", {s2});
    registro.dissocia(kBunch, b);

    const auto esito = aspetta(ciclo.riassocia(kBunch, b));
    ASSERT_TRUE(esito);
    EXPECT_EQ(di(*esito, b).stato, StatoCopia::allineata);
    EXPECT_TRUE(nomi("b.tovrin").contains(s1.nome));
    EXPECT_FALSE(registro.copia(kBunch, b)->dissociata);

    // With no replica to read the header from, the alignment fails: the replica just waits.
    registro.modifica([](ValoreRegistro& v) { v.cassaforti.clear(); });
    // sola is the Bunch's only replica, so once its file entry is erased nothing can supply the
    // header.
    const std::string sola = replicaFile("sola.tovrin", {s1});
    registro.dissocia(kBunch, sola);
    file_.erase("sola.tovrin");
    // Drops the Gestore's place for sola, so the next use must go through the factory, which now
    // throws.
    gestore.dimenticaLuogo(kBunch, sola);
    EXPECT_FALSE(aspetta(ciclo.riassocia(kBunch, sola)));
    EXPECT_TRUE(registro.copia(kBunch, sola)->inAttesa());

    // An unknown record id is refused.
    EXPECT_EQ(erroreDi([&] { aspetta(ciclo.riassocia(kBunch, "zzzzzzzz")); }),
              "ErroreCassaforte: Replica non trovata.");
}

// Removing takes the record off the list but keeps the file's bytes. Removing the last record
// removes the whole Bunch entry, and a second removal finds nothing.
TEST_F(Ciclo, RemovingForgetsTheRecordAndItsPlaceButNotItsFiles) {
    const std::string a = replicaFile("a.tovrin", {segmento(1)});
    const std::string b = replicaFile("b.tovrin", {segmento(1)});
    // Aligns first, so both replicas have been opened and b's content is settled before it is
    // saved.
    aspetta(gestore.riallinea(kBunch));
    const auto fileB = file_["b.tovrin"]->file.contenuto();

    ciclo.rimuovi(kBunch, b);
    EXPECT_FALSE(registro.copia(kBunch, b));
    EXPECT_EQ(file_["b.tovrin"]->file.contenuto(), fileB);
    // Its place is opened afresh if the record comes back.
    const int primeAperture = aperture;
    CopiaRegistro ritorno;
    // Fills the RiferimentoLuogo part of the record with b's reference, then gives it b's id.
    static_cast<RiferimentoLuogo&>(ritorno) = rifFile("b.tovrin");
    ritorno.id = b;
    gestore.luogoDi(kBunch, ritorno);
    // The factory ran once more, so the Gestore kept no place for the removed record.
    EXPECT_EQ(aperture, primeAperture + 1);

    ciclo.rimuovi(kBunch, a);
    EXPECT_FALSE(registro.voce(kBunch));  // its last replica: the Bunch goes too
    EXPECT_EQ(erroreDi([&] { ciclo.rimuovi(kBunch, a); }),
              "ErroreCassaforte: Replica non trovata.");
}

// The keys name live replicas ("c:") and sightings ("v:identity@device"). For X: dev11111 saw only
// X; dev22222 also saw Y, so it is left out; dev33333 also saw Z, but Z is marked dead, so it
// counts. questo1 is the device asking, so it is left out, giving two names. For Y, only dev44444
// saw nothing else, and since it has no name its identifier is returned. An empty identity gives
// no names.
TEST(DispositiviSoloSu, NamesTheDevicesThatSawOnlyThatLiveReplica) {
    const Json sorelle = Json::parse(R"({
      "c:X": {"t": "2026-01-01T00:00:00.000Z"},
      "c:Y": {"t": "2026-01-01T00:00:00.000Z"},
      "c:Z": {"t": "2026-01-01T00:00:00.000Z", "morta": "2026-01-05T00:00:00.000Z"},
      "v:X@dev11111": {"t": "2026-01-02T00:00:00.000Z", "nomeDispositivo": "Portatile"},
      "v:X@dev22222": {"t": "2026-01-02T00:00:00.000Z", "nomeDispositivo": "Ufficio"},
      "v:Y@dev22222": {"t": "2026-01-03T00:00:00.000Z", "nomeDispositivo": "Ufficio"},
      "v:X@dev33333": {"t": "2026-01-02T00:00:00.000Z", "nomeDispositivo": "Vecchio"},
      "v:Z@dev33333": {"t": "2026-01-04T00:00:00.000Z", "nomeDispositivo": "Vecchio"},
      "v:X@questo1": {"t": "2026-01-02T00:00:00.000Z", "nomeDispositivo": "Questo"},
      "v:Y@dev44444": {"t": "2026-01-02T00:00:00.000Z"}
    })");
    struct Caso {
        std::string identita;
        std::vector<std::string> nomi;
    };
    for (const Caso& caso : {
             // Seen only there (a dead replica does not count); not a device that saw
             // another one too, nor this device.
             Caso{"X", {"Portatile", "Vecchio"}},
             // A sight without a name shows the device identifier.
             Caso{"Y", {"dev44444"}},
             Caso{"", {}},
         }) {
        SCOPED_TRACE(caso.identita);
        EXPECT_EQ(dispositiviSoloSu(sorelle, caso.identita, "questo1"), caso.nomi);
    }
}

// A file replica that carries an identity block exports a transfer file with the header and blocks
// but without copia.json.
TEST_F(Ciclo, TheTransferFileOfAContainerLeavesItsIdentityOut) {
    const auto s = std::vector{segmento(1), segmento(2)};
    replicaFile("a.tovrin", s, "IDENTITA1");
    ASSERT_TRUE(nomi("a.tovrin").contains("copia.json"));

    const Byte trasferimento = aspetta(ciclo.fileDiTrasferimento(kBunch));

    EXPECT_EQ(nomiIn(trasferimento), attesi({"tovrin.json"}, s));
}

// Two unusable records are listed before a.tovrin: one whose file is missing, and one whose file
// holds kAltro's Bunch. The transfer file holds exactly a.tovrin's header and block.
TEST_F(Ciclo, TheTransferFileComesFromAReplicaThatHoldsTheBunch) {
    // Listed first: a file gone with its stick, then one that now holds another Bunch.
    file("via.tovrin");
    registro.aggiungiCopia(testata(), rifFile("via.tovrin"));
    file("altro.tovrin", contenuto(testata(kAltro), {segmento(9)}));
    registro.aggiungiCopia(testata(), rifFile("altro.tovrin"));
    const auto s = std::vector{segmento(1)};
    replicaFile("a.tovrin", s);

    EXPECT_EQ(nomiIn(aspetta(ciclo.fileDiTrasferimento(kBunch))), attesi({"tovrin.json"}, s));
}

// A Bunch created through Cassaforte::crea, with one saved login, in a folder that also holds a
// file that is not a block. The transfer file leaves that file out and, written into a new file,
// opens with the same password under another device name.
TEST_F(Ciclo, TheTransferFileOfAFolderReplicaIsAContainerThatOpens) {
    // A real Bunch with one login, in a folder replica that also holds a stray file.
    auto m = cartella("c", std::nullopt, {});
    const BufferSicuro password = BufferSicuro::daTesto("Tr3no-Viola-Lampada!");
    {
        // The Cassaforte is destroyed at the end of this block, before the folder is read and
        // registered.
        auto c = aspetta(
            Cassaforte::crea(m, password, {"Casa", "dispaaaa", ParametriKdf{1, 8192}, &orario}));
        Testata t = nuovaTestata("2026-01-01T00:00:00.000Z");
        t.attributo("descrizione").v = "Banca";
        t.codice = "banca";
        aspetta(c->salva(std::nullopt, std::move(t), Corpo{}));
    }
    aspetta(m->scriviSeNonEsiste("seg/nota.txt", testoInByte("non è un blocco")));
    // The header is read back from the folder, so the record uses the created Bunch's own id, not
    // kBunch.
    const Json t = Json::parse(byteInTesto(*aspetta(m->leggi("tovrin.json"))));
    registro.aggiungiCopia(t, rifCartella("c"));

    const Byte trasferimento = aspetta(ciclo.fileDiTrasferimento(t["id"].get<std::string>()));

    const auto letti = nomiIn(trasferimento);
    EXPECT_TRUE(letti.contains("tovrin.json"));
    EXPECT_FALSE(letti.contains("seg/nota.txt"));
    auto f = std::make_unique<test::FileRileggibile>("trasferimento.tovrin");
    f->imposta(trasferimento);
    auto aperta = aspetta(
        Cassaforte::apri(std::make_shared<LuogoFile>(std::move(f), orario), password, "dispbbbb"));
    // The opened copy lists exactly the one login saved above.
    ASSERT_EQ(aperta->elenco().size(), 1u);
}

// No transfer file when the only record's file is absent from file_, which makes the factory
// throw. Nor when a folder holds blocks but no tovrin.json, which gives a place error instead.
TEST_F(Ciclo, NoTransferFileWithoutAReplicaHoldingTheBunch) {
    // No replica opens.
    registro.aggiungiCopia(testata(), rifFile("via.tovrin"));
    EXPECT_EQ(erroreDi([&] { aspetta(ciclo.fileDiTrasferimento(kBunch)); }),
              "ErroreCassaforte: Nessuna replica raggiungibile da cui creare il file.");

    // A folder that lost its header.
    registro.modifica([](ValoreRegistro& v) { v.cassaforti.clear(); });
    cartella("c", std::nullopt, {segmento(1)});
    registro.aggiungiCopia(testata(), rifCartella("c"));
    EXPECT_EQ(erroreDi([&] { aspetta(ciclo.fileDiTrasferimento(kBunch)); }),
              "ErroreLuogo: In questa replica non c'è un Bunch.");
}

// With the Bunch open from its folder replica: that replica cannot be removed; a failed conversion
// leaves it attached and in use; the devices seen only on it come from the open Bunch's list; and
// the transfer file is taken from the replica in use.
TEST_F(Ciclo, TheReplicaInUseOfTheOpenBunch) {
    // A real Bunch in a folder replica, with a sister file filled from it, open from the folder.
    auto m = cartella("c", std::nullopt, {});
    const BufferSicuro password = BufferSicuro::daTesto("Tr3no-Viola-Lampada!");
    aspetta(Cassaforte::crea(m, password, {"Casa", "dispaaaa", ParametriKdf{1, 8192}, &orario}));
    const Json t = Json::parse(byteInTesto(*aspetta(m->leggi("tovrin.json"))));
    const std::string id = t["id"].get<std::string>();
    const std::string cartellaInUso = registro.aggiungiCopia(t, rifCartella("c")).copia.id;
    file("a.tovrin");
    aspetta(ciclo.creaSorella(id, luogo("a.tovrin"), rifFile("a.tovrin")));
    // Gets the id of the record for a.tovrin, which is needed to open from it later.
    const std::string sorella = registro.aggiungiCopia(t, rifFile("a.tovrin")).copia.id;
    OpzioniApertura opzioni;
    // Answers every confirmation with true.
    opzioni.confermaFondatore = [](std::string) -> QCoro::Task<bool> { co_return true; };
    aspetta(gestore.apri(id, BufferSicuro::daTesto("Tr3no-Viola-Lampada!"), cartellaInUso,
                         std::move(opzioni)));
    ASSERT_EQ(gestore.copiaAttuale()->id, cartellaInUso);

    // It cannot be taken off the list.
    auto prima = registro.valore();
    // Removal is refused, and the registry value stays the same.
    EXPECT_EQ(erroreDi([&] { ciclo.rimuovi(id, cartellaInUso); }),
              "ErroreCassaforte: Non puoi togliere dall'elenco la replica in uso: chiudi prima il "
              "Bunch.");
    EXPECT_EQ(registro.valore(), prima);

    // Converting it into a file that fails to align leaves it attached and in use.
    file("nuovo.tovrin").guasto = true;
    const auto conversione = aspetta(
        ciclo.convertiInFile(id, cartellaInUso, luogo("nuovo.tovrin"), rifFile("nuovo.tovrin")));
    EXPECT_FALSE(conversione.dissociata);
    EXPECT_FALSE(registro.copia(id, cartellaInUso)->dissociata);
    EXPECT_EQ(gestore.copiaAttuale()->id, cartellaInUso);

    // The devices that saw only this replica, from the open Bunch's list.
    const std::string identita = *registro.copia(id, cartellaInUso)->idGlobale;
    const std::string altra = *registro.copia(id, sorella)->idGlobale;
    // dev22222 has also seen the sister's identity, so only the device named Portatile saw this
    // replica alone.
    aspetta(gestore.scriviMappa(
        "sorelle", Json{{"v:" + identita + "@dev11111",
                         {{"t", "2026-01-02T00:00:00.000Z"}, {"nomeDispositivo", "Portatile"}}},
                        {"v:" + identita + "@dev22222",
                         {{"t", "2026-01-02T00:00:00.000Z"}, {"nomeDispositivo", "Ufficio"}}},
                        {"v:" + altra + "@dev22222",
                         {{"t", "2026-01-02T00:00:00.000Z"}, {"nomeDispositivo", "Ufficio"}}}}));
    EXPECT_EQ(ciclo.dispositiviSoloSu(identita), std::vector<std::string>{"Portatile"});

    // The transfer file comes from the replica in use even when it is not the first: a block
    // only the file holds shows where it came from.
    gestore.chiudi();
    const auto soloNelFile = segmento(7);
    // Written through a fresh place over the shared file while the Bunch is closed, so only
    // a.tovrin holds this block.
    aspetta(luogo("a.tovrin")->scriviSeNonEsiste(soloNelFile.nome, soloNelFile.dati));
    OpzioniApertura ancora;
    ancora.confermaFondatore = [](std::string) -> QCoro::Task<bool> { co_return true; };
    // The folder is detached so that opening uses the file; it is then reattached and made
    // preferred, and becomes the first active record.
    registro.dissocia(id, cartellaInUso);  // the file opens first, then the folder comes back
    aspetta(gestore.apri(id, BufferSicuro::daTesto("Tr3no-Viola-Lampada!"), sorella,
                         std::move(ancora)));
    registro.riassocia(id, cartellaInUso);
    registro.impostaPreferita(id, cartellaInUso);
    ASSERT_EQ(gestore.copiaAttuale()->id, sorella);
    ASSERT_EQ(registro.copieAttive(id).front().id, cartellaInUso);
    // The block held only by a.tovrin appears in the output, so the replica in use was chosen over
    // the first active one.
    EXPECT_TRUE(nomiIn(aspetta(ciclo.fileDiTrasferimento(id))).contains(soloNelFile.nome));
}

// Deleting a replica requires the Bunch to be open and refuses several cases, each leaving the
// registry unchanged. It then needs both the target and another replica to be aligned, destroys
// the target file, removes its record and marks it dead in the Bunch's sister list.
TEST_F(Ciclo, DeletingAReplicaOnlyWhenItAndAnotherAreInLineAndNoDeviceNeedsItAlone) {
    // A real Bunch in a folder replica, two sister files filled from it, open from the first.
    auto m = cartella("c", std::nullopt, {});
    const std::string password = "Tr3no-Viola-Lampada!";
    aspetta(Cassaforte::crea(m, BufferSicuro::daTesto(password),
                             {"Casa", "dispaaaa", ParametriKdf{1, 8192}, &orario}));
    const Json t = Json::parse(byteInTesto(*aspetta(m->leggi("tovrin.json"))));
    const std::string id = t["id"].get<std::string>();
    const std::string cartellaId = registro.aggiungiCopia(t, rifCartella("c")).copia.id;
    file("a.tovrin");
    file("b.tovrin");
    aspetta(ciclo.creaSorella(id, luogo("a.tovrin"), rifFile("a.tovrin")));
    aspetta(ciclo.creaSorella(id, luogo("b.tovrin"), rifFile("b.tovrin")));
    // Like idDi, but for this Bunch's id rather than kBunch.
    const auto idIn = [&](const std::string& rif) {
        const auto voce = registro.voce(id);
        for (const auto& c : voce->copie) {
            if (c.rif == rif) return c.id;
        }
        return std::string();
    };
    const std::string a = idIn("a.tovrin");
    const std::string b = idIn("b.tovrin");

    // Returns the error text raised by the deletion attempt.
    const auto rifiuto = [&](const std::string& copia) {
        return erroreDi([&] { aspetta(ciclo.cancellaReplica(id, copia)); });
    };
    // Refused while the Bunch is closed.
    EXPECT_EQ(rifiuto(b), "ErroreCassaforte: Apri il Bunch per cancellare una sua replica.");
    OpzioniApertura opzioni;
    opzioni.confermaFondatore = [](std::string) -> QCoro::Task<bool> { co_return true; };
    aspetta(gestore.apri(id, BufferSicuro::daTesto(password), a, std::move(opzioni)));
    ASSERT_EQ(gestore.copiaAttuale()->id, a);
    const std::string identitaA = *registro.copia(id, a)->idGlobale;
    const std::string identitaB = *registro.copia(id, b)->idGlobale;

    // Another device has seen only b.
    aspetta(gestore.scriviMappa(
        "sorelle", Json{{"v:" + identitaB + "@dev11111",
                         {{"t", "2026-01-02T00:00:00.000Z"}, {"nomeDispositivo", "Portatile"}}}}));
    const struct {
        std::string copia;
        std::string errore;
    } rifiuti[] = {
        {"nessuna", "Replica non trovata."},
        {a,
         "È la replica in uso: scegli «Apri da questa per prima» su un'altra, riapri il Bunch "
         "e riprova."},
        {cartellaId,
         "È una replica-cartella del formato vecchio: convertila prima in file, oppure "
         "cancellala tu."},
        {b,
         "«Portatile» usa soltanto questa replica: collegalo prima a un'altra, altrimenti "
         "resta senza dati."},
    };
    // Each refusal is checked against the registry value taken just before it.
    for (const auto& r : rifiuti) {
        const auto prima = registro.valore();
        EXPECT_EQ(rifiuto(r.copia), "ErroreCassaforte: " + r.errore);
        EXPECT_EQ(registro.valore(), prima);
    }
    // The same when this device has not learnt b's identity yet: the alignment before the
    // deletion reads it from b's file, and the devices are asked again with it.
    registro.modifica([&](ValoreRegistro& v) { v.voce(id)->trova(b)->idGlobale.reset(); });
    EXPECT_EQ(rifiuto(b), "ErroreCassaforte: " + rifiuti[3].errore);
    EXPECT_EQ(registro.copia(id, b)->idGlobale, identitaB);
    // b's file is still there after the refusal.
    EXPECT_TRUE(file_.at("b.tovrin")->file.contenuto());

    // Once that device has seen another replica too, b may only go while it is in line: here
    // it misses that change.
    file_.at("b.tovrin")->guasto = true;
    aspetta(gestore.scriviMappa(
        "sorelle", Json{{"v:" + identitaA + "@dev11111",
                         {{"t", "2026-01-03T00:00:00.000Z"}, {"nomeDispositivo", "Portatile"}}}}));
    EXPECT_EQ(
        rifiuto(b),
        "ErroreCassaforte: Prima di cancellarla, questa replica e almeno un'altra devono "
        "essere allineate (potrebbe avere modifiche che solo lei ha): sincronizza e riprova.");
    EXPECT_TRUE(file_.at("b.tovrin")->file.contenuto());

    file_.at("b.tovrin")->guasto = false;
    // With writes working again, b can be aligned and the deletion succeeds.
    const auto cancellata = aspetta(ciclo.cancellaReplica(id, b));
    EXPECT_EQ(cancellata.descrizione, "b.tovrin");
    EXPECT_EQ(cancellata.esito, "cancellata");
    // The content is missing, which is what FileCondiviso::distruggi leaves behind.
    EXPECT_FALSE(file_.at("b.tovrin")->file.contenuto());
    EXPECT_FALSE(registro.copia(id, b));
    // Declared dead in the Bunch's list, and that reached the other replicas.
    const auto sorelle = leggiSorelle(gestore.aperta()->mappa("sorelle"));
    const auto morta = std::find_if(sorelle.begin(), sorelle.end(),
                                    [&](const Sorella& x) { return x.id == identitaB; });
    ASSERT_NE(morta, sorelle.end());
    EXPECT_TRUE(morta->morta);
    // The folder and the remaining file end up holding the same block names.
    EXPECT_EQ(nomi("c"), nomi("a.tovrin"));
}

}  // namespace
}  // namespace tovrin
