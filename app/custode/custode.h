#pragma once

#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/custode/portachiavi.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/errore.h"

namespace tovrin {

class ArchivioRegistro;

// A refusal of the keeper, its text translated. `manca` when nothing is kept for the Bunch;
// `restano` the Bunches still kept after a forgetting that stopped half-way.
class ErroreCustode : public Errore {
  public:
    explicit ErroreCustode(const std::string& messaggio, bool manca = false,
                           std::vector<std::string> restano = {})
        : Errore(messaggio), manca_(manca), restano_(std::move(restano)) {}
    std::string_view nome() const noexcept override { return "ErroreCustode"; }
    bool manca() const noexcept { return manca_; }
    const std::vector<std::string>& restano() const noexcept { return restano_; }

  private:
    bool manca_;
    std::vector<std::string> restano_;
};

// The password keeper: a Bunch opened once with its password may be opened again without
// typing it, the password kept in the system's store and handed over only after the system
// checked the user. It knows which Bunches it keeps (a list in the device's key-value store);
// the store itself is the truth, so an id leaves the list only once its item is gone.
class Custode {
  public:
    static constexpr std::string_view kChiaveElenco = "tovrin.biometria.bunch";
    static constexpr std::size_t kMassimoId = 200;

    Custode(Portachiavi& portachiavi, VerificaUtente& verifica, ArchivioRegistro& archivio);

    // Whether the system can check the user; asked once per run and remembered, a failure
    // counting as no.
    QCoro::Task<bool> disponibile();
    std::vector<std::string> conservati() const;
    bool conservata(std::string_view id) const;

    // Keeps a password that just opened the Bunch.
    QCoro::Task<void> conserva(std::string id, BufferSicuro password);
    // The kept password once the system confirmed the user; nothing when the user cancelled
    // or the check failed. Nothing kept: ErroreCustode with manca(), and the id leaves the
    // list. The store is read before the user is asked, so a missing item shows no dialog.
    QCoro::Task<std::optional<BufferSicuro>> leggi(std::string id, std::string motivo);
    // Forgets the passwords of `ids` in order, stopping at the first the store refuses;
    // the ErroreCustode then names in restano() the ids still kept.
    QCoro::Task<void> dimentica(std::vector<std::string> ids);

  private:
    void scriviElenco(std::vector<std::string> ids);

    Portachiavi& portachiavi_;
    VerificaUtente& verifica_;
    ArchivioRegistro& archivio_;
    std::optional<bool> disponibile_;
};

}  // namespace tovrin
