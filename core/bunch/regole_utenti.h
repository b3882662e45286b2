#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/bunch/blocco_accesso.h"
#include "core/bunch/cassetta_chiavi.h"
#include "core/bunch/regole_accesso.h"
#include "core/crypto/coppie.h"
#include "core/utenti/verifica.h"

namespace tovrin {

struct MetaSegmento;

// The rules of a Bunch with users: who signs what, from the users register as every device
// computes it. The register is gathered from every accepted version of "~utenti" (it only
// grows), with the segments each entry appeared in, and verified once per change.
class RegoleUtenti : public RegoleAccesso {
  public:
    // io: "fondatore" for the founder, else the invited user's id.
    RegoleUtenti(std::string radice, std::string io, bool conUtenti);

    bool apertaDalFondatore() const override { return io_ == "fondatore"; }
    bool conUtenti() const override { return conUtenti_; }
    void segnaConUtenti() noexcept { conUtenti_ = true; }

    std::optional<std::string> utenteDaChiave(std::string_view chiave, Segmenti& s) override;
    bool utentiAttivi(Segmenti& s) override;
    bool multiutente(Segmenti& s) override;
    Politica politica(Segmenti& s) override;
    void registroCambiato() override {
        stato_.reset();
        giudizi_.clear();
        apreCache_.clear();
    }
    bool amministratore(std::string_view autore, Segmenti& s) override;
    bool scrittaDaAmministratore(const OpAccolta& op, Segmenti& s) override;
    bool aggiornaChiavi(Anello& anello, Segmenti& s) override;
    VistaByte chiaveScrittura(const Anello& anello, Segmenti& s) override;

    // Any valid access block seen in the place, whoever it is for: their epochs tell this
    // opener that the Bunch moved on, even when no block of that epoch is theirs.
    void bloccoVisto(const BloccoAccesso& blocco);

    // One of the opener's own access blocks, opened: its keys join the ring once it is trusted.
    void aggiungiAccesso(BloccoAccesso blocco, BustaAperta busta);
    // A block is trusted for an epoch when its signer is in the Bunch under that key, not
    // removed, and, beyond epoch 0, an administrator who has not left.
    bool bloccoFidato(const BloccoAccesso& blocco, std::uint64_t epoca, Segmenti& s);

    // The current epoch: the highest a removal that counts created, one this engine has just
    // created, or one an administrator still in the Bunch gave out in an access block.
    std::uint64_t epoca(Segmenti& s);
    // Whether this key proves itself for the epoch by what was signed with it: for epoch 0 a
    // segment of the founder (or, for the founder, being the header's key); beyond, a removal
    // of that epoch in a segment signed by the remover and decrypted with it.
    bool impegnata(VistaByte k, std::uint64_t epoca, Segmenti& s);
    // A new epoch this engine created: its key, trusted, writes from now on.
    void scegli(std::uint64_t epoca, VistaByte k, Anello& anello);
    // The trusted keys of an epoch that are committed, each once, in ring order.
    std::vector<VistaByte> chiaviImpegnate(std::uint64_t epoca, const Anello& anello, Segmenti& s);

    // Wipes the keys of the opened blocks, of the epoch chosen and of the logins opened.
    void azzeraChiavi() noexcept;

    // Private logins. The opener's pairs open the envelopes sealed for them; none without an
    // identity. The engine keeps the identity alive as long as these rules.
    void usaIdentita(const Identita* identita) noexcept { identita_ = identita; }
    std::vector<const OpAccolta*> autorizzate(std::string_view rec,
                                              std::vector<const OpAccolta*> ops,
                                              Segmenti& s) override;
    VistaByte chiavePrivata(std::string_view rec, const OpAccolta& op, Segmenti& s) override;
    nlohmann::ordered_json busteDi(std::string_view rec, VistaByte chiave,
                                   const AccessoLogin& accesso, Segmenti& s) override;
    bool chiaveDaRinnovare(std::string_view rec) override;
    void preparaChiaviPrivate(const std::vector<const OpAccolta*>& ops, Segmenti& s,
                              const InParallelo& parallelo) override;

    // The users state, computed at most once per change of the register or the ring.
    const StatoUtenti& stato(Segmenti& s);
    // The user with this id, removed or not.
    const Utente* utente(std::string_view id, Segmenti& s);

  private:
    std::vector<VoceRaccolta> raccogli(Segmenti& s);
    // The ring entry that decrypted this segment holds these bytes.
    static bool decifratoCon(const MetaSegmento& meta, VistaByte k, const Anello& anello);

    std::string io_;
    bool conUtenti_;
    std::optional<StatoUtenti> stato_;
    struct Accesso {
        BloccoAccesso blocco;
        BustaAperta busta;
    };
    std::vector<Accesso> accessi_;
    // Every valid block seen, whose signature held, by epoch: (signer id, signer key).
    std::vector<std::tuple<std::uint64_t, std::string, std::string>> epocheViste_;
    struct Scelta {
        std::uint64_t epoca;
        BufferSicuro k;
    };
    std::optional<Scelta> scelta_;
    // The raw removal entries of the register with the segments they came in, gathered with
    // the state: which key a removal was written with does not depend on whether it counts.
    struct RevocaGrezza {
        std::uint64_t epoca;
        std::string chiaveDa;
        std::string segmento;
    };
    void notaRevoca(const nlohmann::ordered_json& valore, const OrigineVoce& origine);
    std::vector<RevocaGrezza> revocheGrezze_;

    // Private logins: whether a version counts, judged once (while judged it does not, which
    // breaks cycles); keys opened from envelopes by the envelope's text; the envelopes opened
    // for each record; records where some version sealed the key for an outsider.
    enum class Giudizio { inCorso, si, no };
    bool autorizzata(const OpAccolta& op, const std::vector<const OpAccolta*>& ops,
                     std::string_view proprietario, Segmenti& s);
    bool busteInRegola(const OpAccolta& op, const AccessoLogin& accesso, Segmenti& s);
    // The opener's own envelope in this version opens and its key decrypts the header.
    bool apreLaMia(const OpAccolta& op, Segmenti& s);
    std::optional<VistaByte> apriBusta(std::string_view idBunch, std::string_view rec,
                                       const std::string& busta);
    const Identita* identita_ = nullptr;
    std::unordered_map<const OpAccolta*, Giudizio> giudizi_;
    std::unordered_map<const OpAccolta*, bool> apreCache_;
    // Opened login keys side by side, by the envelope's text.
    CassettaChiavi cassetta_;
    std::unordered_map<std::string, std::size_t> busteAperte_;
    std::unordered_map<std::string, std::vector<std::string>> chiaviPerRec_;
    std::set<std::string, std::less<>> trapelate_;
};

}  // namespace tovrin
