#pragma once

#include <QString>

#include "app/custode/portachiavi.h"

namespace tovrin {

// The system's store of secrets through QtKeychain: the Secret Service on Linux, the login
// keychain on macOS. Items are generic passwords of one service, one account per Bunch.
class PortachiaviQt : public Portachiavi {
  public:
    static constexpr const char* kServizio = "tovrin.biometria";

    explicit PortachiaviQt(QString servizio = QString::fromLatin1(kServizio));

    QCoro::Task<void> salva(std::string id, BufferSicuro segreto) override;
    QCoro::Task<std::optional<BufferSicuro>> leggi(std::string id) override;
    QCoro::Task<void> cancella(std::string id) override;

  private:
    QString servizio_;
};

}  // namespace tovrin
