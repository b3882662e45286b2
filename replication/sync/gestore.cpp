/*
 * Implements the sync engine's alignment path and the cache of open replica places. riallinea
 * wraps allinea with a progress record, an outcome and retry scheduling. allinea opens the active
 * replicas and sets aside those holding a tombstone. It then settles on a header, aligns the rest
 * and takes back conflict blocks, marks every outcome in the registry and identifies the aligned
 * replicas. Places are opened once per (Bunch, replica) pair by luogoDi, and custodisci gives each
 * a header check on every write. Listeners hear each state change through cambio.
 */
#include "replication/sync/gestore.h"

#include <algorithm>
#include <array>
#include <exception>

#include "core/bunch/errori.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/codifiche.h"
#include "replication/places/errori_luogo.h"
#include "replication/replicas/esito_copia.h"
#include "replication/replicas/famiglie_blocchi.h"
#include "replication/replicas/identita.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

// Thrown by allinea when no header comes from the argument, the open Bunch or any reachable
// replica.
constexpr const char* kSenzaTestata = "Nessuna replica raggiungibile per leggere la testata.";

}  // namespace

Gestore::Gestore(Registro& registro, ApriLuogo apri, Orario& orario, Registro::Casuale casuale)
    : registro_(registro), apri_(std::move(apri)), orario_(orario), casuale_(std::move(casuale)) {}

// The lambda holds the factory by reference, so the factory must outlive this engine; the
// delegated constructor gets a default Casuale.
Gestore::Gestore(Registro& registro, const Fabbrica& fabbrica, Orario& orario)
    : Gestore(
          registro, [&fabbrica](const CopiaRegistro& copia) { return fabbrica.apri(copia); },
          orario) {
    fabbrica_ = &fabbrica;
    // Only this constructor fills vicine_; without a factory it stays empty unless impostaVicine
    // is called, and riprendiInAllineate then takes back nothing.
    vicine_ = vicineDi(fabbrica);
}

Gestore::~Gestore() {
    *vivo_ = false;
    if (cassaforte_) cassaforte_->chiudi();
}

void Gestore::suCambio(std::function<void()> gestore) {
    gestori_.push_back(std::move(gestore));
}

void Gestore::cambio() {
    for (const auto& gestore : gestori_)
        gestore();
}

std::optional<CopiaRegistro> Gestore::copiaAttuale() const {
    // Returns the registry's current record when it still exists; otherwise it returns the
    // snapshot kept from the opening.
    if (!cassaforte_ || !copiaInUso_) return std::nullopt;
    // The registry's record as it is now (its states change with every alignment).
    if (auto attuale = registro_.copia(cassaforte_->id(), copiaInUso_->id)) return attuale;
    return copiaInUso_;
}

void Gestore::suChiusura(std::function<void()> gestore) {
    allaChiusura_.push_back(std::move(gestore));
}

void Gestore::chiudi() {
    // Bumped first, so an opening still awaiting a place sees the counter moved when it resumes
    // and knows it was overtaken.
    ++aperture_;
    if (cassaforte_) cassaforte_->chiudi();
    cassaforte_.reset();
    // Close listeners run after the Bunch is dropped but while copiaInUso_ is still set, and
    // always before the cambio that announces the closing.
    for (const auto& gestore : allaChiusura_)
        gestore();
    copiaInUso_.reset();
    ultimoAllineamento_.reset();
    cambio();
}

std::vector<ConflittoRipreso> Gestore::conflittiRipresi(const std::string& idBunch) const {
    const auto trovati = conflitti_.find(idBunch);
    if (trovati == conflitti_.end()) return {};
    return trovati->second;
}

std::shared_ptr<Luogo> Gestore::luogoDi(const std::string& idBunch, const CopiaRegistro& copia) {
    // operator[] inserts an empty slot; both failure paths erase it, so a failed opening is never
    // cached and the next call tries again.
    auto& luogo = luoghi_[{idBunch, copia.id}];
    if (!luogo) {
        try {
            luogo = apri_(copia);
        } catch (...) {
            luoghi_.erase({idBunch, copia.id});
            throw;
        }
        if (!luogo) {
            luoghi_.erase({idBunch, copia.id});
            throw ErroreLuogo("Luogo non disponibile: " + copia.descrizione);
        }
        // Runs once per newly opened place, so each cached place carries exactly one header check.
        custodisci(idBunch, *luogo);
    }
    return luogo;
}

std::optional<Json> Gestore::testataAttesa(const std::string& idBunch) const {
    // The open Bunch's header takes precedence; a registry header counts only when it is a JSON
    // object.
    if (cassaforte_ && cassaforte_->id() == idBunch) return cassaforte_->testata();
    if (const auto voce = registro_.voce(idBunch); voce && voce->testata.is_object())
        return voce->testata;
    return std::nullopt;
}

void Gestore::custodisci(const std::string& idBunch, Luogo& luogo) {
    // Asked at every write: the header becomes known to the registry after the place opens.
    luogo.impostaControlloTestata([this, idBunch, vivo = vivo_](VistaByte dati) {
        if (!*vivo) throw ErroreLuogo("Il programma si sta chiudendo: non scrivo.");
        // With a known header the write must match it. Otherwise the bytes' own header must name
        // this Bunch. A file of another Bunch dropped under a replica's name is refused here.
        if (std::optional<Json> attesa = testataAttesa(idBunch)) {
            controlloDellaTestata(std::move(*attesa))(dati);
        } else if (!testataDelBunch(testataDaByte(dati), idBunch)) {
            throw ErroreTestataAltrui(testataDaByte(dati));
        }
    });
}

void Gestore::dimenticaLuogo(const std::string& idBunch, const std::string& idCopia) {
    luoghi_.erase({idBunch, idCopia});
}

Gestore::Raggiungibili Gestore::copieRaggiungibili(const std::string& idBunch) {
    Raggiungibili r;
    // Each active replica lands in exactly one list; one opening failure does not stop the others.
    for (const auto& copia : registro_.copieAttive(idBunch)) {
        try {
            r.pronte.push_back({copia.id, luogoDi(idBunch, copia), copia.daCreare});
        } catch (const std::exception& e) {
            r.mancate.push_back(esitoIrraggiungibile(copia.id, e.what()));
        }
    }
    return r;
}

QCoro::Task<std::optional<Json>> Gestore::testataDaUnaCopia(std::string idBunch,
                                                            std::vector<CopiaPronta> copie) {
    const std::string nome(blocchi::kTestata);
    // A replica that fails, has no header, or holds another Bunch's header is skipped, and the
    // first matching header wins.
    for (const auto& copia : copie) {
        try {
            const std::optional<Byte> dati = co_await copia.luogo->leggi(nome);
            if (!dati) continue;
            Json testata = testataDaByte(*dati);
            if (testataDelBunch(testata, idBunch)) co_return testata;
        } catch (const std::exception&) {
            // The next replica may answer.
        }
    }
    co_return std::nullopt;
}

QCoro::Task<EsitoAllineamento> Gestore::riallinea(std::string idBunch,
                                                  std::optional<Json> testata) {
    // The record lists every active replica before any work, so listeners see them from the first
    // cambio.
    auto record = std::make_shared<Sincronizzazione>();
    record->idBunch = idBunch;
    if (const auto voce = registro_.voce(idBunch)) record->etichetta = voce->etichetta;
    record->iniziata = orario_.adessoMs();
    // exchange consumes the flag, so only this alignment counts as started by the user.
    record->daUtente = std::exchange(prossimaDaUtente_, false);
    for (const auto& copia : registro_.copieAttive(idBunch)) {
        VoceSincronizzazione voce;
        voce.id = copia.id;
        voce.descrizione = copia.descrizione;
        voce.tipo = copia.tipo;
        voce.occasionale = copia.occasionale;
        record->copie.push_back(std::move(voce));
    }
    ++lavoriInCorso_;
    sincronizzazione_ = record;
    cambio();

    EsitoAllineamento risposta;
    // The error is held instead of propagating so the job counter, the record and the final cambio
    // are settled before it is rethrown.
    std::exception_ptr errore;
    try {
        EsitoAllineamento esito = co_await allinea(idBunch, std::move(testata), record);
        risposta = std::move(esito);
    } catch (const std::exception& e) {
        errore = std::current_exception();
        record->errore = e.what();
    }
    if (!errore && cassaforte_ && cassaforte_->id() == idBunch) {
        ultimoAllineamento_ = risposta;
        // A local shared pointer keeps the Bunch alive if chiudi runs during the await; this
        // reload's failure never fails the alignment.
        const std::shared_ptr<Cassaforte> cassaforte = cassaforte_;
        try {
            std::set<std::string> inLinea;
            for (const auto& e : risposta.copie) {
                if (e.stato == StatoCopia::allineata) inLinea.insert(e.id);
            }
            co_await dopoAllineamentoAperto(cassaforte, std::move(inLinea));
        } catch (const std::exception&) {
            // Reloading and the sights are done again after the next alignment.
        }
    }

    // For example, 2 of 3 replicas in line gives parziale and 3 of 3 gives ok; none in line,
    // including an empty list, gives errore.
    const auto inLinea =
        std::count_if(risposta.copie.begin(), risposta.copie.end(),
                      [](const EsitoCopia& e) { return e.stato == StatoCopia::allineata; });
    if (errore || inLinea == 0)
        record->esito = EsitoSincronizzazione::errore;
    else if (static_cast<std::size_t>(inLinea) == risposta.copie.size())
        record->esito = EsitoSincronizzazione::ok;
    else
        record->esito = EsitoSincronizzazione::parziale;
    if (!errore) {
        // A retry is scheduled only when none is pending. The backoff counter resets only when
        // this pass was complete and the registry has nothing waiting.
        if (!risposta.completo && !riprova_.attivo()) {
            programmaRiprova();
        } else if (risposta.completo && registro_.inAttesa() == 0) {
            tentativo_ = 0;
        }
    }
    record->passo = Passo::fine;
    record->finita = orario_.adessoMs();
    --lavoriInCorso_;
    cambio();
    if (errore) std::rethrow_exception(errore);
    co_return risposta;
}

QCoro::Task<EsitoAllineamento> Gestore::allinea(std::string idBunch, std::optional<Json> testata,
                                                std::shared_ptr<Sincronizzazione> record) {
    Raggiungibili raggiungibili = copieRaggiungibili(idBunch);
    // Unreachable replicas go into the record at once; they rejoin the outcome only after the
    // reachable ones are aligned.
    for (const auto& mancata : raggiungibili.mancate)
        record->decidi(mancata);
    if (!raggiungibili.mancate.empty()) cambio();

    // A replica holding this Bunch's tombstone is neither read nor written again.
    std::vector<CopiaAperta> aperte;
    for (const auto& pronta : raggiungibili.pronte)
        aperte.push_back({pronta.id, pronta.luogo.get()});
    const std::vector<std::string> messe =
        co_await mettiDaParteLapidi(registro_, idBunch, std::move(aperte), lapidi_);
    // A tombstoned replica is removed from the work list, the record and the place cache alike.
    for (const auto& id : messe) {
        std::erase_if(raggiungibili.pronte, [&](const CopiaPronta& p) { return p.id == id; });
        record->togli(id);
        dimenticaLuogo(idBunch, id);
    }
    if (!messe.empty()) cambio();
    if (raggiungibili.pronte.empty() && soloLapidi(registro_, idBunch))
        throw ErroreCassaforte(std::string(kAllineamentoSoloLapidi));

    // Header order: the argument, then the open Bunch if it is this one, then the first replica
    // that answers.
    if (!testata && cassaforte_ && cassaforte_->id() == idBunch) testata = cassaforte_->testata();
    if (!testata) {
        std::optional<Json> letta = co_await testataDaUnaCopia(idBunch, raggiungibili.pronte);
        testata = std::move(letta);
    }
    if (!testata) throw ErroreCassaforte(kSenzaTestata);

    std::function<void()> avvisa = [this] { cambio(); };
    EsitoAllineamento esito = co_await allineaCopie(raggiungibili.pronte, *testata, record, avvisa);
    // Blocks from conflict copies go only into replicas just found to hold this Bunch; what
    // came back then reaches the others in one more pass.
    const std::size_t ripresi =
        co_await riprendiInAllineate(idBunch, *testata, raggiungibili.pronte, esito);
    // A second pass runs only when new blocks were taken back, to carry them to the replicas that
    // lacked them; avvisa is moved into it, being its last use.
    if (ripresi > 0) {
        EsitoAllineamento ancora =
            co_await allineaCopie(raggiungibili.pronte, *testata, record, std::move(avvisa));
        esito = std::move(ancora);
    }
    for (auto& mancata : raggiungibili.mancate)
        esito.copie.push_back(std::move(mancata));
    // Any unreachable replica makes the outcome incomplete, which is what makes riallinea schedule
    // a retry.
    if (!raggiungibili.mancate.empty()) esito.completo = false;

    record->passo = Passo::controllo;
    cambio();
    std::vector<Registro::EsitoDaSegnare> daSegnare;
    // Every active replica gets its mark in the registry, whether aligned, incomplete or
    // unreachable.
    for (const auto& copia : esito.copie) {
        daSegnare.push_back(
            {copia.id, copia.stato == StatoCopia::allineata, testoEsito(copia), haTestata(copia)});
    }
    registro_.segna(idBunch, daSegnare);

    std::vector<CopiaAperta> allineate;
    for (const auto& copia : esito.copie) {
        // Places of unreachable replicas are forgotten, so the next alignment opens them afresh;
        // identification only sees places found in line.
        if (copia.stato == StatoCopia::irraggiungibile) dimenticaLuogo(idBunch, copia.id);
        if (copia.stato != StatoCopia::allineata) continue;
        for (const auto& pronta : raggiungibili.pronte) {
            if (pronta.id == copia.id) allineate.push_back({pronta.id, pronta.luogo.get()});
        }
    }
    co_await identificaCopie(registro_, idBunch, std::move(allineate), casuale_, orario_);
    co_return esito;
}

QCoro::Task<std::size_t> Gestore::riprendiInAllineate(std::string idBunch, Json testata,
                                                      std::vector<CopiaPronta> pronte,
                                                      EsitoAllineamento esito) {
    if (!vicine_) co_return std::size_t{0};
    std::vector<CopiaConflitti> copie;
    for (const auto& pronta : pronte) {
        const auto suo = std::find_if(esito.copie.begin(), esito.copie.end(),
                                      [&](const EsitoCopia& e) { return e.id == pronta.id; });
        // Only replicas found holding this Bunch, either aligned or incomplete, are given blocks
        // from conflict copies.
        const bool diQuesto = suo != esito.copie.end() && (suo->stato == StatoCopia::allineata ||
                                                           suo->stato == StatoCopia::incompleta);
        if (!diQuesto) continue;
        if (auto copia = registro_.copia(idBunch, pronta.id))
            copie.push_back({std::move(*copia), pronta.luogo});
    }
    if (copie.empty()) co_return std::size_t{0};
    std::vector<ConflittoRipreso> precedenti = conflittiRipresi(idBunch);
    // Earlier totals per description let the count below report only blocks new this time.
    std::map<std::string, std::size_t> prima;
    for (const auto& p : precedenti)
        prima[p.descrizione] += p.blocchi;
    try {
        std::vector<ConflittoRipreso> trovati =
            co_await riprendiConflitti(registro_, idBunch, std::move(testata), std::move(copie),
                                       vicine_, std::move(precedenti));
        std::size_t ora = 0;
        for (const auto& t : trovati)
            ora += t.blocchi - std::min(t.blocchi, prima[t.descrizione]);
        conflitti_[idBunch] = std::move(trovati);
        co_return ora;
    } catch (const std::exception&) {
        // The next alignment looks again.
    }
    // On failure the earlier list in conflitti_ stays and no second pass is asked for.
    co_return std::size_t{0};
}

}  // namespace tovrin
