#pragma once

#include <QDBusConnection>
#include <QString>
#include <chrono>

#include "app/custode/portachiavi.h"

namespace tovrin {

// The system's check of the user through polkit: the desktop's own authentication dialog,
// which asks for the fingerprint where the system is set up for it, else the user's password.
// The action is installed with the program; where it is not, the check is not available.
class VerificaPolkit : public VerificaUtente {
  public:
    static constexpr const char* kAzione = "app.tovrin.sblocca";
    static constexpr std::chrono::milliseconds kAttesa{120000};

    explicit VerificaPolkit(QDBusConnection bus = QDBusConnection::systemBus(),
                            std::chrono::milliseconds attesa = kAttesa);

    QCoro::Task<bool> disponibile() override;
    // `motivo` cannot reach polkit's dialog, whose message the action file fixes.
    QCoro::Task<Esito> chiedi(std::string motivo) override;

  private:
    struct Risposta {
        bool autorizzata = false;
        bool errore = false;
        bool scaduta = false;
    };
    QCoro::Task<Risposta> controlla(bool conDialogo);

    QDBusConnection bus_;
    std::chrono::milliseconds attesa_;
};

}  // namespace tovrin
