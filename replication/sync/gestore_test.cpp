#include "replication/sync/gestore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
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
#include "replication/registry/prova_registro.h"
#include "replication/replicas/identita.h"
#include "replication/replicas/lapidi.h"
#include "replication/replicas/prova_repliche.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

const std::string kBunch = "AAECAwQFBgcICQoLDA0ODw";

Json testata(std::string id = kBunch, std::string sale = "c2FsZQ") {
    return Json{{"formato", "tovrin/1"},
                {"id", std::move(id)},
                {"etichetta", "Famiglia"},
                {"kdf", {{"alg", "argon2id"}, {"ops", 3}, {"mem", 134217728}, {"sale", sale}}},
                {"chiave", "Y2hpYXZl"}};
}

Byte testoTestata(const Json& t) {
    return testoInByte(t.dump(2) + "\n");
}

// A segment block whose name carries the fingerprint of its data.
BloccoNominato segmento(int n) {
    Byte dati = testoInByte("segmento " + std::to_string(n));
    const std::string hlc = "00000000" + std::to_string(n % 10) + ".0000.abcd1234";
    return {percorsoBlocco("seg", nomeSegmento(hlc, improntaDi(dati))), dati};
}

// A file shared between the test, which looks at it, and the place the engine opens over it.
class FileCondiviso : public FileBackend {
  public:
    explicit FileCondiviso(std::shared_ptr<test::FileRileggibile> file) : file_(std::move(file)) {}
    std::string tipo() const override { return file_->tipo(); }
    std::string descrizione() const override { return file_->descrizione(); }
    QCoro::Task<std::optional<Byte>> leggi() override { return file_->leggi(); }
    bool haAccoda() const override { return true; }
    QCoro::Task<bool> accoda(std::uint64_t posizione, Byte dati,
                             std::uint64_t lunghezzaVista) override {
        ++accodati;
        return file_->accoda(posizione, std::move(dati), lunghezzaVista);
    }
    QCoro::Task<void> conBlocco(std::function<QCoro::Task<void>()> lavoro) override {
        return file_->conBlocco(std::move(lavoro));
    }
    static inline int accodati = 0;

  private:
    std::shared_ptr<test::FileRileggibile> file_;
};

// A folder place shared the same way.
class CartellaCondivisa : public Luogo {
  public:
    explicit CartellaCondivisa(std::shared_ptr<LuogoMemoria> m) : m_(std::move(m)) {}
    std::string tipo() const override { return "memoria"; }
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

  private:
    std::shared_ptr<LuogoMemoria> m_;
};

class Allineamento : public testing::Test {
  protected:
    // A container replica holding the header (when given), an identity and the blocks.
    std::string contenitore(const std::string& nome, std::optional<Json> t,
                            const std::vector<BloccoNominato>& blocchi, bool daCreare = false) {
        const Byte identita = bloccoIdentita(kBunch, "id-" + nome, "2026-01-01T00:00:00.000Z");
        const Byte intestazione = t ? testoTestata(*t) : Byte{};
        std::vector<BloccoDaScrivere> tutti;
        if (t) tutti.push_back({"tovrin.json", intestazione});
        tutti.push_back({"copia.json", identita});
        for (const auto& b : blocchi)
            tutti.push_back({b.nome, b.dati});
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
        return registra(nome, std::nullopt, false);
    }
    std::string irraggiungibile(const std::string& nome) { return registra(nome, "file", false); }
    std::string registra(const std::string& nome, std::optional<std::string> formato,
                         bool daCreare) {
        return registro
            .aggiungiCopia(testata(), {"disco", nome, nome, formato, std::nullopt}, daCreare)
            .copia.id;
    }

    std::set<std::string> nomi(const std::string& nome) {
        std::set<std::string> r;
        if (cartelle_.contains(nome)) {
            for (const auto& [percorso, dati] : cartelle_[nome]->blocchi())
                r.insert(percorso);
        } else {
            const Byte contenuto = *file_[nome]->contenuto();
            for (const auto& b : leggiBlocchi(contenuto).blocchi)
                r.insert(b.nome);
        }
        return r;
    }

    EsitoAllineamento riallinea() { return test::aspetta(gestore.riallinea(kBunch)); }

    static const EsitoCopia& di(const EsitoAllineamento& e, const std::string& id) {
        for (const auto& c : e.copie) {
            if (c.id == id) return c;
        }
        throw std::runtime_error("no outcome for " + id);
    }

    void SetUp() override { FileCondiviso::accodati = 0; }
    void avanza(std::chrono::milliseconds quanto) {
        orario.avanza(quanto);
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // Lets every wait still on the clock wake up and find it is no longer wanted.
        gestore.fermaRiprova();
        avanza(std::chrono::hours(1));
    }

    test::CartellaTemporanea datiRegistro;
    ArchivioRegistro archivio{datiRegistro.percorso()};
    OrarioManuale orario;
    Registro registro{archivio, orario, casuali, "prova"};
    std::map<std::string, std::shared_ptr<test::FileRileggibile>> file_;
    std::map<std::string, std::shared_ptr<LuogoMemoria>> cartelle_;
    int aperture = 0;
    int fallite = 0;
    std::vector<Passo> passi;
    Gestore gestore{registro,
                    [this](const CopiaRegistro& c) -> std::unique_ptr<Luogo> {
                        ++aperture;
                        if (file_.contains(c.rif))
                            return std::make_unique<LuogoFile>(
                                std::make_unique<FileCondiviso>(file_[c.rif]), orario);
                        if (cartelle_.contains(c.rif))
                            return std::make_unique<CartellaCondivisa>(cartelle_[c.rif]);
                        ++fallite;
                        throw ErroreLuogo("Cartella non trovata: " + c.rif);
                    },
                    orario, casuali};
};

TEST_F(Allineamento, ThreeReplicasEndWithTheUnion) {
    const auto s = std::vector{segmento(1), segmento(2), segmento(3), segmento(4)};
    const auto a = contenitore("a", testata(), {s[0], s[1]});
    const auto b = contenitore("b", testata(), {s[1], s[2]});
    const auto c = cartella("c", testata(), {s[3]});
    registro.segnaDaAllineare(kBunch);

    gestore.suCambio([&] {
        const auto r = gestore.sincronizzazione();
        if (passi.empty() || passi.back() != r->passo) passi.push_back(r->passo);
    });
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
    EXPECT_EQ(gestore.sincronizzazione()->origine(), "automatica");
}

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

TEST_F(Allineamento, AnUnreachableReplicaDoesNotStopTheOthers) {
    const auto a = contenitore("a", testata(), {segmento(1)});
    const auto b = cartella("b", testata(), {segmento(2)});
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
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        registro.modifica([](ValoreRegistro& v) { v.cassaforti.clear(); });
        file_.clear();
        cartelle_.clear();
        const auto buona = contenitore("buona", testata(), {segmento(1)});
        const auto prova = contenitore("prova", caso.testata, {segmento(2)}, caso.daCreare);

        const auto esito = test::aspetta(gestore.riallinea(kBunch, testata()));
        const auto& e = di(esito, prova);
        EXPECT_EQ(e.stato, caso.stato);
        EXPECT_EQ(e.errore, caso.errore ? std::optional<std::string>(*caso.errore) : std::nullopt);
        EXPECT_EQ(e.testataCreata, caso.daCreare);
        EXPECT_EQ(nomi("prova").contains(segmento(1).nome), caso.riceve);
        // What a replica out of line holds never reaches the others.
        EXPECT_EQ(nomi("buona").contains(segmento(2).nome), caso.riceve);
        EXPECT_EQ(di(esito, buona).stato, StatoCopia::allineata);
        if (caso.daCreare) {
            EXPECT_FALSE(registro.copia(kBunch, prova)->daCreare);
        }
    }
}

TEST_F(Allineamento, ATombstonedReplicaIsSetAside) {
    const auto a = contenitore("a", testata(), {segmento(1)});
    const auto b = cartella("b", testata(), {segmento(2)});
    CampiLapide campi{kBunch,     "Famiglia",  "2026-03-01T10:00:00.000Z",
                      "abcd1234", "Portatile", testata()};
    const Byte lapide = fileLapide(creaLapide(BufferSicuro::casuale(32), campi));
    auto tomba = std::make_shared<test::FileRileggibile>("tomba");
    tomba->imposta(lapide);
    file_["tomba"] = tomba;
    const auto t = registra("tomba", "file", false);

    const auto esito = riallinea();
    EXPECT_TRUE(esito.completo);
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

class Tempi : public Allineamento {
  protected:
    std::set<const Sincronizzazione*> allineamenti;
};

TEST_F(Tempi, RetriesFollowTheScheduleUntilNothingWaits) {
    using namespace std::chrono_literals;
    cartella("qui", testata(), {segmento(1)});
    const auto via = irraggiungibile("chiavetta");
    registro.segnaDaAllineare(kBunch);
    EXPECT_EQ(gestore.fase(), "errore");
    gestore.programmaRiprova();
    EXPECT_EQ(gestore.fase(), "in-attesa");
    EXPECT_FALSE(gestore.puoUscire());

    // Each alignment tries to open the missing replica once.
    for (const auto ritardo : {2000ms, 5000ms, 15000ms, 30000ms, 60000ms, 60000ms, 60000ms}) {
        const int prima = fallite;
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
    avanza(60000ms);
    EXPECT_FALSE(registro.copia(kBunch, via)->daAllineare);
    EXPECT_FALSE(gestore.riprovaProgrammata());
    EXPECT_EQ(gestore.fase(), "ferma");
    EXPECT_TRUE(gestore.puoUscire());

    // The next failure starts again from the first delay.
    file_.erase("chiavetta");
    gestore.dimenticaLuogo(kBunch, via);
    riallinea();
    ASSERT_TRUE(gestore.riprovaProgrammata());
    const int prima = fallite;
    avanza(2000ms);
    EXPECT_EQ(fallite, prima + 1);
}

TEST_F(Tempi, QuittingWaitsOnlyForReplicasThatAreNotRemovable) {
    cartella("qui", testata(), {segmento(1)});
    const auto via = irraggiungibile("chiavetta");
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
    avanza(std::chrono::minutes(10));
    EXPECT_EQ(allineamenti.size(), 1u);
}

}  // namespace
}  // namespace tovrin
