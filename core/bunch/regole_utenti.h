#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bunch/blocco_accesso.h"
#include "core/bunch/regole_accesso.h"
#include "core/utenti/verifica.h"

namespace tovrin {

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
    void registroCambiato() override { stato_.reset(); }
    bool amministratore(std::string_view autore, Segmenti& s) override;
    bool aggiornaChiavi(Anello& anello, Segmenti& s) override;

    // One of the opener's own access blocks, opened: its keys join the ring once it is trusted.
    void aggiungiAccesso(BloccoAccesso blocco, BustaAperta busta);
    // A block is trusted for an epoch when its signer is in the Bunch under that key, not
    // removed, and, beyond epoch 0, an administrator who has not left.
    bool bloccoFidato(const BloccoAccesso& blocco, std::uint64_t epoca, Segmenti& s);

    // The users state, computed at most once per change of the register or the ring.
    const StatoUtenti& stato(Segmenti& s);
    // The user with this id, removed or not.
    const Utente* utente(std::string_view id, Segmenti& s);

  private:
    std::vector<VoceRaccolta> raccogli(Segmenti& s);

    std::string io_;
    bool conUtenti_;
    std::optional<StatoUtenti> stato_;
    struct Accesso {
        BloccoAccesso blocco;
        BustaAperta busta;
    };
    std::vector<Accesso> accessi_;
};

}  // namespace tovrin
