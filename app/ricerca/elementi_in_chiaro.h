#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "app/ricerca/confronto.h"
#include "core/bunch/segmenti.h"
#include "core/logins/login.h"

namespace tovrin {

class Cassaforte;
class Gestore;

// The items of the open Bunch's logins as the search reads them. A login version is decrypted
// the first time a search asks for it and kept, one entry per login: a new version replaces the
// old entry, so each version costs one decryption while the Bunch stays open. The moment the
// sync engine locks or closes the Bunch every entry is wiped, not at the next search. Values
// live only in guarded memory; nothing here goes to the page, a log or a file.
//
// Must not outlive the engine it watches. One thread, the engine's.
class ElementiInChiaro final : public FonteElementi {
  public:
    // How one version's body is read; the engine's decryption unless a test counts through it.
    using Decifra = std::function<std::optional<Corpo>(Cassaforte&, const VoceElenco&)>;

    explicit ElementiInChiaro(Gestore& gestore, Decifra decifra = corpoDellaVersione);
    ~ElementiInChiaro() override;
    ElementiInChiaro(const ElementiInChiaro&) = delete;
    ElementiInChiaro& operator=(const ElementiInChiaro&) = delete;

    // Empty when no Bunch is open or the body cannot be decrypted; that too is kept, so a
    // damaged body is not tried again at every keystroke.
    std::span<const ElementoInChiaro> elementi(const VoceElenco& voce) override;

    // Wipes every value and note held.
    void svuota() noexcept;
    // The logins held now.
    std::size_t quanti() const noexcept;

    // The body of the row's version; for a deleted login, of the write it deleted, which is
    // what its row shows.
    static std::optional<Corpo> corpoDellaVersione(Cassaforte& cassaforte, const VoceElenco& voce);

  private:
    struct Stato;
    Gestore& gestore_;
    Decifra decifra_;
    // Shared with the engine's close listener, which may outlive this object.
    std::shared_ptr<Stato> stato_;
};

}  // namespace tovrin
