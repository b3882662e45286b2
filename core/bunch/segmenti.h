#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/bunch/cassetta_chiavi.h"
#include "core/bunch/luogo.h"
#include "core/bunch/operazione.h"
#include "core/bunch/orologio.h"
#include "core/bunch/regole_accesso.h"
#include "core/bunch/segmento.h"
#include "core/logins/login.h"

namespace tovrin {

// An operation of an accepted segment, with who wrote it and where.
struct OpAccolta {
    Operazione op;
    std::string autore;
    std::string segmento;
    // The decrypted header, read once: normalised for logins, as written for maps.
    mutable std::shared_ptr<const Testata> testata;
    mutable std::shared_ptr<const nlohmann::ordered_json> grezza;
    mutable std::string chiaveOrdine;  // of the description, for the list
};

struct MetaSegmento {
    std::string autore;
    bool firmato = false;
    std::optional<std::string> chiaveFirma;  // base64url
    std::size_t chiaveBunch = 0;             // the ring entry that decrypted it
};

// A record folded: the current operation is the last in order; the line is every version it
// descends from or merges; accepted versions outside the line are in conflict.
struct StatoRecord {
    const OpAccolta* corrente = nullptr;
    std::unordered_set<std::string_view> linea;
    std::vector<const OpAccolta*> ops;

    bool eliminato() const { return corrente->op.elimina; }
    bool inConflitto(const OpAccolta& op) const { return !linea.contains(op.op.id); }
};

// The ids the last operation descends from or merges, itself included.
std::unordered_set<std::string_view> lineaDi(const std::vector<const OpAccolta*>& ops);

// A row of the login list.
struct VoceElenco {
    std::string rec;
    std::shared_ptr<const Testata> testata;  // of the version shown
    std::string versione;                    // the current operation
    std::string hlc;
    bool eliminato = false;
    std::size_t conflitti = 0;
    bool codiceDoppio = false;
};

struct Versione {
    std::string op;
    std::string hlc;
    std::string tipo;
    bool corrente = false;
    bool inConflitto = false;
};

struct VoceStoria {
    std::string v;
    std::string t;
    std::string op;
    bool corrente = false;
};

struct CambiVersione {
    std::string op;
    std::vector<std::string> attributi;
};

struct EsitoElaborazione {
    std::size_t nuovi = 0;     // accepted now and not before
    std::size_t scartati = 0;  // discarded in all
};

// A file of seg/ checked against its name, which needs no key: sound bytes with the clock of
// their name, or the reason the file is discarded for good.
struct SegmentoLetto {
    std::string nome;
    Byte dati;
    std::string hlc;
    std::string_view scarto;  // empty when sound
};

struct OpzioniOp {
    bool nuovaChiave = false;  // draw a new login key instead of the current version's
    // A private login's access list: its key is sealed for each reader instead of being
    // encrypted with the Bunch key.
    std::optional<AccessoLogin> accesso;
};

struct ContenutoGrezzo {
    std::shared_ptr<const nlohmann::ordered_json> testata;
    BufferSicuro corpo;  // the body's JSON text
};

void inSequenza(std::size_t n, const std::function<void(std::size_t)>& f);

// The segments of one open Bunch and everything folded from them. The engine feeds it the
// bytes it reads from its place and writes the segments it prepares; this never touches a
// place itself. One thread of control: only the work that needs nothing but the keys and the
// bytes (opening segments, reading headers) goes to the threads the engine lends.
class Segmenti {
  public:
    static constexpr int kGiriMassimi = 8;
    // Segments opened together on the threads lent, then taken in order.
    static constexpr std::size_t kLotto = 1024;
    static constexpr std::string_view kInSospeso = "in sospeso";

    Segmenti(std::string idBunch, Orologio orologio, RegoleAccesso& regole);

    // The engine's threads for the work that can be shared out; by default this one only.
    void parallelo(InParallelo p) { parallelo_ = std::move(p); }

    const std::string& idBunch() const noexcept { return idBunch_; }
    Orologio& orologio() noexcept { return orologio_; }
    Anello& anello() noexcept { return anello_; }
    const Anello& anello() const noexcept { return anello_; }

    // Feeding. A name already held, or discarded for good, need not be read again.
    bool noto(std::string_view nome) const;
    // A file of seg/ as read: kept raw when its name and fingerprint are sound, otherwise
    // discarded for good.
    void aggiungi(std::string_view nome, Byte dati);
    // The check of the name and the fingerprint, apart: it can run before the keys are open.
    static SegmentoLetto verifica(std::string nome, Byte dati);
    void aggiungi(SegmentoLetto letto);
    // Accepts what can be accepted, in rounds bounded by kGiriMassimi while the policy moves.
    EsitoElaborazione elabora();
    // The acceptance rules for one segment: nothing when accepted, else the reason;
    // kInSospeso when pending (its own reason in inSospeso()).
    std::optional<std::string> accogliSegmento(std::string_view nome, VistaByte dati);

    // Writing. Operations draw their clocks when prepared, the segment after them.
    Operazione preparaOp(const std::optional<std::string>& rec, const Testata& testata,
                         const Corpo& corpo, std::vector<std::string> unisce = {},
                         OpzioniOp opzioni = {});
    Operazione preparaOp(const std::optional<std::string>& rec,
                         const nlohmann::ordered_json& testata, VistaByte corpo,
                         std::vector<std::string> unisce = {}, OpzioniOp opzioni = {});
    Operazione opElimina(std::string_view rec);
    // The content of a login's current version as stored: header and body undecoded.
    ContenutoGrezzo contenutoAttuale(std::string_view rec);
    // A new version of a login with the current content as stored, under a new login key (and,
    // for a private login, the access list given).
    Operazione opRuota(std::string_view rec, std::optional<AccessoLogin> accesso = std::nullopt);
    // The block "seg/<name>" holding the operations, signed when a signer is given.
    BloccoNominato preparaSegmento(const std::vector<Operazione>& ops,
                                   const Firmatario* firmatario = nullptr);
    // Takes this engine's own segment after it was written; a refusal is an internal error
    // (ErroreCassaforte "Errore interno nella scrittura: {0}.").
    void accogliProprio(const BloccoNominato& segmento);

    // Segments.
    const std::map<std::string, std::string, std::less<>>& scartati() const noexcept {
        return scartati_;
    }
    const std::map<std::string, std::string, std::less<>>& inSospeso() const noexcept {
        return inSospeso_;
    }
    // Unsigned segments held because they are not among those from before users.
    std::vector<std::string> tardivi() const;
    // Whether the segment was accepted.
    bool letto(std::string_view nome) const { return metaSeg_.contains(nome); }
    std::size_t numeroSegmenti() const noexcept { return metaSeg_.size(); }
    const MetaSegmento* metaSeg(std::string_view nome) const;
    const std::map<std::string, MetaSegmento, std::less<>>& metaSegmenti() const noexcept {
        return metaSeg_;
    }
    // The accepted segments that carry no signature (those written before users).
    std::vector<std::string> nonFirmati() const;
    const Politica& politica() const noexcept { return politica_; }

    // Records.
    std::vector<std::string> records() const;
    std::vector<const OpAccolta*> ordinate(std::string_view rec);
    std::optional<StatoRecord> stato(std::string_view rec);
    // Holds until the next change of the state or the next request for the same list.
    const std::vector<VoceElenco>& elenco(bool eliminati = false);
    std::vector<Versione> versioni(std::string_view rec);
    const OpAccolta* trovaOp(std::string_view rec,
                             std::optional<std::string_view> idOp = std::nullopt);
    // The write whose header and body the version idOp carries: itself, or for a delete the
    // last write before it. Nothing when idOp is not among the record's operations.
    const OpAccolta* scritturaDi(std::string_view rec, std::string_view idOp);
    std::shared_ptr<const Testata> testataLogin(std::string_view rec,
                                                std::optional<std::string_view> idOp = {});
    std::optional<Corpo> corpo(std::string_view rec, std::optional<std::string_view> idOp = {});
    std::vector<VoceStoria> storiaAttributo(std::string_view rec, std::string_view attributo);
    std::vector<CambiVersione> attributiCambiati(std::string_view rec);
    std::optional<std::string> trovaCodice(std::string_view codice);
    std::set<std::string> codici();
    const std::set<std::string>& illeggibili() const noexcept { return illeggibili_; }
    std::size_t loginNascosti() const noexcept { return nascosti_; }

    // Maps: entries merged over every version, the later `t` winning, ties to the later version.
    nlohmann::ordered_json mappa(std::string_view nome);
    Operazione opMappa(std::string_view nome, const nlohmann::ordered_json& voci);

    // The header of a version as written, decrypted once.
    std::shared_ptr<const nlohmann::ordered_json> testataGrezza(const OpAccolta& op);
    // The normalised login header of a version, decrypted once.
    std::shared_ptr<const Testata> testataDi(const OpAccolta& op);
    // Whether this key decrypts a version's header; when it does, a login header read for the
    // first time is kept with its sort key. Safe on the threads lent, one version per thread.
    bool leggiTestataCon(const OpAccolta& op, VistaByte chiave) const;

    // Something outside the segments changed what counts (users, keys): listings are redone.
    void invalida() noexcept { ++generazione_; }
    // Wipes every key; what was folded stays until chiudi or the end.
    void azzeraChiavi() noexcept;
    // Wipes every key and forgets everything.
    void chiudi() noexcept;

  private:
    struct HashTesto {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    template <typename V>
    using MappaTesto = std::unordered_map<std::string, V, HashTesto, std::equal_to<>>;

    struct Record {
        std::vector<const OpAccolta*> ops;
        bool ordinato = true;
    };
    // A login key: a slot of the key store, or the opener's own copy of a private one.
    struct ChiaveLogin {
        VistaByte vista;
        BufferSicuro propria;
    };

    // A segment decrypted and read, before the rules that depend on the state.
    struct SegmentoAperto {
        std::optional<std::size_t> chiave;  // the ring entry that decrypted it
        ContenutoSegmento seg;
        std::optional<std::string> chiaveFirma;  // signed, and the signature holds
    };
    SegmentoAperto apriSegmento(const std::string& hlc, VistaByte dati) const;
    std::optional<std::string> accogli(std::string_view nome, const std::string& hlc,
                                       VistaByte dati);
    // Takes the operations out of `aperto` only when the segment is accepted.
    std::optional<std::string> accogliAperto(std::string_view nome, const std::string& hlc,
                                             SegmentoAperto& aperto);
    std::string sospendi(std::string_view nome, std::string_view motivo);
    void azzeraStato();
    void scartaPerSempre(std::string_view nome, std::string_view motivo);
    ChiaveLogin chiaveDi(const OpAccolta& op);
    // Decrypts a shared login's key with the ring into `dove`; false when no key opens it.
    bool apriChiaveCondivisa(const Operazione& op, std::span<std::uint8_t> dove) const;
    std::size_t chiaveCondivisa(const Operazione& op);
    // Reads the headers of these versions of shared logins on the threads lent; any that
    // fails is left to testataDi, which tells why.
    void preparaTestate(const std::vector<const OpAccolta*>& ops);
    std::size_t conservaChiave(std::string_view rec, std::string_view chiave, VistaByte k);
    std::string ora() const;
    std::vector<VoceElenco> calcolaElenco(bool eliminati);
    const std::vector<const OpAccolta*>& ordinateIn(std::string_view rec,
                                                    std::vector<const OpAccolta*>& appoggio);
    const std::vector<const OpAccolta*>& ordinateDi(std::string_view rec, Record& record,
                                                    std::vector<const OpAccolta*>& appoggio);

    std::string idBunch_;
    Orologio orologio_;
    RegoleAccesso& regole_;
    InParallelo parallelo_;
    Anello anello_;

    // Every segment whose name and fingerprint are sound, as read.
    struct Grezzo {
        Byte dati;
        std::string hlc;
        bool accolto = false;
        // Opened and waiting for the state it needs (a register, a list of before): taken
        // as it is on the next pass rather than decrypted and read again.
        std::optional<SegmentoAperto> aperto;
    };
    std::map<std::string, Grezzo, std::less<>> grezzi_;
    std::map<std::string, std::string, std::less<>> definitivi_;  // name to reason
    std::map<std::string, std::string, std::less<>> scartati_;
    std::map<std::string, std::string, std::less<>> inSospeso_;
    std::map<std::string, MetaSegmento, std::less<>> metaSeg_;
    Politica politica_;

    std::deque<OpAccolta> operazioni_;
    MappaTesto<Record> opsPerRec_;
    // The records in the order of their identifiers, made again when a record is added.
    std::vector<std::pair<const std::string, Record>*> inOrdine_;
    std::unordered_set<std::string, HashTesto, std::equal_to<>>
        visti_;  // rec, id and author of every accepted operation

    CassettaChiavi cassetta_;
    struct ChiaveInCassetta {
        std::string rec;
        std::size_t posto;
    };
    MappaTesto<ChiaveInCassetta> chiaviLogin_;  // by the text of the operation's chiave

    std::set<std::string> illeggibili_;
    std::size_t nascosti_ = 0;
    std::uint64_t generazione_ = 0;
    std::uint64_t generazioneElenco_ = ~std::uint64_t{0};
    std::vector<VoceElenco> elencoInVista_;
    std::vector<VoceElenco> elencoConEliminati_;  // made again at each request
};

}  // namespace tovrin
