#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/bunch/accessi_invitati.h"
#include "core/bunch/blocco_recupero.h"
#include "core/bunch/errori.h"
#include "core/bunch/importazione.h"
#include "core/bunch/luogo.h"
#include "core/bunch/orario.h"
#include "core/bunch/regole_accesso.h"
#include "core/bunch/regole_utenti.h"
#include "core/bunch/segmenti.h"
#include "core/bunch/testata.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/chiavi.h"
#include "core/crypto/coppie.h"
#include "core/logins/login.h"
#include "core/logins/unione.h"

namespace tovrin {

// An invited user whose founder this device does not know yet: the interface shows the
// fingerprint, asks, and opens again with confermaFondatore.
class ErroreFondatoreDaConfermare : public ErroreCassaforte {
  public:
    ErroreFondatoreDaConfermare(std::string impronta, std::string radice);
    std::string_view nome() const noexcept override { return "ErroreFondatoreDaConfermare"; }
    const std::string& impronta() const noexcept { return impronta_; }
    const std::string& radice() const noexcept { return radice_; }

  private:
    std::string impronta_;
    std::string radice_;
};

// What a password opens: the epoch-0 Bunch key and the opener's identity.
struct Sblocco {
    BufferSicuro chiave;
    Identita identita;
};

// What an access block opened for an invited user (filled in once access blocks are read).
struct OpzioniCrea {
    std::string etichetta;
    std::string dispositivo;
    ParametriKdf kdf = kKdfPredefinito;
    Orario* orario = nullptr;  // the system clock when none
};

// Asks whether to derive with a header's unusually costly parameters (above
// kKdfMassimoRichieste); true to go on.
using ConfermaKdfAlto = std::function<QCoro::Task<bool>(ParametriKdf)>;

struct OpzioniApri {
    bool conUtenti = false;
    std::vector<std::string> accessiNoti;
    std::optional<std::string> radiceAttesa;
    bool pretendiRadice = false;
    // Asks the user to compare the founder's fingerprint; true when confirmed.
    std::function<QCoro::Task<bool>(std::string impronta)> confermaFondatore;
    // Asks whether to derive with a header's unusually costly parameters; true to go on.
    // Without it such a header is refused before any derivation.
    ConfermaKdfAlto confermaKdfAlto;
    Orario* orario = nullptr;  // the system clock when none
    // Whose recovery blocks to try first when opening with a code (a user id or "fondatore"),
    // when this device knows: dates are not signed, so newer blocks someone added must not
    // push the holder's own out of those tried.
    std::optional<std::string> titolareRecupero;
};

// One login to save. `base` is the version the editor started from: when another version
// became current since, the new one is kept beside it as a version in conflict.
struct VoceSalvataggio {
    std::optional<std::string> rec;
    Testata testata;
    Corpo corpo;
    std::vector<std::string> unisce;
    std::optional<std::string> base;
};

// One reader of a private login.
struct LettoreLogin {
    std::string id;
    std::string nome;     // the id when the name is not known
    std::string accesso;  // "lettura" or "modifica"
    bool tolto = false;   // removed from the Bunch, or left
};

// Who sees a login, as the opener may be told.
struct ChiLoVede {
    bool privato = false;
    std::string proprietario;  // "fondatore" for a whole-Bunch login
    std::string nomeProprietario;
    std::vector<LettoreLogin> accesso;
    bool mio = false;
    // Shared logins: "tutti" (may change it) or "lettura"; private ones: "proprietario",
    // "modifica" or "lettura".
    std::string posso;
};

// {privato, proprietario {id, nome}, accesso [{id, nome, accesso, tolto}], mio, posso}: how the
// page and the command line tell it.
nlohmann::json chiLoVedeInJson(const ChiLoVede& chi);

struct EsitoRendiPrivati {
    std::size_t resi = 0;
    std::optional<BloccoNominato> segmento;
};

struct EsitoSalva {
    std::string rec;
    BloccoNominato segmento;
};
// Several logins saved together: their records, in the order given, and the one segment that
// holds them all (once: a batch of thousands must not copy it for each).
struct EsitoSalvaMolti {
    std::vector<std::string> rec;
    BloccoNominato segmento;
};

// A recovery key just made: its code, formatted, the block to spread, and the holder's older
// blocks, which the sync engine removes wherever a replica can be rewritten.
struct RecuperoCreato {
    BufferSicuro codice;
    BloccoNominato blocco;
    std::vector<std::string> vecchi;
    // The segment that records the new block as the holder's current one: a block withdrawn
    // by it opens nothing, wherever a copy of it survives.
    BloccoNominato registrato;
};

// One open Bunch: its keys, the opener's identity, the segments of the replica in use folded
// into logins and maps. Every change is one new segment written to that place only; the
// caller spreads the returned blocks to the other replicas. Used from one thread.
class Cassaforte {
  public:
    static constexpr std::string_view kChiuso = "Il Bunch è chiuso.";
    static constexpr std::string_view kPasswordSbagliata = "Password sbagliata.";

    ~Cassaforte();
    Cassaforte(const Cassaforte&) = delete;
    Cassaforte& operator=(const Cassaforte&) = delete;

    // The validated header of the place, or nothing when it holds none.
    static QCoro::Task<std::optional<TestataBunch>> leggiTestata(Luogo& luogo);
    // A new Bunch on an empty place, open for its founder. Writes only tovrin.json.
    static QCoro::Task<std::unique_ptr<Cassaforte>> crea(std::shared_ptr<Luogo> luogo,
                                                         const BufferSicuro& password,
                                                         OpzioniCrea opzioni);
    static QCoro::Task<std::unique_ptr<Cassaforte>> apri(std::shared_ptr<Luogo> luogo,
                                                         const BufferSicuro& password,
                                                         std::string dispositivo,
                                                         OpzioniApri opzioni = {});

    // The password is tried in NFC first, then as typed, so a Bunch from a version that did
    // not normalise still opens. Each attempt costs one Argon2id run on the thread pool.
    // A header asking for more than kKdfMassimoRichieste is derived only once `conferma` says
    // yes (refused without it), and never beside another such derivation in this process:
    // anyone who can write a place can write such a header, and each wrong password would
    // cost minutes and gigabytes.
    static QCoro::Task<BufferSicuro> sblocca(const TestataBunch& testata,
                                             const BufferSicuro& password,
                                             ConfermaKdfAlto conferma = {});
    static QCoro::Task<Sblocco> sbloccaCompleto(const TestataBunch& testata,
                                                const BufferSicuro& password,
                                                ConfermaKdfAlto conferma = {});
    static Sblocco sbloccaDaKek(const TestataBunch& testata, VistaByte kek);
    static QCoro::Task<BufferSicuro> kekDa(const TestataBunch& testata,
                                           const BufferSicuro& password,
                                           ConfermaKdfAlto conferma = {});

    // Read-outs.
    const std::string& id() const noexcept { return id_; }
    bool aperta() const noexcept { return !chiusa_; }
    const TestataBunch& testata() const;
    std::string radiceFiducia() const;
    bool apertaConRecupero() const;
    bool utentiAttivi();
    bool multiutente();
    std::string io() const;

    // Users. The register as every device computes it, and this opener's place in it.
    const StatoUtenti& statoUtenti();
    std::vector<Utente> utenti();
    // Both for the founder; for a user present, neither removed nor left, theirs; else none.
    Permessi mieiPermessi();
    // Turns users on, the founder's entry signed by the founder; nothing when they are on.
    // The name is trimmed ("Proprietario" when blank).
    QCoro::Task<std::vector<BloccoNominato>> attivaUtenti(std::string nome);
    // Lets in the person whose request code this is: `impronta` is the fingerprint the
    // approver typed after hearing it, and must be the request's. Turns users on first when
    // needed; the first approval also signs the list of the segments written before users.
    // Writes the user entry and the person's access block.
    QCoro::Task<std::vector<BloccoNominato>> approva(std::string codice, std::string impronta,
                                                     Permessi permessi);
    // An administrator changes someone's permissions. Taking `invita` or `amministra` away
    // also countersigns anew, with their permissions unchanged, everyone that person let in,
    // so nobody loses their place with their inviter's permission.
    QCoro::Task<std::vector<BloccoNominato>> cambiaPermessi(std::string id, Permessi permessi);
    // An administrator removes someone (who may have left already): the Bunch moves to a new
    // epoch whose key reaches only those who stay, and the shared logins get new keys.
    QCoro::Task<std::vector<BloccoNominato>> revoca(std::string id);
    // Two administrators who created the same epoch on two devices leave two write keys: one
    // more epoch gives everyone one again. Nothing when there is nothing to merge.
    QCoro::Task<std::vector<BloccoNominato>> fondiEpoche();
    // Private logins. New logins are private to their creator once the Bunch has several users.
    bool sigillaNuovi();
    // Whether the opener may write a new version of the login or delete it.
    bool puoModificare(std::string_view rec);
    ChiLoVede chiLoVede(std::string_view rec);
    // The owner chooses who sees the login: user id to "lettura" or "modifica". Dropping someone
    // gives the login a new key; the versions they read stay readable to them.
    QCoro::Task<BloccoNominato> condividi(std::string rec,
                                          std::map<std::string, std::string> accesso);
    // The founder turns every whole-Bunch login into a private login of theirs.
    QCoro::Task<EsitoRendiPrivati> rendiPrivati();
    // The listed logins the opener owns, with their content, for taking them elsewhere.
    struct LoginMio {
        std::string rec;
        Testata testata;
        Corpo corpo;
    };
    std::vector<LoginMio> loginMiei();
    // The opener leaves: their own logins deleted here, the leaving signed. Changes no key.
    QCoro::Task<std::vector<BloccoNominato>> esci();
    // The current epoch of the Bunch key.
    std::uint64_t epoca();
    // The public signing keys that may sign for the whole Bunch (a tombstone, say): the
    // founder's first, then every administrator neither removed nor left.
    std::vector<std::string> amministratori();
    // The opener's own access blocks (an invited user's), name to base64url bytes: the device
    // keeps them and tries them first at the next opening.
    std::map<std::string, std::string> blocchiAccessoMiei() const;
    // Every private login of the opener's that still names someone removed or gone gets a
    // version without them under a new key. Nothing (no error) when there is none or the write
    // fails: it is tried again at the next opening.
    QCoro::Task<std::optional<BloccoNominato>> ruotaDopoRevoche();
    // Unsigned changes that arrived after users were switched on (a device of the founder that
    // was away), held pending: the founder signs them in by adding them to the list of before.
    std::vector<std::string> segmentiTardivi() const;
    QCoro::Task<std::vector<BloccoNominato>> accogliTardivi();
    std::size_t loginNascosti() const;
    const std::map<std::string, std::string, std::less<>>& scartati() const;
    const std::map<std::string, std::string, std::less<>>& inSospeso() const;
    const std::set<std::string>& illeggibili() const;
    std::string improntaFondatore() const;
    std::size_t numeroSegmenti() const;
    Luogo& luogo() const;

    // Recovery keys.
    // Every valid recovery block of this Bunch in the place, the newest first; a folder or a
    // block that cannot be read counts as absent.
    static QCoro::Task<std::vector<BloccoRecupero>> recuperiIn(Luogo& luogo, std::string idBunch);
    // Opens with a recovery code instead of the password: as the founder with a founder's
    // block, as the invited user a block is bound to with theirs (the same confirmation of the
    // founder as a password opening). At most 16 blocks with the code's number are tried.
    static QCoro::Task<std::unique_ptr<Cassaforte>> apriConRecupero(std::shared_ptr<Luogo> luogo,
                                                                    const BufferSicuro& codice,
                                                                    std::string dispositivo,
                                                                    OpzioniApri opzioni = {});
    // Whose recovery blocks this opener makes and replaces: their user id, or "fondatore".
    std::string titolareRecupero() const;
    // The names ("rec/…") of the holder's blocks in the replica in use.
    QCoro::Task<std::vector<std::string>> mieiRecuperi();
    // The names of the recovery blocks in the place that the Bunch records as replaced by a
    // newer one of the same holder: they open nothing and may go.
    QCoro::Task<std::set<std::string>> recuperiRitiratiIn(Luogo& luogo);
    // The opener's password key: from the password, or without one after an opening by
    // recovery. Raises "Serve la password." or "Password sbagliata.".
    QCoro::Task<BufferSicuro> kekDiChiHaAperto(const BufferSicuro* password);
    // A new recovery block for the opener with the code given (a new one when none), written
    // to the replica in use. The older blocks still open until they are removed.
    QCoro::Task<RecuperoCreato> creaRecupero(const BufferSicuro* password,
                                             std::optional<ParametriKdf> parametri = std::nullopt,
                                             const BufferSicuro* codice = nullptr);
    // The founder's keys, for signing what only the founder signs: from the password, or
    // without one when the founder opened with a recovery key.
    QCoro::Task<Sblocco> chiaviFondatore(const BufferSicuro* password);

    // Deposits and imports.
    // Opens this Bunch's deposit keys; when none opens, makes one and writes its key file,
    // which is returned for the other replicas.
    QCoro::Task<std::optional<BloccoNominato>> preparaDepositi();
    // The deposit files of in/ not applied yet (by name or by fingerprint), in name order.
    QCoro::Task<std::vector<std::string>> depositiInAttesa();
    // The deposits applied, with what each did, the latest first.
    std::vector<EsitoImportazione> depositiApplicati();
    // Applies every pending deposit and records what each did, in one segment. Nothing when
    // none is pending or when the opener may not: only the founder and administrators apply
    // deposits. A deposit file not whole here yet is left for a later opening.
    QCoro::Task<std::optional<EsitoDepositi>> applicaDepositi();
    // Two administrators who applied one deposit before either saw the other's outcome each
    // made a private login of it. After an opening: the copy of the smallest owner stays and
    // is shared with the others, who then delete their own while still untouched.
    QCoro::Task<std::optional<BloccoNominato>> fondiDepositiDoppi();
    // Merges entries into the Bunch by code, in one segment; each refused entry says why.
    QCoro::Task<EsitoVoci> importaVoci(std::vector<Voce> voci, std::string origine);

    // Reads the segments of the place not read yet and folds them in.
    QCoro::Task<EsitoElaborazione> ricarica();

    // Read-only views of the folded segments. The list holds until the next change of the
    // Bunch or the next request for the same list.
    const std::vector<VoceElenco>& elenco(bool eliminati = false);
    std::vector<Versione> versioni(std::string_view rec);
    std::vector<VoceStoria> storiaAttributo(std::string_view rec, std::string_view attributo);
    std::vector<CambiVersione> attributiCambiati(std::string_view rec);
    std::shared_ptr<const Testata> testataLogin(std::string_view rec,
                                                std::optional<std::string_view> idOp = {});
    std::optional<Corpo> corpo(std::string_view rec, std::optional<std::string_view> idOp = {});
    std::optional<std::string> trovaCodice(std::string_view codice);
    std::set<std::string> codici();
    nlohmann::ordered_json mappa(std::string_view nome);

    // Writing: every check of a batch runs before its one segment is written.
    QCoro::Task<EsitoSalva> salva(std::optional<std::string> rec, Testata testata, Corpo corpo,
                                  std::vector<std::string> unisce = {},
                                  std::optional<std::string> base = std::nullopt);
    QCoro::Task<EsitoSalvaMolti> salvaMolti(std::vector<VoceSalvataggio> voci);
    QCoro::Task<BloccoNominato> elimina(std::string rec);
    QCoro::Task<BloccoNominato> scriviMappa(std::string nome, nlohmann::ordered_json voci);

    // The sync engine moved to another replica of the same Bunch.
    void cambiaLuogo(std::shared_ptr<Luogo> luogo);
    // Wipes every key and forgets everything; harmless when repeated.
    void chiudi() noexcept;
    // Only wipes every key (closed all the same): for a process about to end, whose memory
    // goes back whole, where taking a large Bunch apart would cost more than opening it.
    void azzeraChiavi() noexcept;

    // For tests of the wiping: the key ring and the opener's private keys, as held now.
    bool chiaviAzzerate() const noexcept;

    // What an invited user's password opens among the access blocks of the place: one
    // derivation per group of blocks needing the same password key (the password as typed),
    // at most kGruppiMassimi groups, stopping at the first group that gives candidates.
    // Blocks named in accessiNoti are tried first. Read failures count as no block.
    // The access blocks of the place that read as this Bunch's, by name.
    static QCoro::Task<std::vector<std::pair<std::string, BloccoAccesso>>> leggiBlocchiAccesso(
        Luogo& luogo, std::string idBunch);
    static QCoro::Task<std::vector<CandidatoInvitato>> sbloccaCandidati(
        Luogo& luogo, const TestataBunch& testata, const BufferSicuro& password,
        const std::vector<std::string>& accessiNoti);

  private:
    Cassaforte(TestataBunch testata, std::shared_ptr<Luogo> luogo, BufferSicuro chiave,
               Identita identita, std::string dispositivo, Orario& orario, bool conUtenti);
    // An invited user's engine: the candidate's epoch-0 key untrusted until their access
    // block proves trustworthy, their identity, their id and the founder the envelope names.
    Cassaforte(TestataBunch testata, std::shared_ptr<Luogo> luogo, CandidatoInvitato candidato,
               std::string dispositivo, Orario& orario);
    // What was read while the password was tried as the founder's is taken as read, unless
    // reading failed: then each engine reads the place itself.
    struct GiaLetto {
        std::vector<SegmentoLetto> segmenti;
        std::vector<std::pair<std::string, Byte>> accessi;
    };
    static QCoro::Task<std::unique_ptr<Cassaforte>> apriComeInvitato(
        TestataBunch testata, std::shared_ptr<Luogo> luogo,
        std::vector<CandidatoInvitato> candidati, std::string dispositivo, OpzioniApri opzioni,
        std::optional<GiaLetto> letto);
    // The opener's own access blocks not looked at yet: those that open for them under the
    // engine's founder hand their keys to the rules. A block that cannot be read now is tried
    // at the next reading.
    QCoro::Task<void> caricaAccessi();
    void accogliAccessi(std::vector<std::pair<std::string, Byte>> letti);

    void controllaAperta() const;
    std::optional<AccessoLogin> accessoAttuale(std::string_view rec);
    Operazione opCondividi(std::string_view rec, std::map<std::string, std::string> accesso,
                           bool nuovaChiave = false);
    QCoro::Task<BloccoNominato> scriviOperazioni(std::vector<Operazione> ops);
    // A write the engine makes of its own accord after an opening: nothing to write is no
    // error, and a write that fails is tried again at the next opening.
    QCoro::Task<std::optional<BloccoNominato>> scriviDaSolo(std::vector<Operazione> ops);

    // The logins a batch of entries writes, by code.
    struct LoginPianificato {
        std::optional<std::string> rec;  // none: a new login
        Login login;
        // A deposit that would replace a value in use is kept beside the current version,
        // as a version in conflict, rather than after it.
        bool accanto = false;
        // The deposit that first planned a new login: every device applying it derives the
        // same id for that login.
        std::optional<std::string> deposito;
    };
    struct Piano {
        std::vector<LoginPianificato> login;
        std::map<std::string, std::size_t, std::less<>> perCodice;
        std::set<std::string, std::less<>> usati;
    };
    // `deposito`: the file name of the deposit the entries come from, none for an import.
    void pianifica(const std::vector<Voce>& voci, std::string_view origine, std::string_view ora,
                   std::optional<std::string_view> deposito, Piano& piano,
                   EsitoImportazione& esito);
    std::string codiceProvvisorio(const Voce& voce, const Piano& piano);
    std::vector<Operazione> opsDelPiano(Piano& piano, std::string_view ora);

    TestataBunch testata_;
    std::string id_;
    std::shared_ptr<Luogo> luogo_;
    BufferSicuro chiave_;
    std::string dispositivo_;
    Orario* orario_;
    std::optional<Identita> identita_;
    std::string idUtente_ = "fondatore";
    std::string radice_;
    BufferSicuro kekRecupero_;
    bool conUtenti_ = false;
    std::unique_ptr<RegoleUtenti> regole_;
    std::set<std::string, std::less<>> accessiVisti_;
    std::map<std::string, std::string> accessiMiei_;
    // The signer of this opener's segments, once users are on.
    std::optional<Firmatario> firmatario();
    // The signer, or the refusal of an engine that holds no identity.
    Firmatario firmatarioRichiesto();
    // The same signer, for a register entry or an access block.
    static FirmatarioVoce firmaDi(const Firmatario& io);
    QCoro::Task<BloccoNominato> scriviRegistro(nlohmann::ordered_json voci, const Firmatario& io);
    // The removal of `id` with a fresh key for the next epoch, sealed in a new access block for
    // everyone who stays, and every shared login rotated under it, in one signed segment.
    QCoro::Task<std::vector<BloccoNominato>> nuovaEpoca(std::string id);
    // The Bunch keys an access block carries: the trusted ones by epoch, the header's as 0.
    ChiaviPerEpoca mappaChiavi() const;
    std::unique_ptr<Segmenti> segmenti_;
    bool chiusa_ = false;
    std::optional<std::vector<CoppiaChiavi>> coppieDeposito_;
    // Codes of saves whose segment is being written, with their record (empty: a new login).
    using CodiciInScrittura = std::map<std::string, std::string, std::less<>>;
    CodiciInScrittura codiciInScrittura_;
    // Another save may run while one waits for its write: until the write ends, the codes it
    // holds count as taken, so that two cannot give one code to two logins. A code another
    // save of the same login holds already stays that save's to give back.
    class CodiciPrenotati {
      public:
        explicit CodiciPrenotati(CodiciInScrittura& inScrittura) : inScrittura_(inScrittura) {}
        ~CodiciPrenotati() {
            for (const auto& c : presi_)
                inScrittura_.erase(c);
        }
        CodiciPrenotati(const CodiciPrenotati&) = delete;
        CodiciPrenotati& operator=(const CodiciPrenotati&) = delete;
        void prendi(const std::string& codice, const std::string& rec) {
            if (inScrittura_.emplace(codice, rec).second) presi_.push_back(codice);
        }

      private:
        CodiciInScrittura& inScrittura_;
        std::vector<std::string> presi_;
    };
    void prenotaPiano(const Piano& piano, CodiciPrenotati& prenotati) const;
};

}  // namespace tovrin
