#pragma once

#include <QCoro/QCoroTask>
#include <optional>
#include <string>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/errore.h"

namespace tovrin {

// A failure of the store, its reason in the store's words. `nonDisponibile` when there is no
// store to speak to at all (no service, no backend).
class ErrorePortachiavi : public Errore {
  public:
    ErrorePortachiavi(const std::string& motivo, bool nonDisponibile)
        : Errore(motivo), nonDisponibile_(nonDisponibile) {}
    std::string_view nome() const noexcept override { return "ErrorePortachiavi"; }
    bool nonDisponibile() const noexcept { return nonDisponibile_; }

  private:
    bool nonDisponibile_;
};

// The system's store of secrets, one item per Bunch. Every failure is an ErrorePortachiavi.
class Portachiavi {
  public:
    virtual ~Portachiavi() = default;
    // Replaces an earlier item.
    virtual QCoro::Task<void> salva(std::string id, BufferSicuro segreto) = 0;
    // Nothing when no item is stored.
    virtual QCoro::Task<std::optional<BufferSicuro>> leggi(std::string id) = 0;
    // A missing item is not a failure.
    virtual QCoro::Task<void> cancella(std::string id) = 0;
};

// The system's check that the person at the keyboard is the device's user, asked before a
// kept password is handed over.
class VerificaUtente {
  public:
    enum class Esito { confermata, negata, scaduta };
    virtual ~VerificaUtente() = default;
    // Whether the system can ask at all, now.
    virtual QCoro::Task<bool> disponibile() = 0;
    // `motivo` is what the system's dialog says the check is for.
    virtual QCoro::Task<Esito> chiedi(std::string motivo) = 0;
};

}  // namespace tovrin
