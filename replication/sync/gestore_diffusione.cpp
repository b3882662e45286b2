// Propagation of every change of the open Bunch to its other replicas, and the saves that
// produce those changes.
#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "core/bunch/deposita.h"
#include "core/bunch/errori.h"
#include "core/bunch/identificativi.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/codifiche.h"
#include "core/deposits/record_deposito.h"
#include "core/logins/suggerimenti.h"
#include "core/logins/tempo.h"
#include "replication/places/errori_luogo.h"
#include "replication/replicas/esito_copia.h"
#include "replication/replicas/famiglie_blocchi.h"
#include "replication/sync/gestore.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

// Message for the two entry points here that need an open Bunch; both throw it before any replica
// is touched.
constexpr const char* kNessunoAperto = "Nessun Bunch aperto.";

// One replica's share of a propagation. The header is looked at first whatever the record
// says (a replica still to be created may have been made by someone else since), and the
// place's own check refuses the write, under its lock, if another header is there by then.
QCoro::Task<EsitoCopia> diffondiIn(CopiaPronta copia, Json testata, BloccoNominato segmento) {
    // The outcome starts as aligned; the write paths below fill in how much was received, while a
    // mismatch or an error returns a different outcome instead.
    EsitoCopia esito = esitoAllineata(copia.id);
    Luogo& luogo = *copia.luogo;
    const std::string nomeTestata(blocchi::kTestata);
    try {
        std::optional<Json> sua;
        bool presente = false;
        try {
            luogo.rinfresca();
            const std::optional<Byte> dati = co_await luogo.leggi(nomeTestata);
            presente = dati.has_value();
            // presente is set before parsing, so a header that exists but fails to parse leaves
            // sua empty, avoids the discordant outcome, and leads only to the segment write below.
            if (dati) sua = testataDaByte(*dati);
        } catch (const std::exception&) {
            // Counts as no header; the write checks again.
        }
        // A header that parses to a discarded value or differs from the open Bunch's makes the
        // replica discordant, and nothing is written there.
        if (sua && (sua->is_discarded() || !stessaTestata(testata, *sua)))
            co_return esitoDiscorde(copia.id, testata, *sua);
        // Two-space indentation plus a trailing newline; this text is written only when the
        // replica is new.
        Byte testo = testoInByte(testata.dump(2) + "\n");
        // Places that take many blocks in one call get the header (new replica only) and the
        // segment together; the header counts as created only when a new replica reports 2 blocks
        // written, and ricevuti is 1 whenever at least one block was written.
        if (luogo.haScriviMolti()) {
            std::vector<BloccoNominato> blocchi;
            if (copia.nuova) blocchi.push_back({nomeTestata, std::move(testo)});
            blocchi.push_back(std::move(segmento));
            const std::size_t scritti = co_await luogo.scriviMolti(std::move(blocchi));
            esito.testataCreata = copia.nuova && scritti == 2;
            esito.ricevuti = scritti > 0 ? 1 : 0;
            co_return esito;
        }
        // Without multi-block writes, a replica already in the record that has lost its header is
        // reported unreachable; only a new one gets a header, and only if none appeared meanwhile.
        if (!presente) {
            if (!copia.nuova)
                co_return esitoIrraggiungibile(copia.id, std::string(testi_esito::kSenzaTestata));
            const bool creata = co_await luogo.scriviSeNonEsiste(nomeTestata, std::move(testo));
            esito.testataCreata = creata;
        }
        const std::string nome = segmento.nome;
        // ricevuti is 1 only when this call actually wrote the segment, so a replica already
        // holding it reports 0.
        const bool scritto = co_await luogo.scriviSeNonEsiste(nome, std::move(segmento.dati));
        esito.ricevuti = scritto ? 1 : 0;
    } catch (const ErroreTestataAltrui& e) {
        co_return esitoDiscorde(copia.id, testata, e.trovata());
    } catch (const std::exception& e) {
        co_return esitoIrraggiungibile(copia.id, e.what());
    }
    co_return esito;
}

}  // namespace

// Snapshot of the open Bunch's id and header, taken before a save so the propagation targets that
// Bunch even if another is opened meanwhile.
Gestore::Destinazione Gestore::destinazioneAperta() const {
    if (!cassaforte_) throw ErroreCassaforte(kNessunoAperto);
    return {cassaforte_->id(), cassaforte_->testata()};
}

QCoro::Task<void> Gestore::diffondiSegmento(BloccoNominato segmento) {
    co_await diffondiSegmentoIn(destinazioneAperta(), std::move(segmento));
}

// Sends one block to every reachable replica of d's Bunch at once, records each outcome, and
// schedules a retry when any replica is left out of line.
QCoro::Task<void> Gestore::diffondiSegmentoIn(Destinazione d, BloccoNominato segmento) {
    const std::shared_ptr<bool> vivo = vivo_;
    const std::string& idBunch = d.idBunch;
    const Json& testata = d.testata;
    // The replica the save wrote to, while its Bunch is still the open one.
    const std::optional<std::string> inUso =
        cassaforte_ && cassaforte_->id() == idBunch && copiaInUso_
            ? std::optional<std::string>(copiaInUso_->id)
            : std::nullopt;

    // Replicas that missed an earlier change: this one block does not bring them into line.
    std::set<std::string> indietro;
    // A replica lags when its last recorded outcome is not the aligned text; when no replica is in
    // use, every active replica is checked.
    const auto notaIndietro = [&] {
        for (const auto& copia : registro_.copieAttive(idBunch)) {
            if (copia.id != inUso && copia.ultimoEsito != testoStato(StatoCopia::allineata))
                indietro.insert(copia.id);
        }
    };
    notaIndietro();
    // The Bunch is marked before any write, so the mark stands even if this coroutine returns
    // early at a later suspension.
    registro_.segnaDaAllineare(idBunch);
    programmaDopoModifica(idBunch);
    Lavorando lavorando(*this);
    cambio();

    // Replicas already found unreachable come back as outcomes in mancate and join the results
    // after the writes.
    Raggiungibili raggiungibili = copieRaggiungibili(idBunch);
    std::vector<EsitoCopia> esiti;
    {
        // Every replica at the same time; the tasks start as they are made.
        std::vector<QCoro::Task<EsitoCopia>> compiti;
        for (const auto& copia : raggiungibili.pronte) {
            if (copia.id == inUso) {
                // The save itself wrote the block there; asking again would read it all.
                EsitoCopia esito = esitoAllineata(copia.id);
                esito.ricevuti = 1;
                esiti.push_back(std::move(esito));
                continue;
            }
            // Each task gets its own copy of the replica, the header and the segment.
            compiti.push_back(diffondiIn(copia, testata, segmento));
        }
        for (auto& compito : compiti) {
            EsitoCopia esito = co_await compito;
            esiti.push_back(std::move(esito));
        }
    }
    // The flag copied at the start is still readable here; once it reads false the method returns
    // without touching the registry.
    if (!*vivo) co_return;
    for (auto& mancata : raggiungibili.mancate)
        esiti.push_back(std::move(mancata));

    // A replica another job found out of line while this one wrote (an earlier block that
    // did not reach it) lags as much as one that did before.
    notaIndietro();
    // Starts true when any replica lagged, so a retry is scheduled even if every write succeeded.
    bool fuori = !indietro.empty();
    std::vector<Registro::EsitoDaSegnare> daSegnare;
    for (const auto& esito : esiti) {
        const bool allineata = esito.stato == StatoCopia::allineata;
        if (!allineata) {
            fuori = true;
            // An unreachable replica also has its place forgotten, so the next attempt looks it up
            // again.
            if (esito.stato == StatoCopia::irraggiungibile) dimenticaLuogo(idBunch, esito.id);
            daSegnare.push_back({esito.id, false, testoEsito(esito), haTestata(esito)});
        } else if (!indietro.contains(esito.id)) {
            daSegnare.push_back({esito.id, true, testoEsito(esito), true});
        }
        // A lagging replica that took the block keeps its old outcome and keeps waiting.
    }
    registro_.segna(idBunch, daSegnare);
    // At most one retry is pending at a time.
    if (fuori && !riprova_.attivo()) programmaRiprova();
    lavorando.fine();
    cambio();
}

void Gestore::diffondiInSottofondo(Destinazione d, BloccoNominato segmento) {
    // Finished tasks are dropped first, so the list holds only running propagations plus the new
    // one.
    std::erase_if(diffusioni_, [](const QCoro::Task<void>& t) { return t.isReady(); });
    diffusioni_.push_back(diffusioneInSottofondo(std::move(d), std::move(segmento)));
}

QCoro::Task<void> Gestore::diffusioneInSottofondo(Destinazione d, BloccoNominato segmento) {
    try {
        // The destination was fixed at save time, so the block goes to that Bunch's replicas even
        // if another Bunch is open now.
        co_await diffondiSegmentoIn(std::move(d), std::move(segmento));
    } catch (const std::exception&) {
        // The replicas stay waiting; retries and the next alignment bring them the block.
    }
}

QCoro::Task<void> Gestore::attendiDiffusioni() {
    const std::shared_ptr<bool> vivo = vivo_;
    // The search restarts after each wait, so propagations started while waiting are waited for
    // too.
    while (*vivo) {
        const auto inCorso = std::find_if(diffusioni_.begin(), diffusioni_.end(),
                                          [](const QCoro::Task<void>& d) { return !d.isReady(); });
        if (inCorso == diffusioni_.end()) break;
        co_await *inCorso;
    }
    if (*vivo) std::erase_if(diffusioni_, [](const QCoro::Task<void>& d) { return d.isReady(); });
}

QCoro::Task<void> Gestore::diffondiTutti(std::vector<BloccoNominato> segmenti) {
    // Blocks go out one at a time in the given order, each to all replicas before the next.
    for (auto& segmento : segmenti)
        co_await diffondiSegmento(std::move(segmento));
    // With users, the registry's copy of the administrators and access blocks is refreshed here.
}

QCoro::Task<std::string> Gestore::salva(std::optional<std::string> rec, Testata testata,
                                        Corpo corpo, OpzioniSalva opzioni) {
    const Destinazione d = destinazioneAperta();
    std::optional<EsitoSalva> fatto;
    // corpo is copied inside the job, so the caller's corpo is never consumed by the save.
    Lavoro lavoro = [&](Cassaforte& c) -> QCoro::Task<void> {
        Corpo copia = corpo.copia();
        EsitoSalva esito =
            co_await c.salva(rec, testata, std::move(copia), opzioni.unisce, opzioni.base);
        fatto = std::move(esito);
    };
    co_await conCopiaInUso(std::move(lavoro));
    cambio();
    // The record id is taken out before the segment is moved away.
    const std::string salvato = fatto->rec;
    // In the background the caller gets the id at once, and propagation errors are swallowed by
    // diffusioneInSottofondo.
    if (opzioni.sottofondo) {
        diffondiInSottofondo(d, std::move(fatto->segmento));
    } else {
        co_await diffondiSegmentoIn(d, std::move(fatto->segmento));
    }
    co_return salvato;
}

QCoro::Task<void> Gestore::elimina(std::string rec) {
    const Destinazione d = destinazioneAperta();
    std::optional<BloccoNominato> fatto;
    Lavoro lavoro = [&](Cassaforte& c) -> QCoro::Task<void> {
        BloccoNominato segmento = co_await c.elimina(rec);
        fatto = std::move(segmento);
    };
    co_await conCopiaInUso(std::move(lavoro));
    cambio();
    // fatto holds the segment the job produced once conCopiaInUso has run it.
    co_await diffondiSegmentoIn(d, std::move(*fatto));
}

QCoro::Task<void> Gestore::scriviMappa(std::string nome, Json voci) {
    const Destinazione d = destinazioneAperta();
    std::optional<BloccoNominato> fatto;
    Lavoro lavoro = [&](Cassaforte& c) -> QCoro::Task<void> {
        BloccoNominato segmento = co_await c.scriviMappa(nome, voci);
        fatto = std::move(segmento);
    };
    co_await conCopiaInUso(std::move(lavoro));
    cambio();
    co_await diffondiSegmentoIn(d, std::move(*fatto));
}

QCoro::Task<void> Gestore::preferenza(std::string etichetta, bool preferita) {
    Json voci = Json::object();
    // Example: label "Work" with true gives the key "etichetta:Work" and the value {"t": <ISO time
    // now>, "preferita": true}.
    voci["etichetta:" + etichetta] = {{"t", isoDaMs(orario_.adessoMs())}, {"preferita", preferita}};
    std::string nome(mappe::kPreferenze);
    co_await scriviMappa(std::move(nome), std::move(voci));
}

// Shared shape: the writes happen in the replica in use, scritto is called only if at least one
// block came out, and then each block is propagated in turn.
QCoro::Task<void> Gestore::scriviEDiffondi(
    std::function<QCoro::Task<std::vector<BloccoNominato>>(Cassaforte&)> scrivi,
    std::function<void()> scritto) {
    const Destinazione d = destinazioneAperta();
    std::vector<BloccoNominato> scritti;
    Lavoro lavoro = [&](Cassaforte& c) -> QCoro::Task<void> { scritti = co_await scrivi(c); };
    co_await conCopiaInUso(std::move(lavoro));
    cambio();
    if (scritto && !scritti.empty()) scritto();
    for (auto& blocco : scritti)
        co_await diffondiSegmentoIn(d, std::move(blocco));
}

QCoro::Task<EsitoImportazione> Gestore::importa(std::vector<Voce> voci, std::string origine,
                                                std::function<void()> scritto) {
    EsitoImportazione esito;
    co_await scriviEDiffondi(
        [&](Cassaforte& c) -> QCoro::Task<std::vector<BloccoNominato>> {
            EsitoVoci fatto = co_await c.importaVoci(std::move(voci), origine);
            esito = std::move(fatto.esito);
            std::vector<BloccoNominato> scritti;
            // An import that wrote no segment propagates nothing and does not call scritto.
            if (fatto.segmento) scritti.push_back(std::move(*fatto.segmento));
            co_return scritti;
        },
        std::move(scritto));
    co_return esito;
}

// Needs no open Bunch: ready replicas are tried in order, and the first one that accepts the
// deposit ends the loop.
QCoro::Task<Gestore::Depositato> Gestore::deposita(std::string idBunch, std::vector<Voce> voci,
                                                   std::string da,
                                                   std::optional<std::string> codiceBuca,
                                                   std::function<void(const Depositato&)> scritto) {
    Raggiungibili raggiungibili = copieRaggiungibili(idBunch);
    std::optional<Depositato> fatto;
    for (const CopiaPronta& copia : raggiungibili.pronte) {
        try {
            std::string nome =
                co_await tovrin::deposita(*copia.luogo, voci, da, codiceBuca, orario_.adessoMs());
            fatto = Depositato{std::move(nome), copia.luogo->descrizione()};
            break;
        } catch (const ErroreDeposito&) {
            throw;  // the Bunch's own answer: another replica would give the same
        } catch (const ErroreLuogo&) {
            // Unreachable, not writable, gone: the next replica may take it.
        }
    }
    if (!fatto) throw ErroreDeposito("Nessuna replica raggiungibile per depositare.");
    if (scritto) scritto(*fatto);
    // Marked to be aligned, then realigned at once so the deposit spreads from the replica that
    // took it.
    registro_.segnaDaAllineare(idBunch);
    try {
        co_await riallinea(idBunch);
    } catch (const std::exception&) {
        // The deposit is in one replica: the retries carry it to the others.
        programmaRiprova();
    }
    // The deposit is returned even if realignment failed.
    co_return std::move(*fatto);
}

QCoro::Task<void> Gestore::attivaUtenti(std::string nome) {
    co_await scriviEDiffondi([&](Cassaforte& c) { return c.attivaUtenti(nome); });
}

QCoro::Task<void> Gestore::approva(std::string codice, std::string impronta, Permessi permessi) {
    co_await scriviEDiffondi([&](Cassaforte& c) { return c.approva(codice, impronta, permessi); });
}

QCoro::Task<void> Gestore::cambiaPermessi(std::string id, Permessi permessi) {
    co_await scriviEDiffondi([&](Cassaforte& c) { return c.cambiaPermessi(id, permessi); });
}

QCoro::Task<void> Gestore::revoca(std::string id) {
    co_await scriviEDiffondi([&](Cassaforte& c) { return c.revoca(id); });
}

QCoro::Task<void> Gestore::condividi(std::string rec, std::map<std::string, std::string> accesso) {
    // Sharing always yields exactly one block to propagate.
    co_await scriviEDiffondi([&](Cassaforte& c) -> QCoro::Task<std::vector<BloccoNominato>> {
        std::vector<BloccoNominato> scritti;
        scritti.push_back(co_await c.condividi(rec, accesso));
        co_return scritti;
    });
}

QCoro::Task<void> Gestore::accogliTardivi() {
    co_await scriviEDiffondi([](Cassaforte& c) { return c.accogliTardivi(); });
}

QCoro::Task<std::size_t> Gestore::rendiPrivati() {
    std::size_t resi = 0;
    co_await scriviEDiffondi([&](Cassaforte& c) -> QCoro::Task<std::vector<BloccoNominato>> {
        EsitoRendiPrivati esito = co_await c.rendiPrivati();
        // resi stays 0 if the job never ran.
        resi = esito.resi;
        std::vector<BloccoNominato> scritti;
        if (esito.segmento) scritti.push_back(std::move(*esito.segmento));
        co_return scritti;
    });
    co_return resi;
}

std::vector<std::string> Gestore::preferite() const {
    if (!cassaforte_) throw ErroreCassaforte(kNessunoAperto);
    // Reads the preferences map that preferenza writes and returns the labels it marks as
    // preferred.
    return etichettePreferite(cassaforte_->mappa(mappe::kPreferenze));
}

}  // namespace tovrin
