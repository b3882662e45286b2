/*
 * Checks the sync engine Gestore against replicas kept in memory: single-file containers through
 * FileCondiviso over FileRileggibile, and folders through CartellaCondivisa over LuogoMemoria,
 * whose faults Guasti switches on. The fixture Allineamento registers replicas with a header, an
 * identity and blocks, and builds the engine with a factory that maps each registry copy to those
 * stores by its name, counting openings and failures. Tempi drives the timers on the fixture clock
 * and counts distinct alignments. Aperto creates real Bunches with Cassaforte::crea and opens them
 * through the engine, and Salvataggi opens one on two replicas and counts only later alignments.
 * Each case checks per-replica outcomes, registry flags, the progress record and the stored
 * blocks.
 */
#include "replication/sync/gestore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <set>

#include "core/bunch/errori.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/formato_file.h"
#include "replication/places/luogo_file.h"
#include "replication/places/luogo_memoria.h"
#include "replication/replicas/identita.h"
#include "replication/replicas/lapidi.h"
#include "replication/replicas/prova_repliche.h"
#include "replication/sync/prova_gestore.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;
using test::segmento;
using test::testoTestata;

// The id written into every header testata() builds and into each identity block; the registry
// lists this Bunch under it.
const std::string kBunch = "AAECAwQFBgcICQoLDA0ODw";

// Tests pass another id or another salt to make a replica discordant; a different label alone does
// not, as HeadersDecideWhoTakesPart shows.
Json testata(std::string id = kBunch, std::string sale = "c2FsZQ") {
    return Json{{"formato", "tovrin/1"},
                {"id", std::move(id)},
                {"etichetta", "Famiglia"},
                {"kdf", {{"alg", "argon2id"}, {"ops", 3}, {"mem", 134217728}, {"sale", sale}}},
                {"chiave", "Y2hpYXZl"}};
}

// A file shared between the test, which looks at it, and the place the engine opens over it.
class FileCondiviso : public FileBackend {
  public:
    // A shared pointer, so the test reads back exactly what the engine appended.
    explicit FileCondiviso(std::shared_ptr<test::FileRileggibile> file) : file_(std::move(file)) {}
    std::string tipo() const override { return file_->tipo(); }
    std::string descrizione() const override { return file_->descrizione(); }
    QCoro::Task<std::optional<Byte>> leggi() override { return file_->leggi(); }
    bool haAccoda() const override { return true; }
    QCoro::Task<bool> accoda(std::uint64_t posizione, Byte dati,
                             std::uint64_t lunghezzaVista) override {
        // A static counter shared by every instance and reset in SetUp; ThreeReplicas expects one
        // append per container that lacked blocks.
        ++accodati;
        return file_->accoda(posizione, std::move(dati), lunghezzaVista);
    }
    // Forwarded, so the lock is taken on the shared file and not on this wrapper.
    QCoro::Task<void> conBlocco(std::function<QCoro::Task<void>()> lavoro) override {
        return file_->conBlocco(std::move(lavoro));
    }
    static inline int accodati = 0;

  private:
    std::shared_ptr<test::FileRileggibile> file_;
};

// A folder place shared the same way. It can be made to fail, to fail after a write landed,
// or to wait on the clock before every read.
struct Guasti {
    // Makes controlla throw, so elenca, leggi and scriviSeNonEsiste all fail.
    bool tutto = false;
    bool scrittureRifiutate = false;  // read but refuse every write, as a damaged file does
    // The block is written to memory and then an error is thrown, so the engine sees a failure
    // even though the block landed.
    bool dopoScrittura = false;
    // Each read first waits one second on the fixture clock; time moves only when a test advances
    // it.
    bool lento = false;
    // Each write waits one second before any check, so a fault switched on during that wait still
    // makes the write fail.
    bool scritturaLenta = false;
};

class CartellaCondivisa : public Luogo {
  public:
    // guasti may be null, as in Aperto::crea, and each check tests it first. When given, it points
    // into the fixture's guasti_ map, whose entries keep their address, so faults can be changed
    // after the place is open.
    explicit CartellaCondivisa(std::shared_ptr<LuogoMemoria> m, const Guasti* guasti = nullptr,
                               Orario* orario = nullptr)
        : m_(std::move(m)), guasti_(guasti), orario_(orario) {}
    std::string tipo() const override { return "memoria"; }
    std::string descrizione() const override { return m_->descrizione(); }
    QCoro::Task<std::vector<std::string>> elenca(std::string sotto) override {
        controlla();
        return m_->elenca(std::move(sotto));
    }
    QCoro::Task<std::optional<Byte>> leggi(std::string percorso) override {
        controlla();
        // A read checks for faults before its wait, a write only after it; the
        // overlapping-propagation case relies on that order.
        if (guasti_ && guasti_->lento) co_await orario_->attendi(std::chrono::seconds(1));
        std::optional<Byte> dati = co_await m_->leggi(std::move(percorso));
        co_return dati;
    }
    QCoro::Task<bool> scriviSeNonEsiste(std::string percorso, Byte dati) override {
        if (guasti_ && guasti_->scritturaLenta) co_await orario_->attendi(std::chrono::seconds(1));
        controlla();
        if (guasti_ && guasti_->scrittureRifiutate) throw ErroreLuogo("File guasto: non scrivo.");
        const bool scritto = co_await m_->scriviSeNonEsiste(std::move(percorso), std::move(dati));
        if (guasti_ && guasti_->dopoScrittura) throw ErroreLuogo("Scrittura non confermata (rete)");
        co_return scritto;
    }
    // Forwarded, so the memory place checks the header on each write.
    void impostaControlloTestata(ControlloTestata controllo) override {
        m_->impostaControlloTestata(std::move(controllo));
    }

  private:
    void controlla() const {
        if (guasti_ && guasti_->tutto) throw ErroreLuogo("Cartella non raggiungibile (rete)");
    }
    std::shared_ptr<LuogoMemoria> m_;
    const Guasti* guasti_;
    Orario* orario_;
};

class Allineamento : public test::ConRegistro {
  protected:
    // A container replica holding the header (when given), an identity and the blocks.
    std::string contenitore(const std::string& nome, std::optional<Json> t,
                            const std::vector<BloccoNominato>& blocchi, bool daCreare = false) {
        // Each replica gets its own identity, "id-" followed by its name.
        const Byte identita = bloccoIdentita(kBunch, "id-" + nome, "2026-01-01T00:00:00.000Z");
        // Without a header the file holds no tovrin.json, which the "no header" cases rely on.
        const Byte intestazione = t ? testoTestata(*t) : Byte{};
        std::vector<BloccoDaScrivere> tutti;
        if (t) tutti.push_back({"tovrin.json", intestazione});
        tutti.push_back({"copia.json", identita});
        for (const auto& b : blocchi)
            tutti.push_back({b.nome, b.dati});
        // The file is named after the replica, and scriviFile lays out the blocks in the order
        // listed: header, then identity, then data.
        auto file = std::make_shared<test::FileRileggibile>(nome);
        file->imposta(scriviFile(tutti));
        file_[nome] = file;
        return registra(nome, "file", daCreare);
    }
    std::string cartella(const std::string& nome, std::optional<Json> t,
                         const std::vector<BloccoNominato>& blocchi) {
        auto m = std::make_shared<LuogoMemoria>(nome);
        if (t) test::aspetta(m->scriviSeNonEsiste("tovrin.json", testoTestata(*t)));
        test::aspetta(m->scriviSeNonEsiste(
            "copia.json", bloccoIdentita(kBunch, "id-" + nome, "2026-01-01T00:00:00.000Z")));
        for (const auto& b : blocchi)
            test::aspetta(m->scriviSeNonEsiste(b.nome, b.dati));
        cartelle_[nome] = m;
        // No format is given; the factory tells folders from files by which map holds the name.
        return registra(nome, std::nullopt, false);
    }
    // Registers a file replica with no store behind it, so the factory throws "Cartella non
    // trovata" and counts it in fallite.
    std::string irraggiungibile(const std::string& nome) { return registra(nome, "file", false); }
    std::string registra(const std::string& nome, std::optional<std::string> formato,
                         bool daCreare) {
        // The registry id is what di looks outcomes up by.
        return registro
            .aggiungiCopia(testata(), {"disco", nome, nome, formato, std::nullopt}, daCreare)
            .copia.id;
    }

    // A name found in cartelle_ is read as a folder; any other name is read from file_, which must
    // hold it.
    std::set<std::string> nomi(const std::string& nome) {
        std::set<std::string> r;
        if (cartelle_.contains(nome)) {
            for (const auto& [percorso, dati] : cartelle_[nome]->blocchi())
                r.insert(percorso);
        } else {
            r = test::nomiIn(*file_[nome]->contenuto());
        }
        return r;
    }

    EsitoAllineamento riallinea() { return test::aspetta(gestore.riallinea(kBunch)); }

    // Throws when no outcome has the id, so a check fails instead of reading something unrelated.
    static const EsitoCopia& di(const EsitoAllineamento& e, const std::string& id) {
        for (const auto& c : e.copie) {
            if (c.id == id) return c;
        }
        throw std::runtime_error("no outcome for " + id);
    }

    // accodati is static, so it would otherwise carry over from earlier tests.
    void SetUp() override { FileCondiviso::accodati = 0; }
    void TearDown() override { ferma(gestore); }

    std::map<std::string, std::shared_ptr<test::FileRileggibile>> file_;
    std::map<std::string, std::shared_ptr<LuogoMemoria>> cartelle_;
    std::map<std::string, Guasti> guasti_;
    // aperture counts every call of the factory and fallite counts the calls that found no store;
    // together they show how often the engine reopened places.
    int aperture = 0;
    int fallite = 0;
    // Progress steps in the order seen, with repeats dropped by the listener in ThreeReplicas.
    std::vector<Passo> passi;
    // Declared after the maps it reads. A name in file_ takes precedence over one in cartelle_,
    // and guasti_[c.rif] creates an empty fault entry on first use.
    Gestore gestore{registro,
                    [this](const CopiaRegistro& c) -> std::unique_ptr<Luogo> {
                        ++aperture;
                        if (file_.contains(c.rif))
                            return std::make_unique<LuogoFile>(
                                std::make_unique<FileCondiviso>(file_[c.rif]), orario);
                        if (cartelle_.contains(c.rif))
                            return std::make_unique<CartellaCondivisa>(cartelle_[c.rif],
                                                                       &guasti_[c.rif], &orario);
                        ++fallite;
                        throw ErroreLuogo("Cartella non trovata: " + c.rif);
                    },
                    orario, casuali};
};

// Replica a holds segments 1 and 2, b holds 2 and 3, folder c holds 4; each must end with all
// four.
TEST_F(Allineamento, ThreeReplicasEndWithTheUnion) {
    const auto s = std::vector{segmento(1), segmento(2), segmento(3), segmento(4)};
    const auto a = contenitore("a", testata(), {s[0], s[1]});
    const auto b = contenitore("b", testata(), {s[1], s[2]});
    const auto c = cartella("c", testata(), {s[3]});
    registro.segnaDaAllineare(kBunch);

    // Records each new step once, however many change events repeat it.
    gestore.suCambio([&] {
        const auto r = gestore.sincronizzazione();
        if (passi.empty() || passi.back() != r->passo) passi.push_back(r->passo);
    });
    // Marks the next alignment as started by the user, which origine reports as "utente".
    gestore.daUtente();
    const auto esito = riallinea();

    std::set<std::string> unione;
    for (const auto& blocco : s)
        unione.insert(blocco.nome);
    for (const auto* nome : {"a", "b", "c"}) {
        std::set<std::string> tenuti;
        for (const auto& n : nomi(nome)) {
            if (n.starts_with("seg/")) tenuti.insert(n);
        }
        EXPECT_EQ(tenuti, unione) << nome;
    }
    EXPECT_TRUE(esito.completo);
    EXPECT_EQ(esito.segmenti, 4u);
    ASSERT_EQ(esito.copie.size(), 3u);
    // Worked counts: a lacks 3 and 4, b lacks 1 and 4, and c lacks 1, 2 and 3, so the total is
    // 2+2+3=7, which is also what totale and fatto report.
    const std::map<std::string, std::size_t> ricevuti = {{a, 2}, {b, 2}, {c, 3}};
    for (const auto& [id, quanti] : ricevuti) {
        EXPECT_EQ(di(esito, id).stato, StatoCopia::allineata);
        EXPECT_EQ(di(esito, id).ricevuti, quanti);
        const auto record = *registro.copia(kBunch, id);
        EXPECT_FALSE(record.daAllineare);
        EXPECT_EQ(record.ultimoEsito, "allineata");
    }
    // Each container took all it lacked in one append.
    EXPECT_EQ(FileCondiviso::accodati, 2);

    const auto r = gestore.sincronizzazione();
    EXPECT_EQ(passi, (std::vector{Passo::cerco, Passo::elenchi, Passo::copio, Passo::controllo,
                                  Passo::fine}));
    EXPECT_EQ(r->esito, EsitoSincronizzazione::ok);
    EXPECT_EQ(r->origine(), "utente");
    EXPECT_EQ(r->etichetta, "Famiglia");
    EXPECT_EQ(r->totale, 7u);
    EXPECT_EQ(r->fatto, 7u);
    ASSERT_TRUE(r->finita);
    ASSERT_EQ(r->copie.size(), 3u);
    for (const auto& voce : r->copie) {
        EXPECT_EQ(voce.testoStato(), "allineata");
        EXPECT_EQ(voce.ricevuti, ricevuti.at(voce.id));
        EXPECT_FALSE(voce.causa);
    }
    EXPECT_EQ(gestore.lavoriInCorso(), 0u);

    // Nothing left to copy: a second alignment writes nothing and reopens nothing.
    const int primeAperture = aperture;
    const auto ancora = riallinea();
    for (const auto& copia : ancora.copie)
        EXPECT_EQ(copia.ricevuti, 0u);
    EXPECT_EQ(aperture, primeAperture);
    // The user mark applied only to the first alignment; this one is "automatica".
    EXPECT_EQ(gestore.sincronizzazione()->origine(), "automatica");
}

// The block stored under buono's name in "guasta" does not match its data; in the second case no
// replica holds an intact copy.
TEST_F(Allineamento, ABlockIsTakenOnlyFromAnIntactCopy) {
    const auto buono = segmento(1);
    const auto altro = segmento(2);
    const Byte guasto = testoInByte("alterato");
    struct Caso {
        const char* nome;
        bool intattoAltrove;
    };
    for (const Caso caso :
         {Caso{"damaged first, intact next", true}, Caso{"damaged wherever it is", false}}) {
        SCOPED_TRACE(caso.nome);
        // Each case starts from an empty registry and empty stores, so replica order and contents
        // depend only on this case.
        registro.modifica([](ValoreRegistro& v) { v.cassaforti.clear(); });
        file_.clear();
        cartelle_.clear();
        // The damaged copy sits in the replica listed first.
        const auto guasta = cartella("guasta", testata(), {{buono.nome, guasto}, altro});
        const auto fonte =
            cartella("fonte", testata(),
                     caso.intattoAltrove ? std::vector{buono} : std::vector<BloccoNominato>{});
        const auto file = contenitore("file", testata(), {});
        const auto vuota = cartella("vuota", testata(), {});

        const auto esito = riallinea();
        // The damaged copy is never overwritten, and its replica is still reported as aligned.
        EXPECT_EQ(cartelle_["guasta"]->blocchi().at(buono.nome), guasto);
        EXPECT_EQ(di(esito, guasta).stato, StatoCopia::allineata);
        for (const auto* nome : {"file", "vuota"})
            EXPECT_TRUE(nomi(nome).contains(altro.nome)) << nome;
        if (caso.intattoAltrove) {
            EXPECT_TRUE(esito.completo);
            EXPECT_EQ(cartelle_["vuota"]->blocchi().at(buono.nome), buono.dati);
            EXPECT_TRUE(nomi("file").contains(buono.nome));
            EXPECT_EQ(di(esito, fonte).stato, StatoCopia::allineata);
        } else {
            EXPECT_FALSE(esito.completo);
            EXPECT_FALSE(nomi("file").contains(buono.nome));
            EXPECT_FALSE(nomi("vuota").contains(buono.nome));
            EXPECT_EQ(di(esito, file).stato, StatoCopia::incompleta);
            // The two kinds of replica report different texts: the container gets kGuastiInBlocco
            // and the folder kGuastiUnoAUno; each received only the other segment.
            EXPECT_EQ(di(esito, file).errore, testi_esito::kGuastiInBlocco);
            EXPECT_EQ(di(esito, file).ricevuti, 1u);
            EXPECT_EQ(di(esito, vuota).errore, testi_esito::kGuastiUnoAUno);
            EXPECT_EQ(di(esito, vuota).ricevuti, 1u);
            EXPECT_EQ(gestore.sincronizzazione()->esito, EsitoSincronizzazione::parziale);
            EXPECT_EQ(gestore.sincronizzazione()->voce(file)->causa, Causa::fileGuasti);
            EXPECT_TRUE(registro.copia(kBunch, file)->daAllineare);
        }
    }
}

TEST_F(Allineamento, EveryFamilyTravelsUnderEachOfItsNames) {
    std::vector<BloccoNominato> blocchi;
    // One name pattern per family of blocks; "{}" is replaced by the hash of the block's own data.
    for (const std::string modello :
         {"dep/00000000a_{}.tvd", "dep/{}.json", "in/00000000a_{}.tvd", "in/{}.json", "acc/{}.json",
          "ins/a_{}.tvf", "ric/0123456789abcdef_{}.tvr", "rec/{}.json"}) {
        const Byte dati = testoInByte("blocco per " + modello);
        std::string nome = modello;
        // Replaces only the first "{}"; each pattern holds one.
        nome.replace(nome.find("{}"), 2, improntaDi(dati));
        blocchi.push_back({nome, dati});
    }
    const auto piena = cartella("piena", testata(), blocchi);
    const auto file = contenitore("file", testata(), {});

    const auto esito = riallinea();
    EXPECT_TRUE(esito.completo);
    EXPECT_EQ(di(esito, piena).stato, StatoCopia::allineata);
    EXPECT_EQ(di(esito, file).stato, StatoCopia::allineata);
    // The file lacked all eight blocks, so it receives each of them.
    EXPECT_EQ(di(esito, file).ricevuti, blocchi.size());
    for (const auto& b : blocchi)
        EXPECT_TRUE(nomi("file").contains(b.nome)) << b.nome;
}

TEST_F(Allineamento, AnUnreachableReplicaDoesNotStopTheOthers) {
    const auto a = contenitore("a", testata(), {segmento(1)});
    const auto b = cartella("b", testata(), {segmento(2)});
    // Registered with no store, so each attempt to open it fails in the factory.
    const auto via = irraggiungibile("/media/chiavetta/Famiglia.tovrin");
    registro.segnaDaAllineare(kBunch);

    const auto esito = riallinea();
    EXPECT_FALSE(esito.completo);
    EXPECT_EQ(di(esito, a).stato, StatoCopia::allineata);
    EXPECT_EQ(di(esito, b).stato, StatoCopia::allineata);
    EXPECT_EQ(di(esito, b).ricevuti, 1u);
    const auto& mancata = di(esito, via);
    EXPECT_EQ(mancata.stato, StatoCopia::irraggiungibile);
    EXPECT_EQ(mancata.errore, "Cartella non trovata: /media/chiavetta/Famiglia.tovrin");

    const auto record = *registro.copia(kBunch, via);
    EXPECT_TRUE(record.daAllineare);
    // The registry's last outcome is the text "non raggiungibile: " followed by the factory's
    // message.
    EXPECT_EQ(record.ultimoEsito, "non raggiungibile: " + *mancata.errore);
    EXPECT_FALSE(registro.copia(kBunch, a)->daAllineare);
    const auto r = gestore.sincronizzazione();
    EXPECT_EQ(r->esito, EsitoSincronizzazione::parziale);
    EXPECT_EQ(r->voce(via)->causa, Causa::nonTrovata);

    // Once it is there, the next alignment opens it again and fills it.
    file_["/media/chiavetta/Famiglia.tovrin"] = std::make_shared<test::FileRileggibile>();
    file_["/media/chiavetta/Famiglia.tovrin"]->imposta(
        scriviFile({{"tovrin.json", testoTestata(testata())}}));
    const auto dopo = riallinea();
    EXPECT_TRUE(dopo.completo);
    EXPECT_EQ(di(dopo, via).ricevuti, 2u);
}

TEST_F(Allineamento, HeadersDecideWhoTakesPart) {
    struct Caso {
        const char* nome;
        std::optional<Json> testata;
        bool daCreare;
        StatoCopia stato;
        std::optional<std::string_view> errore;
        bool riceve;
    };
    // For each header case: the outcome expected for replica "prova", the error text if any, and
    // whether the segments cross in both directions.
    const std::vector<Caso> casi = {
        {"same header, another label",
         [] {
             Json t = testata();
             t["etichetta"] = "Altra";
             return t;
         }(),
         false, StatoCopia::allineata, std::nullopt, true},
        {"another Bunch", testata("BAECAwQFBgcICQoLDA0ODw"), false, StatoCopia::discorde,
         testi_esito::kAltroBunch, false},
        {"another salt", testata(kBunch, "YWx0cm8"), false, StatoCopia::discorde,
         testi_esito::kTestataDiversa, false},
        {"no header", std::nullopt, false, StatoCopia::irraggiungibile, testi_esito::kSenzaTestata,
         false},
        {"no header, to be created", std::nullopt, true, StatoCopia::allineata, std::nullopt, true},
    };
    // Either against the header given, or with the replica under test listed first and the
    // reference left to the replicas: a header of another Bunch is never the reference.
    for (std::size_t i = 0; i < 2 * casi.size(); ++i) {
        const Caso& caso = casi[i % casi.size()];
        const bool provaPrima = i >= casi.size();
        // Listed first, a header of this Bunch in another state is the reference itself.
        if (provaPrima && caso.errore == testi_esito::kTestataDiversa) continue;
        SCOPED_TRACE(std::string(caso.nome) + (provaPrima ? ", listed first" : ""));
        registro.modifica([](ValoreRegistro& v) { v.cassaforti.clear(); });
        file_.clear();
        cartelle_.clear();
        std::string buona, prova;
        // Registration order is listing order, so prova comes before buona only on the second
        // pass.
        if (provaPrima) prova = contenitore("prova", caso.testata, {segmento(2)}, caso.daCreare);
        buona = contenitore("buona", testata(), {segmento(1)});
        if (!provaPrima) prova = contenitore("prova", caso.testata, {segmento(2)}, caso.daCreare);

        // A nullopt reference makes the engine take the header from the replicas.
        const auto esito = test::aspetta(
            gestore.riallinea(kBunch, provaPrima ? std::nullopt : std::optional(testata())));
        const auto& e = di(esito, prova);
        EXPECT_EQ(e.stato, caso.stato);
        EXPECT_EQ(e.errore, caso.errore ? std::optional<std::string>(*caso.errore) : std::nullopt);
        EXPECT_EQ(e.testataCreata, caso.daCreare);
        // When a replica does not take part, segment 1 does not reach it and its segment 2 does
        // not reach buona.
        EXPECT_EQ(nomi("prova").contains(segmento(1).nome), caso.riceve);
        // What a replica out of line holds never reaches the others.
        EXPECT_EQ(nomi("buona").contains(segmento(2).nome), caso.riceve);
        EXPECT_EQ(di(esito, buona).stato, StatoCopia::allineata);
        // A header written into a replica to be created also clears its daCreare mark.
        if (caso.daCreare) {
            EXPECT_FALSE(registro.copia(kBunch, prova)->daCreare);
        }
    }
}

TEST_F(Allineamento, ATombstonedReplicaIsSetAside) {
    const auto a = contenitore("a", testata(), {segmento(1)});
    const auto b = cartella("b", testata(), {segmento(2)});
    // Fields of a tombstone for this Bunch that carries its full header.
    CampiLapide campi{kBunch,     "Famiglia",  "2026-03-01T10:00:00.000Z",
                      "abcd1234", "Portatile", testata()};
    // The tombstone is signed with a fresh random 32-byte secret; the file holds nothing but the
    // tombstone.
    const Byte lapide = fileLapide(creaLapide(BufferSicuro::casuale(32), campi));
    auto tomba = std::make_shared<test::FileRileggibile>("tomba");
    tomba->imposta(lapide);
    file_["tomba"] = tomba;
    const auto t = registra("tomba", "file", false);

    const auto esito = riallinea();
    EXPECT_TRUE(esito.completo);
    // The tombstoned replica is left out: only a and b have outcomes, they trade one segment each,
    // and the tombstone file is unchanged.
    ASSERT_EQ(esito.copie.size(), 2u);
    EXPECT_EQ(di(esito, a).ricevuti, 1u);
    EXPECT_EQ(di(esito, b).ricevuti, 1u);
    EXPECT_EQ(*tomba->contenuto(), lapide);
    EXPECT_TRUE(registro.copia(kBunch, t)->lapide);
    EXPECT_TRUE(gestore.lapidi().di(kBunch, t));
    EXPECT_FALSE(gestore.sincronizzazione()->voce(t));

    // Nothing but tombstones left: the alignment refuses.
    registro.dissocia(kBunch, a);
    registro.dissocia(kBunch, b);
    EXPECT_THROW(riallinea(), ErroreCassaforte);
    EXPECT_EQ(gestore.sincronizzazione()->esito, EsitoSincronizzazione::errore);
    EXPECT_EQ(gestore.sincronizzazione()->errore, kAllineamentoSoloLapidi);
}

TEST_F(Allineamento, BlocksComeBackFromAConflictCopyBesideTheReplica) {
    const auto a = contenitore("a", testata(), {segmento(1)});
    const auto b = cartella("b", testata(), {});
    // A copy a sync service left beside a: same Bunch, same identity, one segment more.
    auto conflitto = std::make_shared<test::FileRileggibile>("a (conflitto)");
    // Same header and same identity "id-a" as a, plus segment 2.
    conflitto->imposta(
        scriviFile({{"tovrin.json", testoTestata(testata())},
                    {"copia.json", bloccoIdentita(kBunch, "id-a", "2026-01-01T00:00:00.000Z")},
                    {segmento(2).nome, segmento(2).dati}}));
    // The engine asks this callback for files lying beside a replica; here it always answers with
    // the one conflict copy.
    gestore.impostaVicine(
        [&](RiferimentoLuogo) -> QCoro::Task<std::vector<std::unique_ptr<LuogoFile>>> {
            std::vector<std::unique_ptr<LuogoFile>> r;
            r.push_back(std::make_unique<LuogoFile>(std::make_unique<FileCondiviso>(conflitto)));
            co_return r;
        });

    // One alignment takes the block back into a and carries it on to b.
    const auto esito = riallinea();
    EXPECT_TRUE(esito.completo);
    EXPECT_TRUE(nomi("a").contains(segmento(2).nome));
    EXPECT_TRUE(nomi("b").contains(segmento(2).nome));
    // One record: replica a, the copy's name, and one block taken back.
    EXPECT_EQ(gestore.conflittiRipresi(kBunch),
              (std::vector<ConflittoRipreso>{{a, "a (conflitto)", 1}}));
    static_cast<void>(b);
}

// The only replica has no store, so no header can be read; the alignment still ends at step fine
// with no work left running.
TEST_F(Allineamento, NoReadableHeaderIsAnError) {
    irraggiungibile("x");
    try {
        riallinea();
        FAIL();
    } catch (const ErroreCassaforte& e) {
        EXPECT_STREQ(e.what(), "Nessuna replica raggiungibile per leggere la testata.");
    }
    EXPECT_EQ(gestore.sincronizzazione()->passo, Passo::fine);
    EXPECT_EQ(gestore.lavoriInCorso(), 0u);
}

// Each distinct Sincronizzazione record seen on a change counts as one alignment.
class Tempi : public Allineamento {
  protected:
    std::set<const Sincronizzazione*> allineamenti;
};

TEST_F(Tempi, RetriesFollowTheScheduleUntilNothingWaits) {
    using namespace std::chrono_literals;
    cartella("qui", testata(), {segmento(1)});
    const auto via = irraggiungibile("chiavetta");
    registro.segnaDaAllineare(kBunch);
    // A replica waits but no retry is scheduled, so fase reports "errore"; scheduling a retry
    // turns it into "in-attesa".
    EXPECT_EQ(gestore.fase(), "errore");
    gestore.programmaRiprova();
    EXPECT_EQ(gestore.fase(), "in-attesa");
    EXPECT_FALSE(gestore.puoUscire());

    // Each alignment tries to open the missing replica once.
    for (const auto ritardo : {2000ms, 5000ms, 15000ms, 30000ms, 60000ms, 60000ms, 60000ms}) {
        const int prima = fallite;
        // Advancing to one millisecond before the delay causes no attempt; the last millisecond
        // causes exactly one.
        avanza(ritardo - 1ms);
        EXPECT_EQ(fallite, prima) << ritardo.count();
        avanza(1ms);
        EXPECT_EQ(fallite, prima + 1) << ritardo.count();
        EXPECT_TRUE(gestore.riprovaProgrammata());
    }

    // It comes back: the next retry completes and nothing is scheduled any more.
    auto file = std::make_shared<test::FileRileggibile>();
    file->imposta(scriviFile({{"tovrin.json", testoTestata(testata())}}));
    file_["chiavetta"] = file;
    // The replica now has a file, so the retry after the 60 s delay completes and nothing is
    // scheduled any more.
    avanza(60000ms);
    EXPECT_FALSE(registro.copia(kBunch, via)->daAllineare);
    EXPECT_FALSE(gestore.riprovaProgrammata());
    EXPECT_EQ(gestore.fase(), "ferma");
    EXPECT_TRUE(gestore.puoUscire());

    // The next failure starts again from the first delay.
    file_.erase("chiavetta");
    // Drops the cached place, so the next alignment calls the factory and meets the missing file.
    gestore.dimenticaLuogo(kBunch, via);
    riallinea();
    ASSERT_TRUE(gestore.riprovaProgrammata());
    const int prima = fallite;
    // The counter was reset when nothing waited, so the schedule starts again at 2 s.
    avanza(2000ms);
    EXPECT_EQ(fallite, prima + 1);
}

TEST_F(Tempi, QuittingWaitsOnlyForReplicasThatAreNotRemovable) {
    cartella("qui", testata(), {segmento(1)});
    const auto via = irraggiungibile("chiavetta");
    // A replica marked occasional may still wait for alignment without holding back quitting;
    // unmarked, it does hold it back.
    registro.impostaOccasionale(kBunch, via, true);
    riallinea();
    EXPECT_TRUE(registro.copia(kBunch, via)->daAllineare);
    EXPECT_TRUE(gestore.puoUscire());
    registro.impostaOccasionale(kBunch, via, false);
    EXPECT_FALSE(gestore.puoUscire());
}

TEST_F(Tempi, ABurstOfChangesGivesOneAlignmentAfterTheLast) {
    using namespace std::chrono_literals;
    cartella("a", testata(), {segmento(1)});
    cartella("b", testata(), {segmento(2)});
    gestore.suCambio([&] {
        if (gestore.sincronizzazione()) allineamenti.insert(gestore.sincronizzazione().get());
    });

    // Each call replaces the pending timer and moves the deadline to now+30 s. Calls at t, t+10 s
    // and t+20 s give a single deadline at t+50 s, which the clock reaches after the 10 s, 19 999
    // ms and 1 ms steps below.
    for (int i = 0; i < 3; ++i) {
        gestore.programmaDopoModifica(kBunch);
        EXPECT_EQ(gestore.sincronizzazioneProgrammata(), orario.adessoMs() + 30000);
        avanza(10000ms);
    }
    EXPECT_TRUE(allineamenti.empty());
    EXPECT_EQ(gestore.fase(), "in-attesa");
    EXPECT_FALSE(gestore.puoUscire());
    avanza(19999ms);
    EXPECT_TRUE(allineamenti.empty());
    avanza(1ms);
    EXPECT_EQ(allineamenti.size(), 1u);
    EXPECT_FALSE(gestore.sincronizzazioneProgrammata());
    EXPECT_TRUE(nomi("a").contains(segmento(2).nome));
    EXPECT_EQ(gestore.fase(), "ferma");
    // No periodic alignment is set, so ten more minutes start nothing.
    avanza(std::chrono::minutes(10));
    EXPECT_EQ(allineamenti.size(), 1u);
}

const std::string kPassword = "Tr3no-Viola-Lampada!";

// The code is the description with spaces replaced by dashes; trovaCodice later looks logins up by
// it.
Testata testataLogin(std::string_view descrizione) {
    Testata t = nuovaTestata("2026-01-01T00:00:00.000Z");
    t.attributo("descrizione").v = descrizione;
    t.codice = descrizione;
    std::replace(t.codice.begin(), t.codice.end(), ' ', '-');
    return t;
}

// A real Bunch on folder replicas in memory, opened through the engine.
class Aperto : public Allineamento {
  protected:
    // Creates the Bunch in a first folder replica and registers it.
    std::string crea(const std::string& nome) {
        // A fault-free folder holds the new Bunch; its header and id are kept, and it is closed
        // before registering so the engine opens it on its own.
        auto m = std::make_shared<LuogoMemoria>(nome);
        auto luogo = std::make_shared<CartellaCondivisa>(m);
        auto c = test::aspetta(Cassaforte::crea(luogo, BufferSicuro::daTesto(kPassword),
                                                {"Famiglia", "dispaaaa", {1, 8192}, &orario}));
        vera = c->testata();
        id = c->id();
        c->chiudi();
        cartelle_[nome] = m;
        return registra(nome);
    }
    // Another folder replica holding every block of `da` (an identity apart), or nothing.
    std::string copia(const std::string& nome, std::optional<std::string> da) {
        // Copies every block except the identity, so the engine gives each replica its own
        // identity when it aligns it.
        auto m = std::make_shared<LuogoMemoria>(nome);
        if (da) {
            for (const auto& [percorso, dati] : cartelle_[*da]->blocchi()) {
                if (percorso != "copia.json") test::aspetta(m->scriviSeNonEsiste(percorso, dati));
            }
        }
        cartelle_[nome] = m;
        return registra(nome);
    }
    // Registered with the real header and no format, so the factory treats it as a folder.
    std::string registra(const std::string& nome) {
        return registro.aggiungiCopia(vera, {"disco", nome, nome, std::nullopt, std::nullopt})
            .copia.id;
    }
    Cassaforte& apri(std::optional<std::string> scelta = std::nullopt,
                     const std::string& password = kPassword) {
        // scelta names the replica to try first; a failed opening throws through aspetta.
        return *test::aspetta(gestore.apri(id, BufferSicuro::daTesto(password), scelta));
    }
    std::set<std::string> segmenti(const std::string& nome) {
        std::set<std::string> r;
        for (const auto& [percorso, dati] : cartelle_[nome]->blocchi()) {
            if (percorso.starts_with("seg/")) r.insert(percorso);
        }
        return r;
    }
    std::string salva(std::string_view descrizione) {
        return test::aspetta(gestore.salva(std::nullopt, testataLogin(descrizione), Corpo{}));
    }
    // A single-file replica of this Bunch holding `contenuto` (nothing: no file yet).
    std::string fileReplica(const std::string& nome, std::optional<Byte> contenuto, bool daCreare) {
        // nullopt content means no file exists yet; with daCreare the engine writes the header
        // into it.
        auto f = std::make_shared<test::FileRileggibile>(nome);
        if (contenuto) f->imposta(*contenuto);
        file_[nome] = f;
        return registro.aggiungiCopia(vera, {"disco", nome, nome, "file", std::nullopt}, daCreare)
            .copia.id;
    }
    Cassaforte& apriPerLeggere(std::optional<std::string> scelta = std::nullopt) {
        OpzioniApertura opzioni;
        // Opens only to read: see ReadingNeverStarts for how this differs when a replica cannot be
        // written.
        opzioni.soloApertura = true;
        return *test::aspetta(
            gestore.apri(id, BufferSicuro::daTesto(kPassword), scelta, std::move(opzioni)));
    }
    static std::string messaggio(const std::function<void()>& azione) {
        try {
            azione();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "nessun errore";
    }

    Json vera;
    std::string id;
};

TEST_F(Aperto, OpeningTakesTheFirstReplicaThatHoldsTheBunch) {
    struct Caso {
        const char* nome;
        std::function<void()> primo;  // makes the first replica unusable
        std::string nota;
    };
    // Three ways for the preferred replica to be unusable: out of reach, empty, or holding another
    // Bunch, since testata() carries kBunch and not the id of the Bunch created here.
    const std::vector<Caso> casi = {
        {"unreachable", [this] { guasti_["primo"].tutto = true; },
         "primo: Cartella non raggiungibile (rete)"},
        {"empty", [this] { cartelle_["primo"] = std::make_shared<LuogoMemoria>(); },
         "primo: nessun Bunch trovato"},
        {"another Bunch",
         [this] {
             auto m = std::make_shared<LuogoMemoria>();
             test::aspetta(m->scriviSeNonEsiste("tovrin.json", testoTestata(testata())));
             cartelle_["primo"] = m;
         },
         "primo: contiene un altro Bunch"},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        registro.modifica([](ValoreRegistro& v) { v.cassaforti.clear(); });
        cartelle_.clear();
        // guasti_ entries survive between cases, so each is reset before the case sets its own
        // fault.
        for (auto& [nome, guasto] : guasti_)
            guasto = {};
        const auto primo = crea("primo");
        const auto secondo = copia("secondo", "primo");
        registro.impostaPreferita(id, primo);
        caso.primo();
        // Without this the engine could reuse the place it cached before the fault was set.
        gestore.dimenticaLuogo(id, primo);

        Cassaforte& c = apri();
        EXPECT_EQ(c.id(), id);
        EXPECT_EQ(gestore.aperta(), &c);
        ASSERT_TRUE(gestore.copiaAttuale());
        EXPECT_EQ(gestore.copiaAttuale()->id, secondo);
        EXPECT_TRUE(registro.voce(id)->ultimaApertura);
        ASSERT_TRUE(gestore.ultimoAllineamento());

        // With no replica left, every note comes back, one per line, in the order tried: the
        // first replica, found behind by the last alignment, after the one in line.
        gestore.chiudi();
        guasti_["secondo"].tutto = true;
        gestore.dimenticaLuogo(id, secondo);
        // The notes come one per line in the order tried: secondo first, then primo, which the
        // last alignment found behind.
        EXPECT_EQ(messaggio([&] { apri(); }),
                  "Nessuna replica raggiungibile.\nsecondo: Cartella non raggiungibile (rete)\n" +
                      caso.nota);
        EXPECT_FALSE(gestore.aperta());
        EXPECT_FALSE(gestore.copiaAttuale());
    }
}

TEST_F(Aperto, AWrongPasswordEndsTheOpeningAtOnce) {
    crea("primo");
    copia("secondo", "primo");
    const int prima = aperture;
    EXPECT_EQ(messaggio([&] { apri(std::nullopt, "Altra-Password-Lunga!"); }),
              "Password sbagliata.");
    // Only the first replica was opened: the second is not tried.
    EXPECT_EQ(aperture, prima + 1);
    EXPECT_FALSE(gestore.aperta());
}

TEST_F(Aperto, LockedWhileOpeningStaysLocked) {
    crea("primo");
    // The opening waits for a slow replica when the lock comes.
    const auto fine = [&](QCoro::Task<Cassaforte*>& apertura) {
        // Advances the clock a second at a time, at most 30 times, until the opening finishes.
        for (int i = 0; i < 30 && !apertura.isReady(); ++i)
            avanza(std::chrono::seconds(1));
        return messaggio([&] { test::aspetta(std::move(apertura)); });
    };
    guasti_["primo"].lento = true;
    QCoro::Task<Cassaforte*> apertura = gestore.apri(id, BufferSicuro::daTesto(kPassword));
    // Locking while the slow read is pending makes that opening end with "Il Bunch è chiuso." and
    // leaves nothing open.
    gestore.chiudi();
    EXPECT_EQ(fine(apertura), "Il Bunch è chiuso.");
    EXPECT_FALSE(gestore.aperta());

    // Of two openings, the later one is the one left open.
    QCoro::Task<Cassaforte*> prima = gestore.apri(id, BufferSicuro::daTesto(kPassword));
    // The first opening is already waiting on its slow read; the second opens without delay and
    // stays open, and the first then ends as closed.
    guasti_["primo"].lento = false;
    Cassaforte& seconda = apri();
    EXPECT_EQ(fine(prima), "Il Bunch è chiuso.");
    EXPECT_EQ(gestore.aperta(), &seconda);
}

TEST_F(Aperto, OpeningRefusals) {
    // Before anything is registered, the id is unknown; once the only replica is dissociated, the
    // message asks to associate one again.
    EXPECT_EQ(messaggio([&] { apri(); }), "Bunch sconosciuto su questo dispositivo.");
    const auto primo = crea("primo");
    registro.dissocia(id, primo);
    EXPECT_EQ(messaggio([&] { apri(); }),
              "Tutte le repliche di questo Bunch sono dissociate: riassociane una.");
}

TEST_F(Aperto, OpeningAlignsEveryReplicaAndNamedReplicaGoesFirst) {
    const auto primo = crea("primo");
    const auto vuota = copia("vuota", std::nullopt);
    // The empty folder is marked to be created through a direct registry edit, since copia
    // registers it without the mark.
    registro.modifica([&](ValoreRegistro& v) { v.voce(id)->trova(vuota)->daCreare = true; });
    const auto secondo = copia("secondo", "primo");
    registro.segna(id, {{secondo, true, "allineata", true}});

    // The replica named in the call becomes the one in use, although primo was registered first.
    Cassaforte& c = apri(secondo);
    EXPECT_EQ(gestore.copiaAttuale()->id, secondo);
    // The replica to be created received the header; every replica got an identity.
    EXPECT_TRUE(cartelle_["vuota"]->blocchi().contains("tovrin.json"));
    // Opening aligned every active replica: each now has a global identity and nothing waits.
    for (const auto& copia : registro.copieAttive(id)) {
        EXPECT_TRUE(copia.idGlobale) << copia.descrizione;
        EXPECT_FALSE(copia.daAllineare) << copia.descrizione;
    }
    // The sights of the replicas were written into the Bunch's list and spread to all.
    EXPECT_FALSE(c.mappa("sorelle").empty());
    EXPECT_EQ(segmenti("primo"), segmenti("vuota"));
    EXPECT_EQ(segmenti("primo"), segmenti("secondo"));
    EXPECT_EQ(gestore.ultimoAllineamento()->copie.size(), 3u);
    static_cast<void>(primo);
}

TEST_F(Aperto, OnlyReplicasReachedJustNowAreRecordedAsSeen) {
    crea("primo");
    const auto secondo = copia("secondo", "primo");
    apri();
    const std::string identita = *registro.copia(id, secondo)->idGlobale;
    // Finds the entry whose key starts with "v:", the replica's identity and "@", and returns its
    // "quando" field, or an empty string if there is none.
    const auto vistaDiSecondo = [&](const Json& sorelle) {
        for (const auto& [chiave, voce] : sorelle.items()) {
            if (chiave.starts_with("v:" + identita + "@")) return voce.value("quando", "");
        }
        return std::string();
    };
    const std::string primaVista = vistaDiSecondo(gestore.aperta()->mappa("sorelle"));
    ASSERT_FALSE(primaVista.empty());

    // Seven hours on, the second replica is out of reach: its sight stays as it was.
    gestore.chiudi();
    // Seven hours later secondo is out of reach, so its entry must keep the time recorded at the
    // first opening.
    avanza(std::chrono::hours(7));
    guasti_["secondo"].tutto = true;
    Cassaforte& c = apri();
    EXPECT_EQ(vistaDiSecondo(c.mappa("sorelle")), primaVista);
}

TEST_F(Aperto, InTheBackgroundTheWorkAfterOpeningEndsWithDopo) {
    crea("primo");
    copia("secondo", "primo");
    guasti_["secondo"].lento = true;
    int chiamate = 0;
    OpzioniApertura opzioni;
    // In the background the opening returns at once; the alignment that follows keeps running and
    // calls dopo when it ends.
    opzioni.sottofondo = true;
    opzioni.dopo = [&] { ++chiamate; };
    Cassaforte* c =
        test::aspetta(gestore.apri(id, BufferSicuro::daTesto(kPassword), std::nullopt, opzioni));
    ASSERT_TRUE(c);
    EXPECT_EQ(gestore.fase(), "in-corso");
    EXPECT_EQ(chiamate, 0);
    // The slow reads of secondo move only when the clock does; at most 20 seconds are given.
    for (int i = 0; i < 20 && gestore.lavoriInCorso() > 0; ++i)
        avanza(std::chrono::seconds(1));
    EXPECT_EQ(gestore.lavoriInCorso(), 0u);
    EXPECT_EQ(chiamate, 1);
    EXPECT_EQ(segmenti("primo"), segmenti("secondo"));
}

TEST_F(Aperto, ABunchCreatedInAFirstPlaceIsOpenFromIt) {
    auto m = std::make_shared<LuogoMemoria>("nuovo");
    cartelle_["nuovo"] = m;
    // Creating through the engine registers one copy in the given place and opens the new Bunch
    // from it.
    const VoceRegistro voce = test::aspetta(
        gestore.crea(std::make_shared<CartellaCondivisa>(m), {"disco", "nuovo", "nuovo", {}, {}},
                     "Casa", BufferSicuro::daTesto(kPassword), {1, 8192}));
    EXPECT_EQ(voce.etichetta, "Casa");
    ASSERT_EQ(voce.copie.size(), 1u);
    ASSERT_TRUE(gestore.aperta());
    EXPECT_EQ(gestore.aperta()->id(), voce.id);
    EXPECT_EQ(gestore.copiaAttuale()->id, voce.copie.front().id);
    EXPECT_TRUE(registro.voce(voce.id)->ultimaApertura);
    id = voce.id;
    // The first save writes one segment into the only replica.
    salva("primo");
    EXPECT_EQ(segmenti("nuovo").size(), 1u);
}

TEST_F(Aperto, DetachingTheReplicaInUseMovesTheBunch) {
    const auto a = crea("a");
    apri();
    // The replica in use cannot be detached while it is the only active one; the registry stays
    // unchanged.
    EXPECT_EQ(messaggio([&] { test::aspetta(gestore.dissocia(id, a)); }),
              "È la sola replica attiva del Bunch aperto: chiudilo prima di dissociarla.");
    EXPECT_FALSE(registro.copia(id, a)->dissociata);

    const auto b = copia("b", "a");
    const auto c = copia("c", "a");
    // Detaching a replica not in use leaves a in use; detaching a then moves the open Bunch to b.
    test::aspetta(gestore.dissocia(id, c));
    EXPECT_TRUE(registro.copia(id, c)->dissociata);
    EXPECT_EQ(gestore.copiaAttuale()->id, a);
    test::aspetta(gestore.dissocia(id, a));
    EXPECT_TRUE(registro.copia(id, a)->dissociata);
    EXPECT_EQ(gestore.copiaAttuale()->id, b);
    // Saves now land in b, and nothing more reaches the detached replicas.
    const auto prima = segmenti("a");
    // The save lands in b only: a and c keep the segments they had.
    salva("dopo");
    EXPECT_EQ(segmenti("b").size(), prima.size() + 1);
    EXPECT_EQ(segmenti("a"), prima);
    EXPECT_EQ(segmenti("c"), prima);
}

class Salvataggi : public Aperto {
  protected:
    // Opening schedules an alignment 30 s later; advancing past it means the tests below start
    // with nothing pending.
    void SetUp() override {
        Aperto::SetUp();
        a = crea("a");
        b = copia("b", "a");
        apri();
        // The alignment that follows the sights written at opening.
        avanza(std::chrono::seconds(30));
        // Only alignments started from here on count.
        const Sincronizzazione* ultima = gestore.sincronizzazione().get();
        gestore.suCambio([this, ultima] {
            const auto r = gestore.sincronizzazione();
            if (r && r.get() != ultima) allineamenti.insert(r.get());
        });
    }
    std::string a, b;
    std::set<const Sincronizzazione*> allineamenti;
};

TEST_F(Salvataggi, ThreeSavesGiveThreePropagationsAndOneAlignmentAfterTheLast) {
    using namespace std::chrono_literals;
    std::string fase;
    gestore.suCambio([&] { fase = gestore.fase(); });
    // Each save is propagated to b at once: b gains one segment, matches a, and does not wait.
    for (int i = 0; i < 3; ++i) {
        const auto prima = segmenti("b");
        salva("login " + std::to_string(i));
        // The last word after a save: the alignment it scheduled, nothing running.
        EXPECT_EQ(fase, "in-attesa");
        EXPECT_EQ(segmenti("b").size(), prima.size() + 1) << i;
        EXPECT_EQ(segmenti("a"), segmenti("b"));
        EXPECT_FALSE(registro.copia(id, b)->daAllineare);
        // Saves come at t, t+10 s and t+20 s, so the one alignment falls 30 s after the last save:
        // 29 999 ms is not enough and 1 ms more starts it.
        if (i < 2) avanza(10000ms);
    }
    EXPECT_TRUE(allineamenti.empty());
    EXPECT_EQ(gestore.fase(), "in-attesa");
    avanza(29999ms);
    EXPECT_TRUE(allineamenti.empty());
    avanza(1ms);
    EXPECT_EQ(allineamenti.size(), 1u);
    avanza(std::chrono::minutes(10));
    EXPECT_EQ(allineamenti.size(), 1u);
    EXPECT_EQ(gestore.aperta()->elenco().size(), 3u);
}

TEST_F(Salvataggi, ASaveWrittenWhileTheBunchIsLockedStillReachesEveryReplica) {
    // Each write to a takes a second, so the lock below comes while the save is still writing.
    guasti_["a"].scritturaLenta = true;
    QCoro::Task<std::string> salvataggio =
        gestore.salva(std::nullopt, testataLogin("salvato alla chiusura"), Corpo{});
    gestore.chiudi();
    // At most five seconds of clock are given for the save to finish.
    for (int i = 0; i < 5 && !salvataggio.isReady(); ++i)
        avanza(std::chrono::seconds(1));
    EXPECT_EQ(messaggio([&] { test::aspetta(std::move(salvataggio)); }), "nessun errore");
    EXPECT_EQ(segmenti("a"), segmenti("b"));
    EXPECT_FALSE(registro.copia(id, b)->daAllineare);
    EXPECT_FALSE(gestore.aperta());
}

TEST_F(Salvataggi, AReplicaThatMissedAnOverlappingPropagationKeepsWaiting) {
    using namespace std::chrono_literals;
    // Two saves propagated in the background, both writing to a slow b: the first fails there
    // while the second is still on its way.
    guasti_["b"].scritturaLenta = true;
    OpzioniSalva inSottofondo;
    inSottofondo.sottofondo = true;
    test::aspetta(gestore.salva(std::nullopt, testataLogin("primo"), Corpo{}, inSottofondo));
    avanza(500ms);
    test::aspetta(gestore.salva(std::nullopt, testataLogin("secondo"), Corpo{}, inSottofondo));
    guasti_["b"].tutto = true;
    avanza(500ms);
    guasti_["b"].tutto = false;
    avanza(500ms);
    EXPECT_EQ(segmenti("b").size() + 1, segmenti("a").size());
    // The second propagation's success does not clear the wait left by the first.
    EXPECT_TRUE(registro.copia(id, b)->daAllineare);
    EXPECT_NE(registro.copia(id, b)->ultimoEsito, "allineata");
}

TEST_F(Salvataggi, AReplicaThatMissedASaveWaitsForAFullAlignment) {
    using namespace std::chrono_literals;
    guasti_["b"].tutto = true;
    // With b out of reach the save reaches only a; b is marked waiting and a retry is scheduled.
    salva("persa da b");
    EXPECT_TRUE(registro.copia(id, b)->daAllineare);
    EXPECT_TRUE(gestore.riprovaProgrammata());

    guasti_["b"].tutto = false;
    const auto seconda = segmenti("a");
    salva("arriva a b");
    const auto dopo = segmenti("a");
    std::set<std::string> nuovo;
    // Exactly one segment is new on a since the snapshot, and b received it.
    std::set_difference(dopo.begin(), dopo.end(), seconda.begin(), seconda.end(),
                        std::inserter(nuovo, nuovo.end()));
    ASSERT_EQ(nuovo.size(), 1u);
    EXPECT_TRUE(segmenti("b").contains(*nuovo.begin()));
    // b lacks the segment of the first save, so it keeps waiting while a does not.
    EXPECT_NE(segmenti("a"), segmenti("b"));
    EXPECT_TRUE(registro.copia(id, b)->daAllineare);
    EXPECT_FALSE(registro.copia(id, a)->daAllineare);

    // The retry two seconds later is a full alignment: b gets what it missed.
    avanza(2000ms);
    EXPECT_EQ(segmenti("a"), segmenti("b"));
    EXPECT_FALSE(registro.copia(id, b)->daAllineare);
}

TEST_F(Salvataggi, APropagationWritesOnlyWhereTheHeaderAgrees) {
    // c holds another Bunch; d is new and empty, marked to be created.
    auto altro = std::make_shared<LuogoMemoria>("c");
    // c holds testata(), whose id is kBunch and not this Bunch's id.
    test::aspetta(altro->scriviSeNonEsiste("tovrin.json", testoTestata(testata())));
    cartelle_["c"] = altro;
    const auto c = registra("c");
    cartelle_["d"] = std::make_shared<LuogoMemoria>("d");
    const auto d =
        registro.aggiungiCopia(vera, {"disco", "d", "d", std::nullopt, std::nullopt}, true)
            .copia.id;

    salva("nuovo");
    EXPECT_TRUE(segmenti("c").empty());
    EXPECT_EQ(registro.copia(id, c)->ultimoEsito,
              "discorde: " + std::string(testi_esito::kAltroBunch));
    EXPECT_TRUE(registro.copia(id, c)->daAllineare);
    // The new replica got the header and the block, and waits for all the rest.
    EXPECT_EQ(cartelle_["d"]->blocchi().at("tovrin.json"), testoTestata(vera));
    EXPECT_EQ(segmenti("d").size(), 1u);
    EXPECT_TRUE(registro.copia(id, d)->daAllineare);
    EXPECT_TRUE(gestore.riprovaProgrammata());
}

TEST_F(Salvataggi, ASaveMovesToAnotherReplicaWhenTheOneInUseFails) {
    struct Caso {
        const char* nome;
        Guasti guasto;
    };
    // Guasti is filled in declaration order: the first case sets tutto, the second sets
    // scrittureRifiutate.
    for (const Caso caso : {Caso{"unreachable", {true, false, false}},
                            Caso{"the write landed but failed", {false, true, false}}}) {
        SCOPED_TRACE(caso.nome);
        gestore.chiudi();
        for (auto& [nome, guasto] : guasti_)
            guasto = {};
        apri(a);
        const auto prima = segmenti("a");
        guasti_["a"] = caso.guasto;

        // The save fails on a and continues on b, which becomes the replica in use.
        const std::string rec = salva(caso.nome);
        EXPECT_EQ(gestore.copiaAttuale()->id, b);
        guasti_["a"] = {};
        // With a healthy and forgotten, the alignment copies the change to a: a gains exactly one
        // segment and the record has one version.
        gestore.dimenticaLuogo(id, a);
        test::aspetta(gestore.riallinea(id));
        // One segment for the change, whichever replica took it first.
        EXPECT_EQ(segmenti("a").size(), prima.size() + 1);
        EXPECT_EQ(segmenti("a"), segmenti("b"));
        EXPECT_EQ(gestore.aperta()->versioni(rec).size(), 1u);
    }
}

TEST_F(Salvataggi, AJobFailingOnTheReplicaInUseRunsOnceMoreOnTheNext) {
    struct Caso {
        const char* nome;
        bool erroreDelBunch;
        std::string atteso;
        int volte;
        bool spostata;
    };
    // A place failure moves the job to the next replica and runs it a second time; an error from
    // the Bunch is passed on after one run, and the replica stays the same.
    for (const Caso& caso : {Caso{"place failure", false, "nessun errore", 2, true},
                             Caso{"refusal of the Bunch", true, "Login inesistente.", 1, false}}) {
        SCOPED_TRACE(caso.nome);
        gestore.chiudi();
        apri(a);
        int volte = 0;
        Gestore::Lavoro lavoro = [&](Cassaforte&) -> QCoro::Task<void> {
            ++volte;
            // A second run returns at once, so it succeeds on b.
            if (volte > 1) co_return;
            if (caso.erroreDelBunch) throw ErroreCassaforte("Login inesistente.");
            // Makes a unreachable before throwing, so the engine must move to b.
            guasti_["a"].tutto = true;
            throw ErroreLuogo("Cartella non raggiungibile (rete)");
        };
        EXPECT_EQ(messaggio([&] { test::aspetta(gestore.conCopiaInUso(lavoro)); }), caso.atteso);
        EXPECT_EQ(volte, caso.volte);
        EXPECT_EQ(gestore.copiaAttuale()->id, caso.spostata ? b : a);
        for (auto& [nome, guasto] : guasti_)
            guasto = {};
    }
    // Nothing open: nothing to run.
    gestore.chiudi();
    // With nothing open, conCopiaInUso throws "Nessun Bunch aperto.".
    EXPECT_EQ(messaggio([&] {
                  test::aspetta(
                      gestore.conCopiaInUso([](Cassaforte&) -> QCoro::Task<void> { co_return; }));
              }),
              "Nessun Bunch aperto.");
}

TEST_F(Salvataggi, FavouritesInItalianOrder) {
    for (const auto* etichetta : {"zeta", "Èrba", "albero", "casa"})
        test::aspetta(gestore.preferenza(etichetta, true));
    test::aspetta(gestore.preferenza("casa", false));
    // "casa" was unset, and "Èrba" sorts between "albero" and "zeta".
    EXPECT_EQ(gestore.preferite(), (std::vector<std::string>{"albero", "Èrba", "zeta"}));
    // Each change reached the other replica at once.
    EXPECT_EQ(segmenti("a"), segmenti("b"));
}

TEST_F(Salvataggi, QuittingAlignsWhatIsDueAtOnce) {
    salva("ultimo");
    // The save scheduled an alignment, so quitting is held back until tentaPrimaDiUscire runs it
    // at once and then answers true.
    EXPECT_FALSE(gestore.puoUscire());
    EXPECT_TRUE(test::aspetta(gestore.tentaPrimaDiUscire()));
    EXPECT_EQ(allineamenti.size(), 1u);
    EXPECT_FALSE(gestore.sincronizzazioneProgrammata());
    EXPECT_EQ(gestore.fase(), "ferma");
}

TEST_F(Salvataggi, BackgroundPropagationsAreAwaited) {
    guasti_["b"].lento = true;
    OpzioniSalva opzioni;
    opzioni.sottofondo = true;
    // b's reads are slow, so the save returns before b holds the block and the engine stays
    // "in-corso".
    test::aspetta(gestore.salva(std::nullopt, testataLogin("uno"), Corpo{}, opzioni));
    EXPECT_NE(segmenti("a"), segmenti("b"));
    EXPECT_EQ(gestore.fase(), "in-corso");
    bool finite = false;
    auto attesa = [&]() -> QCoro::Task<void> {
        co_await gestore.attendiDiffusioni();
        finite = true;
    };
    // attendiDiffusioni finishes only after the clock lets b's reads through, at most ten seconds
    // here.
    QCoro::Task<void> compito = attesa();
    EXPECT_FALSE(finite);
    for (int i = 0; i < 10 && !finite; ++i)
        avanza(std::chrono::seconds(1));
    EXPECT_TRUE(finite);
    EXPECT_EQ(segmenti("a"), segmenti("b"));
}

TEST_F(Tempi, PeriodicAlignmentSkipsWhileAJobRuns) {
    using namespace std::chrono_literals;
    cartella("a", testata(), {segmento(1)});
    cartella("b", testata(), {segmento(2)});
    gestore.suCambio([&] {
        if (gestore.sincronizzazione()) allineamenti.insert(gestore.sincronizzazione().get());
    });
    // Five minutes: nothing at 4:59.999, one alignment exactly at 5:00.
    gestore.impostaSincroniaPeriodica(5);
    avanza(std::chrono::minutes(5) - 1ms);
    EXPECT_TRUE(allineamenti.empty());
    avanza(1ms);
    EXPECT_EQ(allineamenti.size(), 1u);

    // A slow alignment is running: sincronizzaTutti leaves it alone.
    guasti_["b"].lento = true;
    // The slow alignment adds its record at once, so two are counted; sincronizzaTutti then
    // returns without starting another because work is running.
    QCoro::Task<EsitoAllineamento> lento = gestore.riallinea(kBunch);
    EXPECT_EQ(allineamenti.size(), 2u);
    test::aspetta(gestore.sincronizzaTutti());
    EXPECT_EQ(allineamenti.size(), 2u);
    for (int i = 0; i < 30 && !lento.isReady(); ++i)
        avanza(std::chrono::seconds(1));
    EXPECT_TRUE(lento.isReady());

    // Zero minutes cancels the periodic timer, so thirty more minutes add nothing.
    gestore.impostaSincroniaPeriodica(0);
    avanza(std::chrono::minutes(30));
    EXPECT_EQ(allineamenti.size(), 2u);
}

// Another Bunch's file, as another device leaves it under a replica's name.
Byte fileDiUnAltroBunch() {
    // The header is testata(), with kBunch as its id, plus a segment of its own.
    return scriviFile(
        {{"tovrin.json", testoTestata(testata())}, {segmento(7).nome, segmento(7).dati}});
}

TEST_F(Aperto, AReplicaToBeCreatedThatAnotherBunchTookReceivesNothing) {
    crea("primo");
    apri();
    // The sister was asked for while the stick was away; meanwhile another device made a
    // Bunch of its own under that name.
    const Byte suo = fileDiUnAltroBunch();
    // Registered to be created while another Bunch's file already sits under that name.
    const auto usb = fileReplica("usb", suo, true);

    salva("dopo");
    // The save leaves the file byte-identical, clears daCreare and records the replica as another
    // Bunch; later saves and alignments leave it as it is.
    EXPECT_EQ(*file_["usb"]->contenuto(), suo);
    const auto record = *registro.copia(id, usb);
    EXPECT_FALSE(record.daCreare);
    EXPECT_EQ(record.ultimoEsito, "discorde: è un altro Bunch");

    salva("ancora");
    test::aspetta(gestore.riallinea(id));
    EXPECT_EQ(*file_["usb"]->contenuto(), suo);
    EXPECT_EQ(registro.copia(id, usb)->ultimoEsito, "discorde: è un altro Bunch");
}

TEST_F(Aperto, AFileReplacedBeforeTheLockNeverTakesTheAppend) {
    crea("primo");
    const auto usb = fileReplica("usb", std::nullopt, true);
    apri();
    // The opening created the file with this Bunch's header.
    const Byte nostro = *file_["usb"]->contenuto();
    ASSERT_TRUE(test::nomiIn(nostro).contains("tovrin.json"));
    // Between the look at the header and the write, another Bunch's file takes its place:
    // the write itself, under the lock, refuses.
    auto luogo = gestore.luogoDi(id, *registro.copia(id, usb));
    // The header is read first; the file is then swapped for another Bunch's before the write.
    test::aspetta(luogo->leggi("tovrin.json"));
    const Byte suo = fileDiUnAltroBunch();
    file_["usb"]->imposta(suo);
    // The write checks the header again under the lock and refuses, leaving the other Bunch's file
    // unchanged.
    EXPECT_THROW(test::aspetta(luogo->scriviMolti({segmento(3)})), ErroreTestataAltrui);
    EXPECT_EQ(*file_["usb"]->contenuto(), suo);
    // And a place that lost its header is not given one by a block.
    file_["usb"]->imposta(scriviFile({}));
    EXPECT_THROW(test::aspetta(luogo->scriviMolti({segmento(3)})), ErroreLuogo);
}

TEST_F(Allineamento, ConflictCopiesGoOnlyIntoReplicasHoldingTheBunch) {
    const auto a = contenitore("a", testata(), {segmento(1)});
    cartella("b", testata(), {segmento(1)});
    auto conflitto = std::make_shared<test::FileRileggibile>("a (1)");
    conflitto->imposta(scriviFile(
        {{"tovrin.json", testoTestata(testata())}, {segmento(2).nome, segmento(2).dati}}));
    gestore.impostaVicine(
        [&](RiferimentoLuogo) -> QCoro::Task<std::vector<std::unique_ptr<LuogoFile>>> {
            std::vector<std::unique_ptr<LuogoFile>> r;
            r.push_back(std::make_unique<LuogoFile>(std::make_unique<FileCondiviso>(conflitto)));
            co_return r;
        });
    // Another "a" was copied over the replica's file.
    const Byte suo = scriviFile({{"tovrin.json", testoTestata(testata("DwAOAQ0CDAMLBAoFCQYIBw"))},
                                 {segmento(7).nome, segmento(7).dati}});
    file_["a"]->imposta(suo);

    // a is discordant, so the conflict copy beside it is not taken back and its segment does not
    // reach b.
    const auto esito = riallinea();
    EXPECT_EQ(di(esito, a).stato, StatoCopia::discorde);
    EXPECT_EQ(*file_["a"]->contenuto(), suo);
    EXPECT_TRUE(gestore.conflittiRipresi(kBunch).empty());
    EXPECT_FALSE(nomi("b").contains(segmento(2).nome));
}

TEST_F(Allineamento, AReplicaThatRefusesWritesIsNeverInLine) {
    // Zeros after the last block, as a crash leaves a file on some file systems.
    const auto a = contenitore("a", testata(), {segmento(1)});
    // Sixty-four zero bytes are appended after the last block.
    Byte guasto = *file_["a"]->contenuto();
    guasto.resize(guasto.size() + 64, 0);
    file_["a"]->imposta(guasto);
    cartella("b", testata(), {segmento(1)});

    const auto esito = riallinea();
    // The damaged file is treated as out of reach, its error names «Verifica e ripara», and it
    // keeps waiting.
    EXPECT_EQ(di(esito, a).stato, StatoCopia::irraggiungibile);
    EXPECT_NE(di(esito, a).errore->find("«Verifica e ripara»"), std::string::npos);
    EXPECT_FALSE(esito.completo);
    EXPECT_TRUE(registro.copia(kBunch, a)->daAllineare);
}

TEST_F(Aperto, ReadingNeverStartsFromAReplicaKnownToBeBehind) {
    const auto usb = crea("usb");
    copia("home", "usb");
    apri();
    salva("prima");
    gestore.chiudi();

    struct Caso {
        const char* nome;
        // The second case's lambda ignores its argument, so the stick keeps refusing writes after
        // guasto(false).
        std::function<void(bool)> guasto;  // true: the stick misses the save; false: back
        bool tornaScrivibile;
    };
    const std::vector<Caso> casi = {
        // The stick was away during a save and is back.
        {"away", [&](bool via) { guasti_["usb"].tutto = via; }, true},
        // The stick reads but refuses writes for good: a save went to the other replica.
        {"refuses writes", [&](bool) { guasti_["usb"].scrittureRifiutate = true; }, false},
    };
    int n = 0;
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        const std::string codice = "nuovo-" + std::to_string(++n);
        caso.guasto(true);
        // Forgetting the place makes each opening see the current fault state.
        gestore.dimenticaLuogo(id, usb);
        apri();
        salva(codice);
        gestore.chiudi();
        caso.guasto(false);
        gestore.dimenticaLuogo(id, usb);
        EXPECT_TRUE(registro.copia(id, usb)->daAllineare);

        // A reader asks for the stick first, as the preferred replica.
        Cassaforte& c = apriPerLeggere(usb);
        // The save made while the stick missed it is found, so reading did not start from the
        // stick while it was behind.
        EXPECT_TRUE(c.trovaCodice(codice));
        // A stick that accepts writes again is brought up to date and used; one that refuses stays
        // waiting, and the note explains that an aligned replica was read first.
        EXPECT_EQ(gestore.copiaAttuale()->id == usb, caso.tornaScrivibile);
        EXPECT_EQ(registro.copia(id, usb)->daAllineare, !caso.tornaScrivibile);
        if (!caso.tornaScrivibile) {
            EXPECT_EQ(gestore.noteApertura().at(usb),
                      "in attesa di modifiche (non raggiungibile: File guasto: non scrivo.): letta "
                      "prima una replica allineata");
        }
        gestore.chiudi();
    }
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

TEST_F(Aperto, ANewRecoveryKeyTakesTheOldBlocksOutOfFileReplicasOnly) {
    crea("cartella");
    const auto usb = fileReplica("usb", std::nullopt, true);
    apri();
    const auto vecchia = test::aspetta(gestore.creaRecupero(BufferSicuro::daTesto(kPassword),
                                                            std::nullopt, ParametriKdf{1, 8192}));
    // The first key has no earlier block, so nothing is removed and nothing is left behind.
    EXPECT_EQ(vecchia.tolteDa, 0u);
    EXPECT_TRUE(vecchia.restano.empty());
    const auto recuperi = [&](const std::string& replica) {
        std::set<std::string> r;
        const auto luogo = gestore.luogoDi(id, *registro.copia(id, replica));
        for (const auto& nome : test::aspetta(luogo->elenca("rec")))
            r.insert(nome);
        return r;
    };
    // The folder is the first active copy, since crea registered it before the file.
    const std::string cartella = registro.copieAttive(id).front().id;
    ASSERT_EQ(recuperi(usb).size(), 1u);
    ASSERT_EQ(recuperi(cartella), recuperi(usb));

    const auto nuova = test::aspetta(gestore.creaRecupero(BufferSicuro::daTesto(kPassword),
                                                          std::nullopt, ParametriKdf{1, 8192}));
    EXPECT_NE(nuova.codice.testo(), vecchia.codice.testo());
    // Only the file is rewritten without the old block; the folder holds both blocks and is
    // reported with no error.
    EXPECT_EQ(nuova.tolteDa, 1u);
    // The folder keeps the old block and says so; the file holds the new one alone.
    ASSERT_EQ(nuova.restano.size(), 1u);
    EXPECT_EQ(nuova.restano[0].replica, "cartella");
    EXPECT_FALSE(nuova.restano[0].errore);
    EXPECT_EQ(recuperi(cartella).size(), 2u);
    ASSERT_EQ(recuperi(usb).size(), 1u);
    EXPECT_TRUE(recuperi(cartella).contains(*recuperi(usb).begin()));

    // The new code opens the Bunch through the engine, in place of the password.
    gestore.chiudi();
    OpzioniApertura conCodice;
    conCodice.conRecupero = true;
    // The new recovery code opens the Bunch from the file in place of the password.
    Cassaforte* c =
        test::aspetta(gestore.apri(id, nuova.codice.copia(), usb, std::move(conCodice)));
    EXPECT_TRUE(c->apertaConRecupero());
}

TEST_F(Aperto, AlignmentTakesWithdrawnRecoveryBlocksOutOfFilesUnlessAFolderKeepsThem) {
    const auto cartella = crea("cartella");
    const auto usb = fileReplica("usb", std::nullopt, true);
    const auto disco = fileReplica("disco", std::nullopt, true);
    apri();
    const auto recuperi = [&](const std::string& nome) {
        std::set<std::string> r;
        for (const auto& n : test::nomiIn(*file_[nome]->contenuto())) {
            if (n.starts_with("rec/")) r.insert(n);
        }
        return r;
    };
    test::aspetta(gestore.creaRecupero(BufferSicuro::daTesto(kPassword), std::nullopt,
                                       ParametriKdf{1, 8192}));
    // The disk file is away while the key is replaced: it comes back with the old block.
    const Byte via = *file_["disco"]->contenuto();
    test::aspetta(gestore.creaRecupero(BufferSicuro::daTesto(kPassword), std::nullopt,
                                       ParametriKdf{1, 8192}));
    const std::set<std::string> nuovo = recuperi("usb");
    ASSERT_EQ(nuovo.size(), 1u);
    file_["disco"]->imposta(via);
    gestore.dimenticaLuogo(id, disco);

    // The folder, which keeps old blocks, would bring it straight back: the files keep it.
    test::aspetta(gestore.riallinea(id));
    EXPECT_EQ(recuperi("usb").size(), 2u);
    EXPECT_EQ(recuperi("disco").size(), 2u);

    // With the folder out of reach, each file drops it.
    guasti_["cartella"].tutto = true;
    gestore.dimenticaLuogo(id, cartella);
    test::aspetta(gestore.riallinea(id));
    EXPECT_EQ(recuperi("usb"), nuovo);
    EXPECT_EQ(recuperi("disco"), nuovo);
}

}  // namespace
}  // namespace tovrin
