// A new password for the open Bunch, through the sync engine: the Bunch rebuilt in memory, put
// in place of the old one replica by replica, and the old one retired with its tombstone.

#include <algorithm>
#include <set>

#include "core/bunch/errori.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "core/logins/tempo.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/formato_file.h"
#include "replication/places/luogo_file.h"
#include "replication/replicas/lapidi.h"
#include "replication/sync/gestore.h"
#include "replication/sync/trascodifica.h"

namespace tovrin {

namespace {

constexpr int kRiporti = 4;
constexpr std::string_view kPiuUtenti =
    "Questo Bunch ha più utenti: il cambio password con più utenti arriva in una versione "
    "successiva (D-056). Ognuno ha la sua password.";

// The blocks a replica holds that make up the Bunch's content.
QCoro::Task<std::set<std::string>> nomiContenuto(Luogo& luogo) {
    std::set<std::string> nomi;
    for (const char* famiglia : {"seg", "dep", "in", "acc", "rec"})
        for (const std::string& n : co_await luogo.elenca(famiglia))
            nomi.insert(std::string(famiglia) + "/" + n);
    co_return nomi;
}

struct ChiaviDaAzzerare {
    Sblocco& s;
    ~ChiaviDaAzzerare() {
        s.chiave.azzera();
        s.identita.firma.privata.azzera();
        s.identita.box.privata.azzera();
    }
};

}  // namespace

QCoro::Task<Gestore::CambioPassword> Gestore::cambiaPassword(std::optional<BufferSicuro> vecchia,
                                                             BufferSicuro nuova,
                                                             std::optional<ParametriKdf> kdf) {
    struct Azzera {
        std::optional<BufferSicuro>& v;
        BufferSicuro& n;
        ~Azzera() {
            if (v) v->azzera();
            n.azzera();
        }
    } azzera{vecchia, nuova};
    if (!cassaforte_ || !copiaInUso_)
        throw ErroreCassaforte("Apri il Bunch prima di cambiarne la password.");
    const std::shared_ptr<Cassaforte> aperta = cassaforte_;
    const std::string idBunch = aperta->id();
    if (aperta->multiutente()) {
        throw ErroreCassaforte(std::string(kPiuUtenti));
    }
    if (vecchia && vecchia->testo() == nuova.testo())
        throw ErroreCassaforte("La password nuova è uguale a quella di adesso.");
    // The old password must open the header, unless the Bunch was opened with a recovery key.
    Sblocco fondatore = co_await aperta->chiaviFondatore(vecchia ? &*vecchia : nullptr);
    ChiaviDaAzzerare azzeraFondatore{fondatore};
    Lavorando lavorando(*this);
    cambio();
    const auto ancoraAperta = [&] {
        if (cassaforte_ != aperta) throw ErroreCassaforte(std::string(Cassaforte::kChiuso));
    };

    // Everything any replica holds, and the deposits waiting, go into the new Bunch.
    try {
        co_await riallinea(idBunch);
    } catch (const std::exception&) {
        // A replica that holds more is met again below and brought in then.
    }
    ancoraAperta();
    try {
        co_await scriviEDiffondi([](Cassaforte& c) -> QCoro::Task<std::vector<BloccoNominato>> {
            std::vector<BloccoNominato> scritti;
            if (auto applicati = co_await c.applicaDepositi(); applicati && applicati->segmento)
                scritti.push_back(std::move(*applicati->segmento));
            co_return scritti;
        });
    } catch (const std::exception&) {
        // Deposits not applied stay in the old Bunch's replicas; the new one takes new ones.
    }
    co_await attendiDiffusioni();
    ancoraAperta();

    // What the replica in use holds is what the new Bunch starts from: the names are taken
    // before the Bunch reads that replica again, so none is counted that was not read.
    const CopiaRegistro inUso = *copiaInUso_;
    const std::shared_ptr<Luogo> postoInUso = luogoDi(idBunch, inUso);
    std::set<std::string> coperti = co_await nomiContenuto(*postoInUso);
    co_await aperta->ricarica();
    ancoraAperta();
    const std::string etichetta = [&] {
        const auto voce = registro_.voce(idBunch);
        return voce ? voce->etichetta : aperta->testata().value("etichetta", "");
    }();
    std::unique_ptr<Trascodifica> nuovo =
        co_await Trascodifica::crea(*aperta, nuova, etichetta, registro_.dispositivo(),
                                    kdf.value_or(kKdfPredefinito), &orario_);
    nuova.azzera();
    ancoraAperta();

    // The old Bunch's tombstone, signed by its founder; recorded only once a replica holds the
    // new Bunch.
    CampiLapide campi{idBunch,
                      etichetta,
                      isoDaMs(orario_.adessoMs()),
                      registro_.dispositivo(),
                      registro_.nomeDispositivo(),
                      aperta->testata()};
    const FirmatarioLapide firmatario{fondatore.identita.firma.pubblica, [&](VistaByte dati) {
                                          return firmaDi(fondatore.identita.firma.privata, dati);
                                      }};
    const std::string lapide =
        aBase64Url(fileLapide(creaLapide(fondatore.chiave, campi, &firmatario)));

    // The replica in use goes last: until then it holds the old Bunch, and what another
    // replica holds beyond can be brought into it.
    std::vector<CopiaRegistro> daRiscrivere = registro_.copieAttive(idBunch);
    std::stable_partition(daRiscrivere.begin(), daRiscrivere.end(),
                          [&](const CopiaRegistro& c) { return c.id != inUso.id; });
    CambioPassword esito;
    std::vector<std::pair<CopiaRegistro, std::shared_ptr<Luogo>>> riscritte;
    for (const CopiaRegistro& copia : daRiscrivere) {
        EsitoReplicaCambio r{copia.descrizione, "lapide-in-attesa", std::nullopt};
        try {
            const std::shared_ptr<Luogo> luogo = luogoDi(idBunch, copia);
            auto* file = dynamic_cast<LuogoFile*>(luogo.get());
            if (!file) {
                throw ErroreLuogo(
                    "replica a cartella (formato di prima): non si riscrive sul posto, diventerà "
                    "lapide");
            }
            for (int riporto = 0;; ++riporto) {
                LuogoFile::Sostituzione s =
                    co_await file->sostituisciSeCoperto(nuovo->file(), idBunch, coperti);
                if (s.fatta) break;
                if (riporto == kRiporti)
                    throw ErroreLuogo("il file è cambiato mentre lo riscrivevo");
                // Blocks that came in meanwhile: into the replica in use, read by the old Bunch,
                // and followed by the new one before the rewrite is tried again.
                ancoraAperta();
                for (BloccoNominato& b : s.scoperti) {
                    co_await postoInUso->scriviSeNonEsiste(b.nome, std::move(b.dati));
                    coperti.insert(b.nome);
                }
                co_await aperta->ricarica();
                ancoraAperta();
                if (aperta->multiutente()) {
                    throw ErroreCassaforte(std::string(kPiuUtenti));
                }
                co_await nuovo->segui(*aperta);
            }
            r.esito = "sostituita";
            riscritte.emplace_back(copia, luogo);
        } catch (const ErroreCassaforte& e) {
            // The Bunch itself stops the change (locked, users came in): nothing more is
            // rewritten, but a replica already holding the new Bunch must still be recorded.
            if (riscritte.empty()) throw;
            r.errore = e.what();
            esito.repliche.push_back(std::move(r));
            break;
        } catch (const std::exception& e) {
            r.errore = e.what();
        }
        esito.repliche.push_back(std::move(r));
    }
    if (riscritte.empty()) {
        throw ErroreCassaforte(
            "Nessuna replica raggiungibile: il cambio password non è stato fatto. Collega una "
            "replica e riprova.");
    }

    // A replica rewritten before the last blocks came in gets them now; an alignment of the
    // new Bunch would bring them as well.
    const std::vector<BloccoNominato> blocchiNuovi = nuovo->blocchiNuovi();
    for (auto& [copia, luogo] : riscritte) {
        try {
            for (const BloccoNominato& b : blocchiNuovi)
                co_await luogo->scriviSeNonEsiste(b.nome, Byte(b.dati));
        } catch (const std::exception&) {
        }
    }

    // The new Bunch joins the registry before the old one leaves it: a stop in between
    // leaves both listed, never neither.
    const std::string idNuovo = nuovo->id();
    std::optional<CopiaRegistro> primaNuova;
    for (const auto& [copia, luogo] : riscritte) {
        const RiferimentoLuogo& rif = copia;
        const Registro::Aggiunta aggiunta = registro_.aggiungiCopia(nuovo->testata(), rif);
        if (copia.occasionale) registro_.impostaOccasionale(idNuovo, aggiunta.copia.id, true);
        if (!primaNuova || copia.id == inUso.id) primaNuova = aggiunta.copia;
    }
    registro_.rinomina(idNuovo, etichetta);
    std::set<std::string> fatte;
    for (const auto& [copia, luogo] : riscritte)
        fatte.insert(copia.id);
    const bool restaAperta = cassaforte_ == aperta;
    chiudi();
    registro_.iniziaCancellazione(idBunch, lapide, [&](const CopiaRegistro& c) {
        return fatte.contains(c.id) ? std::string() : std::string("lapide");
    });
    for (const auto& [copia, luogo] : riscritte)
        dimenticaLuogo(idBunch, copia.id);

    esito.idNuovo = idNuovo;
    esito.login = nuovo->login();
    esito.eliminatiLasciati = nuovo->eliminatiLasciati();
    // The new Bunch stays open, from the replica that was in use when it could be rewritten,
    // unless the old one was locked meanwhile.
    if (restaAperta) {
        std::shared_ptr<Cassaforte> aprendo = nuovo->prendi();
        const std::shared_ptr<Luogo> luogoNuovo = luogoDi(idNuovo, *primaNuova);
        aprendo->cambiaLuogo(luogoInUso(idNuovo, luogoNuovo));
        cassaforte_ = std::move(aprendo);
        copiaInUso_ = primaNuova;
        registro_.segnaApertura(idNuovo);
    }
    lavorando.fine();
    cambio();
    // The replicas not rewritten get the old Bunch's tombstone as soon as they can.
    QCoro::Task<void> seguito = proseguiCancellazioni();
    co_return esito;
}

}  // namespace tovrin
