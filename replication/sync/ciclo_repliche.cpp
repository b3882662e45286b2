#include "replication/sync/ciclo_repliche.h"

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <set>
#include <utility>

#include "core/bunch/cassaforte.h"
#include "core/bunch/errori.h"
#include "core/bunch/identificativi.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/codifiche.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/formato_file.h"
#include "replication/places/luogo_file.h"
#include "replication/replicas/famiglie_blocchi.h"
#include "replication/replicas/operazioni_sorelle.h"
#include "replication/replicas/sorelle.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kNessunBunch = "In questo luogo non c'è un Bunch tovrin (manca tovrin.json).";
constexpr const char* kAltroBunch = "In questo luogo c'è già un altro Bunch.";
constexpr const char* kNienteDaCopiare = "Nessuna replica raggiungibile da cui copiare.";
constexpr const char* kNonTrovata = "Replica non trovata.";
constexpr const char* kGiaFile = "Questa replica è già un file.";
constexpr const char* kNonFile = "Il luogo scelto non è un file.";
constexpr const char* kInUso =
    "Non puoi togliere dall'elenco la replica in uso: chiudi prima il Bunch.";
constexpr const char* kNienteDaEsportare = "Nessuna replica raggiungibile da cui creare il file.";
constexpr const char* kCartellaSenzaBunch = "In questa replica non c'è un Bunch.";
constexpr const char* kApriPerCancellare = "Apri il Bunch per cancellare una sua replica.";
constexpr const char* kCancellaInUso =
    "È la replica in uso: scegli «Apri da questa per prima» su un'altra, riapri il Bunch e "
    "riprova.";
constexpr const char* kCancellaCartella =
    "È una replica-cartella del formato vecchio: convertila prima in file, oppure cancellala tu.";
constexpr const char* kUnicaReplica =
    "È l'unica replica: per eliminare tutto usa «Cancella il Bunch».";
constexpr const char* kNonAllineate =
    "Prima di cancellarla, questa replica e almeno un'altra devono essere allineate (potrebbe "
    "avere modifiche che solo lei ha): sincronizza e riprova.";
constexpr const char* kNonCancellabile = "Questa replica non si può cancellare da qui.";

// The folders a transfer file takes from a folder replica.
constexpr std::array<std::string_view, 4> kFamiglieTrasferite = {"seg", "dep", "in", "acc"};

}  // namespace

std::vector<std::string> dispositiviSoloSu(const Json& sorelle, std::string_view identita,
                                           std::string_view questoDispositivo) {
    std::vector<std::string> nomi;
    if (identita.empty()) return nomi;
    struct Dispositivo {
        std::set<std::string> viste;
        std::string nome;
        std::string quando;  // of the sight its name comes from: the newest gives the name
    };
    std::vector<std::string> ordine;
    std::map<std::string, Dispositivo> dispositivi;
    for (const auto& sorella : leggiSorelle(sorelle)) {
        if (sorella.morta) continue;
        for (const auto& vista : sorella.viste) {
            if (vista.dispositivo == questoDispositivo) continue;
            auto [it, nuovo] = dispositivi.try_emplace(vista.dispositivo);
            if (nuovo) ordine.push_back(vista.dispositivo);
            Dispositivo& d = it->second;
            d.viste.insert(sorella.id);
            if (nuovo || vista.quando > d.quando) {
                d.nome = vista.nomeDispositivo;
                d.quando = vista.quando;
            }
        }
    }
    for (const auto& id : ordine) {
        const Dispositivo& d = dispositivi.at(id);
        if (d.viste.size() == 1 && *d.viste.begin() == identita) nomi.push_back(d.nome);
    }
    return nomi;
}

CicloRepliche::CicloRepliche(Gestore& gestore, Registro& registro, Dissocia dissocia)
    : gestore_(gestore), registro_(registro), dissocia_(std::move(dissocia)) {}

bool CicloRepliche::inUso(std::string_view idBunch, std::string_view idCopia) const {
    const Cassaforte* aperta = gestore_.aperta();
    if (!aperta || aperta->id() != idBunch) return false;
    const std::optional<CopiaRegistro> attuale = gestore_.copiaAttuale();
    return attuale && attuale->id == idCopia;
}

QCoro::Task<CicloRepliche::Esistente> CicloRepliche::aggiungiEsistente(std::shared_ptr<Luogo> luogo,
                                                                       RiferimentoLuogo rif) {
    std::optional<TestataBunch> testata = co_await Cassaforte::leggiTestata(*luogo);
    if (!testata) throw ErroreCassaforte(kNessunBunch);
    // The registry refuses a Bunch deleted from here, with its own words.
    const ValoreRegistro prima = registro_.valore();
    Registro::Aggiunta aggiunta = registro_.aggiungiCopia(*testata, rif);
    if (!(registro_.valore() == prima)) gestore_.notificaCambio();
    Esistente risposta{std::move(aggiunta.voce), !aggiunta.nuovaCassaforte};
    if (risposta.sorella) {
        EsitoAllineamento esito = co_await gestore_.riallinea(risposta.voce.id, *testata);
        static_cast<void>(esito);
        if (auto voce = registro_.voce(risposta.voce.id)) risposta.voce = std::move(*voce);
    }
    co_return risposta;
}

QCoro::Task<CicloRepliche::Riempita> CicloRepliche::riempi(std::string idBunch,
                                                           std::shared_ptr<Luogo> luogo,
                                                           RiferimentoLuogo rif) {
    const std::string nomeTestata(blocchi::kTestata);
    const std::optional<Byte> presente = co_await luogo->leggi(nomeTestata);
    if (presente) {
        if (!testataDelBunch(testataDaByte(*presente), idBunch))
            throw ErroreCassaforte(kAltroBunch);
    }

    std::optional<Json> riferimento;
    if (const Cassaforte* aperta = gestore_.aperta(); aperta && aperta->id() == idBunch) {
        riferimento = aperta->testata();
    } else {
        Gestore::Raggiungibili raggiungibili = gestore_.copieRaggiungibili(idBunch);
        std::optional<Json> letta =
            co_await gestore_.testataDaUnaCopia(idBunch, raggiungibili.pronte);
        riferimento = std::move(letta);
    }
    if (!riferimento) throw ErroreCassaforte(kNienteDaCopiare);

    // An empty place is marked to be created, so that the alignment writes the header there;
    // one that already holds it only receives what it lacks.
    const std::optional<VoceRegistro> primaDi = registro_.voce(idBunch);
    const bool giaElencata =
        primaDi &&
        std::any_of(primaDi->copie.begin(), primaDi->copie.end(),
                    [&](const CopiaRegistro& c) { return c.tipo == rif.tipo && c.rif == rif.rif; });
    Registro::Aggiunta aggiunta = registro_.aggiungiCopia(*riferimento, rif, !presente);
    if (!presente && !aggiunta.copia.daCreare) {
        // A replica already listed whose file is gone, asked for again: it is made anew there,
        // and a detached one is attached again, as the person asked.
        const std::string idCopia = aggiunta.copia.id;
        registro_.modifica([&](ValoreRegistro& v) {
            VoceRegistro* voce = v.voce(idBunch);  // another program may have removed it since
            if (CopiaRegistro* c = voce ? voce->trova(idCopia) : nullptr) c->daCreare = true;
        });
        registro_.riassocia(idBunch, idCopia);
    }
    gestore_.notificaCambio();
    EsitoAllineamento esito = co_await gestore_.riallinea(idBunch, *riferimento);
    // Another device made a different Bunch in the same empty place at the same moment and
    // got there first: this one lost, and the new record goes as if never asked for.
    const auto nuova = std::find_if(esito.copie.begin(), esito.copie.end(),
                                    [&](const EsitoCopia& e) { return e.id == aggiunta.copia.id; });
    if (!presente && nuova != esito.copie.end() && nuova->stato == StatoCopia::discorde) {
        if (!giaElencata) {
            registro_.rimuoviCopia(idBunch, aggiunta.copia.id);
            gestore_.dimenticaLuogo(idBunch, aggiunta.copia.id);
            gestore_.notificaCambio();
        }
        throw ErroreCassaforte(kAltroBunch);
    }
    co_return Riempita{std::move(esito), aggiunta.copia.id};
}

QCoro::Task<EsitoAllineamento> CicloRepliche::creaSorella(std::string idBunch,
                                                          std::shared_ptr<Luogo> luogo,
                                                          RiferimentoLuogo rif) {
    Riempita riempita = co_await riempi(std::move(idBunch), std::move(luogo), std::move(rif));
    co_return std::move(riempita.esito);
}

QCoro::Task<CicloRepliche::Conversione> CicloRepliche::convertiInFile(std::string idBunch,
                                                                      std::string idCopia,
                                                                      std::shared_ptr<Luogo> luogo,
                                                                      RiferimentoLuogo rif) {
    const std::optional<CopiaRegistro> vecchia = registro_.copia(idBunch, idCopia);
    if (!vecchia) throw ErroreCassaforte(kNonTrovata);
    if (vecchia->inUnFile()) throw ErroreCassaforte(kGiaFile);
    if (!rif.inUnFile()) throw ErroreCassaforte(kNonFile);

    Riempita riempita = co_await riempi(idBunch, std::move(luogo), std::move(rif));
    Conversione risposta{std::move(riempita.esito), false};
    bool inLinea = false;
    for (const auto& copia : risposta.esito.copie) {
        if (copia.id == riempita.idCopia) inLinea = copia.stato == StatoCopia::allineata;
    }
    // The folder is left alone unless the file has everything: other devices may still use it.
    if (!inLinea) co_return risposta;
    if (dissocia_) {
        QCoro::Task<void> lavoro = dissocia_(idBunch, idCopia);
        co_await lavoro;
        risposta.dissociata = true;
    } else if (!inUso(idBunch, idCopia)) {
        registro_.dissocia(idBunch, idCopia);
        risposta.dissociata = true;
    }
    if (risposta.dissociata) gestore_.notificaCambio();
    co_return risposta;
}

QCoro::Task<std::optional<EsitoAllineamento>> CicloRepliche::riassocia(std::string idBunch,
                                                                       std::string idCopia) {
    if (!registro_.copia(idBunch, idCopia)) throw ErroreCassaforte(kNonTrovata);
    registro_.riassocia(idBunch, idCopia);
    gestore_.notificaCambio();
    std::optional<EsitoAllineamento> risposta;
    try {
        EsitoAllineamento esito = co_await gestore_.riallinea(idBunch);
        risposta = std::move(esito);
    } catch (const std::exception&) {
        // The replica waits for changes, and the retries take it from here.
    }
    co_return risposta;
}

void CicloRepliche::rimuovi(const std::string& idBunch, const std::string& idCopia) {
    if (!registro_.copia(idBunch, idCopia)) throw ErroreCassaforte(kNonTrovata);
    if (inUso(idBunch, idCopia)) throw ErroreCassaforte(kInUso);
    registro_.rimuoviCopia(idBunch, idCopia);
    gestore_.dimenticaLuogo(idBunch, idCopia);
    gestore_.notificaCambio();
}

QCoro::Task<CicloRepliche::Cancellata> CicloRepliche::cancellaReplica(std::string idBunch,
                                                                      std::string idCopia) {
    Cassaforte* aperta = gestore_.aperta();
    if (!aperta || aperta->id() != idBunch) throw ErroreCassaforte(kApriPerCancellare);
    const std::optional<CopiaRegistro> copia = registro_.copia(idBunch, idCopia);
    if (!copia) throw ErroreCassaforte(kNonTrovata);
    if (inUso(idBunch, idCopia)) throw ErroreCassaforte(kCancellaInUso);
    if (!copia->inUnFile()) throw ErroreCassaforte(kCancellaCartella);
    const auto vivaAltrove = [&](const CopiaRegistro& c) { return c.id != idCopia && !c.morta; };
    const std::vector<CopiaRegistro> attive = registro_.copieAttive(idBunch);
    if (std::none_of(attive.begin(), attive.end(), vivaAltrove)) {
        throw ErroreCassaforte(kUnicaReplica);
    }
    const auto nessunoSoloSu = [&](const std::string& identita) {
        const auto soli = dispositiviSoloSu(identita);
        if (soli.empty()) return;
        std::string nomi;
        for (const auto& nome : soli)
            nomi += (nomi.empty() ? "" : "», «") + nome;
        throw ErroreCassaforte("«" + nomi +
                               "» usa soltanto questa replica: collegalo prima a un'altra, "
                               "altrimenti resta senza dati.");
    };
    nessunoSoloSu(copia->idGlobale.value_or(""));

    // It may hold changes only it has: this one and another must be in line right now.
    const EsitoAllineamento esito = co_await gestore_.riallinea(idBunch);
    bool questa = false;
    bool altra = false;
    for (const auto& e : esito.copie) {
        if (e.stato != StatoCopia::allineata) continue;
        if (e.id == idCopia) questa = true;
        const auto c = registro_.copia(idBunch, e.id);
        if (c && c->attiva() && vivaAltrove(*c)) altra = true;
    }
    if (!questa || !altra) throw ErroreCassaforte(kNonAllineate);
    // The alignment gives a replica without one its identity: the devices that use only it
    // are asked with that, and it is that identity that is declared dead.
    const auto dopo = registro_.copia(idBunch, idCopia);
    if (!dopo) throw ErroreCassaforte(kNonTrovata);
    const std::string identita = dopo->idGlobale.value_or("");
    if (identita != copia->idGlobale.value_or("")) nessunoSoloSu(identita);

    if (!identita.empty()) {
        aperta = gestore_.aperta();
        if (!aperta) throw ErroreCassaforte(kApriPerCancellare);
        Gestore* gestore = &gestore_;
        BunchAperto bunch{
            idBunch, aperta->mappa(mappe::kSorelle),
            gestore_.copiaAttuale() ? gestore_.copiaAttuale()->idGlobale : std::nullopt,
            [gestore](Json voci) -> QCoro::Task<void> {
                co_await gestore->scriviMappa(std::string(mappe::kSorelle), std::move(voci));
            }};
        co_await dichiaraMorta(registro_, &bunch, identita, true, gestore_.orario().adessoMs());
        // The declaration reaches the replicas that missed its propagation.
        EsitoAllineamento ancora = co_await gestore_.riallinea(idBunch);
    }

    std::shared_ptr<Luogo> luogo = gestore_.luogoDi(idBunch, *copia);
    auto* file = dynamic_cast<LuogoFile*>(luogo.get());
    if (!file) throw ErroreCassaforte(kNonCancellabile);
    co_await file->distruggi();
    registro_.rimuoviCopia(idBunch, idCopia);
    gestore_.dimenticaLuogo(idBunch, idCopia);
    gestore_.notificaCambio();
    co_return Cancellata{copia->descrizione};
}

std::vector<std::string> CicloRepliche::dispositiviSoloSu(std::string_view identita) const {
    Cassaforte* aperta = gestore_.aperta();
    if (!aperta || identita.empty()) return {};
    return tovrin::dispositiviSoloSu(aperta->mappa(mappe::kSorelle), identita,
                                     registro_.dispositivo());
}

QCoro::Task<Byte> CicloRepliche::fileDiTrasferimento(std::string idBunch) {
    // The file must hold every login any reachable replica holds: the replicas are brought
    // into line first and one found in line is taken, the one in use first.
    std::set<std::string> inLinea;
    try {
        EsitoAllineamento esito = co_await gestore_.riallinea(idBunch);
        for (const auto& e : esito.copie) {
            if (e.stato == StatoCopia::allineata) inLinea.insert(e.id);
        }
    } catch (const std::exception&) {
        // Nothing could be aligned: the replicas are looked at one by one below.
    }
    std::vector<CopiaPronta> pronte = gestore_.copieRaggiungibili(idBunch).pronte;
    std::stable_partition(pronte.begin(), pronte.end(),
                          [&](const CopiaPronta& p) { return inUso(idBunch, p.id); });
    std::stable_partition(pronte.begin(), pronte.end(),
                          [&](const CopiaPronta& p) { return inLinea.contains(p.id); });
    // The first that holds this Bunch: a place may answer with nothing in it (a file gone with
    // its stick, a replica still to be created) or with another Bunch, and the file made from
    // it would hold no Bunch at all.
    const std::string nomeTestata(blocchi::kTestata);
    std::shared_ptr<Luogo> luogo;
    bool senzaTestata = false;
    for (const auto& pronta : pronte) {
        try {
            const std::optional<Byte> dati = co_await pronta.luogo->leggi(nomeTestata);
            if (!dati) {
                senzaTestata = true;
                continue;
            }
            if (testataDelBunch(testataDaByte(*dati), idBunch)) {
                luogo = pronta.luogo;
                break;
            }
        } catch (const std::exception&) {
            // Not reachable now: the next may be.
        }
    }
    if (!luogo && senzaTestata) throw ErroreLuogo(kCartellaSenzaBunch);
    if (!luogo) throw ErroreCassaforte(kNienteDaEsportare);

    // The identity stays with its replica: the file is a replica of its own once added.
    if (auto* contenitore = dynamic_cast<LuogoFile*>(luogo.get())) {
        std::set<std::string> senza = {std::string(blocchi::kCopia)};
        Byte file = co_await contenitore->esportaSenza(std::move(senza));
        co_return file;
    }

    std::optional<Byte> testata = co_await luogo->leggi(nomeTestata);
    if (!testata) throw ErroreLuogo(kCartellaSenzaBunch);
    std::vector<BloccoNominato> blocchiFile;
    blocchiFile.push_back({nomeTestata, std::move(*testata)});
    for (const std::string_view famiglia : kFamiglieTrasferite) {
        const std::string sotto(famiglia);
        const std::vector<std::string> nomi = co_await luogo->elenca(sotto);
        for (const auto& nome : nomi) {
            // Only sound blocks: a stray or damaged file would be the new replica's first copy.
            if (!improntaInFamiglia(famiglia, nome)) continue;
            const std::string percorso = percorsoBlocco(famiglia, nome);
            std::optional<Byte> dati = co_await luogo->leggi(percorso);
            if (dati && bloccoSano(percorso, *dati))
                blocchiFile.push_back({percorso, std::move(*dati)});
        }
    }
    std::vector<BloccoDaScrivere> daScrivere;
    for (const auto& b : blocchiFile)
        daScrivere.push_back({b.nome, b.dati});
    co_return scriviFile(daScrivere);
}

}  // namespace tovrin
