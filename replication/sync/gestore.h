#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bunch/cassaforte.h"
#include "core/bunch/luogo.h"
#include "core/bunch/orario.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/fabbrica.h"
#include "replication/registry/registro.h"
#include "replication/replicas/lapidi.h"
#include "replication/sync/allineamento.h"
#include "replication/sync/luogo_in_uso.h"
#include "replication/sync/riprendi_conflitti.h"
#include "replication/sync/sincronizzazione.h"

namespace tovrin {

// How the sync engine opens a Bunch.
struct OpzioniApertura {
    // Asks the user to compare the founder's fingerprint; true when confirmed.
    std::function<QCoro::Task<bool>(std::string impronta)> confermaFondatore;
    // Asks whether to derive with a header's unusually costly parameters (OpzioniApri).
    std::function<QCoro::Task<bool>(ParametriKdf)> confermaKdfAlto;
    // Answer as soon as the Bunch is open and finish the work after opening meanwhile.
    bool sottofondo = false;
    // Called when that background work ends, if the same Bunch is still open.
    std::function<void()> dopo;
    // Only the opening, none of the work after it: for a reader that writes nothing and leaves
    // the replicas to the next alignment. Such an opening still aligns first when a replica
    // waits for changes, so that what it reads is everything a replica holds.
    bool soloApertura = false;
    // Aligns the replicas before reading whenever the Bunch has more than one: for a command
    // that writes, whose new codes and versions must start from everything any replica holds.
    bool allineaPrima = false;
    // What stands for the password is a recovery code.
    bool conRecupero = false;
};

// How a save through the sync engine is propagated and folded.
struct OpzioniSalva {
    std::vector<std::string> unisce;
    std::optional<std::string> base;
    bool sottofondo = false;  // propagate in the background
};

// The sync engine of one window: it keeps the places of the replicas open, brings all the
// replicas of a Bunch into line and tells whoever listens, through one event, every change of
// its state. It holds the open Bunch; synchronising needs no password and decrypts nothing.
class Gestore {
  public:
    using ApriLuogo = std::function<std::unique_ptr<Luogo>(const CopiaRegistro&)>;

    Gestore(Registro& registro, ApriLuogo apri, Orario& orario = orarioDiSistema(),
            Registro::Casuale casuale = Registro::Casuale());
    Gestore(Registro& registro, const Fabbrica& fabbrica, Orario& orario = orarioDiSistema());
    ~Gestore();
    Gestore(const Gestore&) = delete;
    Gestore& operator=(const Gestore&) = delete;

    // The clock its timers run on.
    Orario& orario() const noexcept { return orario_; }

    // "cambio": called on every change of the engine's state.
    void suCambio(std::function<void()> gestore);
    // Dispatches "cambio" for a change made to the open Bunch outside this class.
    void notificaCambio() { cambio(); }

    // The open Bunch, or nullptr.
    Cassaforte* aperta() const noexcept { return cassaforte_.get(); }
    // The registry record of the replica the open Bunch reads and writes.
    std::optional<CopiaRegistro> copiaAttuale() const;
    // Locks the open Bunch (its keys are wiped) and forgets everything tied to it.
    void chiudi();
    // Called inside every chiudi, before "cambio": for what was decrypted from the open Bunch
    // and must go with its keys, not at its next use. The listener guards its own lifetime.
    void suChiusura(std::function<void()> gestore);
    // Why the last opening passed over replicas or read them later than asked, by replica
    // record: "contiene un altro Bunch", "nessun Bunch trovato", an error, or that it waits.
    const std::map<std::string, std::string>& noteApertura() const noexcept {
        return noteApertura_;
    }
    // The result of the last alignment of the open Bunch.
    const std::optional<EsitoAllineamento>& ultimoAllineamento() const noexcept {
        return ultimoAllineamento_;
    }

    // Opens a Bunch from the first reachable replica holding it (the named one first), then
    // aligns its replicas and links those known elsewhere. A refusal of the Bunch itself (a
    // wrong password, an unconfirmed founder) ends the opening without trying other replicas.
    // With `conRecupero`, `password` is a recovery code.
    QCoro::Task<Cassaforte*> apri(std::string idBunch, BufferSicuro password,
                                  std::optional<std::string> copiaScelta = std::nullopt,
                                  OpzioniApertura opzioni = {});

    // Creates a Bunch in a first, empty place, registers that replica and leaves the Bunch open
    // from it. Answers the new registry entry.
    QCoro::Task<VoceRegistro> crea(std::shared_ptr<Luogo> luogo, RiferimentoLuogo rif,
                                   std::string etichetta, BufferSicuro password,
                                   ParametriKdf kdf = kKdfPredefinito);
    // The opener leaves the open Bunch taking their own logins into a new Bunch of their own,
    // created in an empty place and checked by opening it again before anything changes in the
    // old one; then the leaving is signed there and the new Bunch is left open. Answers how
    // many logins went and the new registry entry.
    struct Uscita {
        std::size_t portati = 0;
        VoceRegistro voce;
    };
    QCoro::Task<Uscita> esciDalBunch(std::shared_ptr<Luogo> luogo, RiferimentoLuogo rif,
                                     std::string etichetta, BufferSicuro password,
                                     ParametriKdf kdf = kKdfPredefinito);
    // Detaches a replica on this device; the open Bunch moves to another replica when it was
    // the one in use. Its files stay where they are.
    QCoro::Task<void> dissocia(std::string idBunch, std::string idCopia);

    // Runs a job on the open Bunch. A failure of the replica in use (anything but an
    // ErroreCassaforte) moves the Bunch to the first replica that reloads, the one in use
    // first, and runs the job once more there.
    using Lavoro = std::function<QCoro::Task<void>(Cassaforte&)>;
    QCoro::Task<void> conCopiaInUso(Lavoro lavoro);

    // Propagation of a new block of the open Bunch to all its other replicas; a replica
    // that missed an earlier change stays waiting until a full alignment.
    QCoro::Task<void> diffondiSegmento(BloccoNominato segmento);
    // Waits until no background propagation is left.
    QCoro::Task<void> attendiDiffusioni();
    // Propagates the blocks in order.
    QCoro::Task<void> diffondiTutti(std::vector<BloccoNominato> segmenti);

    // Saves of the open Bunch, each propagated to every replica.
    // Answers the saved login's record.
    QCoro::Task<std::string> salva(std::optional<std::string> rec, Testata testata, Corpo corpo,
                                   OpzioniSalva opzioni = {});
    QCoro::Task<void> elimina(std::string rec);
    QCoro::Task<void> scriviMappa(std::string nome, nlohmann::ordered_json voci);
    // Marks a label as favourite or not in the map "preferenze".
    QCoro::Task<void> preferenza(std::string etichetta, bool preferita);
    // Users: turning them on, and letting in the person whose request this is; every block
    // written (entries, access block) reaches every replica.
    QCoro::Task<void> attivaUtenti(std::string nome);
    QCoro::Task<void> approva(std::string codice, std::string impronta, Permessi permessi);
    QCoro::Task<void> cambiaPermessi(std::string id, Permessi permessi);
    // Removes someone: a new Bunch key for whoever stays, the shared logins rotated.
    QCoro::Task<void> revoca(std::string id);
    // Who sees a private login of the opener's: user id to "lettura" or "modifica".
    QCoro::Task<void> condividi(std::string rec, std::map<std::string, std::string> accesso);
    // The founder signs in the unsigned changes held since users were switched on.
    QCoro::Task<void> accogliTardivi();
    // The founder makes every whole-Bunch login theirs; answers how many.
    QCoro::Task<std::size_t> rendiPrivati();
    // A new recovery key for whoever opened the Bunch (the password may be left out after an
    // opening by recovery), spread to every replica; then the holder's older blocks go from
    // every single-file replica. A folder replica keeps them: it is named, as is a replica
    // that failed, with its error.
    struct RecuperoAttivato {
        BufferSicuro codice;
        std::size_t tolteDa = 0;  // single-file replicas the old blocks were removed from
        struct Resta {
            std::string replica;                // as the replica is described
            std::optional<std::string> errore;  // none: a folder replica
        };
        std::vector<Resta> restano;
    };
    QCoro::Task<RecuperoAttivato> creaRecupero(std::optional<BufferSicuro> password,
                                               std::optional<BufferSicuro> codice = std::nullopt,
                                               std::optional<ParametriKdf> kdf = std::nullopt);
    // A new password for the open Bunch: the Bunch is rebuilt under a new key and identifier and
    // put in place of the old one in every single-file replica that still holds nothing the
    // new one lacks (what it holds beyond is brought in first). The old password is asked
    // unless the Bunch was opened with a recovery key. Nothing is recorded against the old
    // Bunch before a replica holds the new one; then the replicas not rewritten get the old
    // Bunch's tombstone as they can be reached, and the new Bunch is left open.
    struct EsitoReplicaCambio {
        std::string replica;  // as the replica is described
        std::string esito;    // "sostituita" or "lapide-in-attesa"
        std::optional<std::string> errore;
    };
    struct CambioPassword {
        std::string idNuovo;
        std::size_t login = 0;
        std::size_t eliminatiLasciati = 0;
        std::vector<EsitoReplicaCambio> repliche;
    };
    QCoro::Task<CambioPassword> cambiaPassword(std::optional<BufferSicuro> vecchia,
                                               BufferSicuro nuova,
                                               std::optional<ParametriKdf> kdf = std::nullopt);
    // Carries on the deletions this device started: every replica left gets its fate, the
    // old Bunch's tombstone or the file deleted, unless it holds another Bunch by now. A
    // replica that cannot be reached stays for the next retry.
    QCoro::Task<void> proseguiCancellazioni();

    // Merges entries into the open Bunch by code, in one segment that reaches every replica.
    // `scritto` is told when the replica in use holds it and the others' turn begins.
    QCoro::Task<EsitoImportazione> importa(std::vector<Voce> voci, std::string origine,
                                           std::function<void()> scritto = {});
    // Drops entries into a Bunch without its password: into the first replica that takes
    // them, in the registry's order, then brought to the others by an alignment.
    struct Depositato {
        std::string nome;     // the deposit's file name
        std::string replica;  // where it was written first, as the replica is described
    };
    QCoro::Task<Depositato> deposita(std::string idBunch, std::vector<Voce> voci, std::string da,
                                     std::optional<std::string> codiceBuca,
                                     std::function<void(const Depositato&)> scritto = {});
    // The favourite labels, in Italian order.
    std::vector<std::string> preferite() const;

    // The place of a replica record, opened once and reused until it fails or is forgotten.
    std::shared_ptr<Luogo> luogoDi(const std::string& idBunch, const CopiaRegistro& copia);
    void dimenticaLuogo(const std::string& idBunch, const std::string& idCopia);

    struct Raggiungibili {
        std::vector<CopiaPronta> pronte;
        std::vector<EsitoCopia> mancate;  // "irraggiungibile", with the opening failure
    };
    // Opens the places of the Bunch's active replicas, in the registry's order.
    Raggiungibili copieRaggiungibili(const std::string& idBunch);
    // The first header of this Bunch that can be read from the replicas, or nothing. A file
    // put in a replica's place since holds another Bunch's header, which is passed over.
    QCoro::Task<std::optional<nlohmann::ordered_json>> testataDaUnaCopia(
        std::string idBunch, std::vector<CopiaPronta> copie);

    // The full alignment of a Bunch against the given header (by default the open Bunch's when
    // it is this one, else the first of this Bunch that a replica answers). Every replica gets its
    // outcome in the registry; only a Bunch that cannot be aligned at all (no replica left, no
    // header) is an error.
    QCoro::Task<EsitoAllineamento> riallinea(
        std::string idBunch, std::optional<nlohmann::ordered_json> testata = std::nullopt);

    // Retries: while any replica waits for changes, every Bunch with waiting replicas is
    // aligned after 2, 5, 15, 30 and 60 seconds, then every 60, until nothing waits.
    void programmaRiprova();
    // Aligns, one after another, every Bunch with waiting replicas; failures are ignored.
    QCoro::Task<void> riallineaInAttesa();
    // One full alignment 30 seconds after the last change of the Bunch.
    void programmaDopoModifica(const std::string& idBunch);
    // Clears every timer: retries, the after-change alignment and the periodic one.
    void fermaRiprova();
    // Every minutes, when nothing else runs, aligns every Bunch; 0 stops it.
    void impostaSincroniaPeriodica(int minuti);
    // Aligns every Bunch that is not deleted and has active replicas, one after another; does
    // nothing while any job runs.
    QCoro::Task<void> sincronizzaTutti();
    // Before quitting: the due after-change alignment at once, then the waiting replicas.
    // Answers puoUscire.
    QCoro::Task<bool> tentaPrimaDiUscire();
    bool riprovaProgrammata() const noexcept { return riprova_.attivo(); }
    // When the after-change alignment is due (milliseconds), while its timer runs.
    std::optional<std::int64_t> sincronizzazioneProgrammata() const;
    // "in-corso", "in-attesa", "errore" or "ferma".
    std::string_view fase() const;
    // Nothing runs, no alignment is due and no replica that holds back quitting waits.
    bool puoUscire() const;

    // The next alignment starts from the user's action.
    void daUtente() { prossimaDaUtente_ = true; }
    // The running or last alignment's progress; nothing before the first.
    std::shared_ptr<const Sincronizzazione> sincronizzazione() const { return sincronizzazione_; }
    std::size_t lavoriInCorso() const noexcept { return lavoriInCorso_; }
    const LapidiViste& lapidi() const noexcept { return lapidi_; }
    // The blocks taken back into the Bunch's replicas from conflict copies and overwritten
    // versions, as the alignments found them.
    std::vector<ConflittoRipreso> conflittiRipresi(const std::string& idBunch) const;
    // Where conflict copies are looked for; by default the factory's neighbours, none without.
    void impostaVicine(CercaVicine vicine) { vicine_ = std::move(vicine); }

  private:
    // A timer on the injected clock: setting it again or stopping it calls off the earlier
    // alarm, so nothing is left waiting once the engine goes.
    struct Timer {
        std::unique_ptr<Orario::Sveglia> sveglia;
        bool attivo() const noexcept { return sveglia != nullptr; }
    };
    QCoro::Task<void> scadenzaRiprova();
    QCoro::Task<void> scadenzaDopoModifica();
    QCoro::Task<void> scadenzaPeriodica(std::chrono::milliseconds ogni);
    QCoro::Task<EsitoAllineamento> allinea(std::string idBunch,
                                           std::optional<nlohmann::ordered_json> testata,
                                           std::shared_ptr<Sincronizzazione> record);
    // Takes back blocks from conflict copies into the replicas the alignment found holding
    // this Bunch; the number of blocks taken back this time.
    QCoro::Task<std::size_t> riprendiInAllineate(std::string idBunch,
                                                 nlohmann::ordered_json testata,
                                                 std::vector<CopiaPronta> pronte,
                                                 EsitoAllineamento esito);
    // A full alignment whose failure is left to whoever reads the replicas next.
    QCoro::Task<std::optional<EsitoAllineamento>> allineaSeSiPuo(
        std::string idBunch, std::optional<nlohmann::ordered_json> testata);
    // The header this device holds for the Bunch: the open one's, else the registry's.
    std::optional<nlohmann::ordered_json> testataAttesa(const std::string& idBunch) const;
    // Keeps a place of the Bunch from taking a block beside any other header.
    void custodisci(const std::string& idBunch, Luogo& luogo);
    // After an alignment of the open Bunch: reload it and record the sights of the replicas
    // that alignment found in line.
    // Where a save's block goes: taken before the save, so that a Bunch locked while its
    // block was being written still sends it to the other replicas (that needs no key).
    struct Destinazione {
        std::string idBunch;
        nlohmann::ordered_json testata;
    };
    Destinazione destinazioneAperta() const;
    QCoro::Task<void> diffondiSegmentoIn(Destinazione d, BloccoNominato segmento);
    // A write in the replica in use (the users' register, access blocks, sharing, deposits),
    // then each block it wrote to every other replica.
    QCoro::Task<void> scriviEDiffondi(
        std::function<QCoro::Task<std::vector<BloccoNominato>>(Cassaforte&)> scrivi,
        std::function<void()> scritto = {});
    // Propagation without waiting (attendiDiffusioni waits for it); its failure is ignored.
    void diffondiInSottofondo(Destinazione d, BloccoNominato segmento);
    QCoro::Task<void> diffusioneInSottofondo(Destinazione d, BloccoNominato segmento);
    QCoro::Task<void> dopoAllineamentoAperto(std::shared_ptr<Cassaforte> cassaforte,
                                             std::set<std::string> inLinea);
    // Rewrites the single-file replicas in line without the recovery blocks a newer key
    // replaced, unless a replica that cannot drop them would bring them back at once.
    QCoro::Task<void> togliRecuperiRitirati(std::shared_ptr<Cassaforte> cassaforte,
                                            std::set<std::string> inLinea);
    QCoro::Task<void> lavoroDopoApertura(std::shared_ptr<Cassaforte> cassaforte);
    QCoro::Task<void> lavoroInSottofondo(std::shared_ptr<Cassaforte> cassaforte,
                                         std::function<void()> dopo);
    QCoro::Task<void> collegaNote(std::shared_ptr<Cassaforte> cassaforte);
    // The place the open Bunch works through, over the place of the replica in use.
    std::shared_ptr<Luogo> luogoInUso(const std::string& idBunch, std::shared_ptr<Luogo> luogo);
    // The replicas holding the open Bunch's header, the one in use first.
    QCoro::Task<std::vector<LuogoInUso::Candidata>> copieDiRiserva(std::string idBunch);
    // Forgets the place in use and reloads the open Bunch from that replica opened again or,
    // failing that, from the next active replica holding it, which becomes the one in use.
    // True when one reloaded.
    QCoro::Task<bool> ricaricaConRitorno(std::shared_ptr<Cassaforte> cassaforte);
    // Counts a running job for as long as it lives.
    struct Lavorando {
        explicit Lavorando(Gestore& g);
        ~Lavorando() { fine(); }
        // The job ends here, before the "cambio" that says so.
        void fine();
        Lavorando(const Lavorando&) = delete;
        Lavorando& operator=(const Lavorando&) = delete;
        Gestore& gestore;
        std::shared_ptr<bool> vivo;
        bool inCorso = true;
    };
    void cambio();

    Registro& registro_;
    ApriLuogo apri_;
    const Fabbrica* fabbrica_ = nullptr;
    // Shared so a job still waiting on a place keeps the object it works on alive after
    // chiudi; the keys are wiped at once all the same.
    std::shared_ptr<Cassaforte> cassaforte_;
    // Moves on at every chiudi: an opening that finds it moved when its Bunch is ready was
    // locked, or overtaken by a later opening, while it waited.
    std::uint64_t aperture_ = 0;
    std::optional<CopiaRegistro> copiaInUso_;
    std::optional<EsitoAllineamento> ultimoAllineamento_;
    std::map<std::string, std::string> noteApertura_;
    Orario& orario_;
    Registro::Casuale casuale_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<Luogo>> luoghi_;
    std::size_t lavoriInCorso_ = 0;
    bool prossimaDaUtente_ = false;
    std::shared_ptr<Sincronizzazione> sincronizzazione_;
    LapidiViste lapidi_;
    CercaVicine vicine_;
    std::map<std::string, std::vector<ConflittoRipreso>> conflitti_;
    std::vector<std::function<void()>> gestori_;
    std::vector<std::function<void()>> allaChiusura_;
    Timer riprova_;
    std::size_t tentativo_ = 0;
    Timer dopoModifica_;
    std::string bunchDaRiallineare_;
    std::int64_t scadenzaDopoModifica_ = 0;
    Timer periodico_;
    std::vector<QCoro::Task<void>> diffusioni_;  // background propagations, until looked at
    // Waits still pending on the clock when the engine goes look at this before touching it.
    std::shared_ptr<bool> vivo_ = std::make_shared<bool>(true);
};

}  // namespace tovrin
