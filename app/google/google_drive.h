#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/custode/portachiavi.h"
#include "app/google/accesso_google.h"
#include "app/google/configurazione_google.h"
#include "core/bunch/orario.h"
#include "replication/drive/servizio_drive.h"
#include "replication/places/fabbrica.h"
#include "replication/registry/archivio_registro.h"
#include "replication/registry/registro.h"

namespace tovrin {

// Opens the sign-in page: in the Chromium-family browser profile already signed in to the
// account when there is one (unless BROWSER names the browser to use), else through
// `predefinito`, the platform's way of opening an address.
AccessoGoogle::ApriBrowser apriBrowserGoogle(
    Ambiente ambiente, std::function<void(const std::string& indirizzo)> predefinito);

// Google Drive on this device: the sign-in and its kept permissions, the Drive places the
// factory opens, and the accounts this device has signed in with (their addresses only, in
// the device's store; the permissions stay in the system's).
class GoogleDrive {
  public:
    static constexpr const char* kChiaveAccount = "tovrin.google.account";

    GoogleDrive(ConfigurazioneGoogle configurazione, Portachiavi& portachiavi,
                ArchivioRegistro& archivio, Orario& orario, AccessoGoogle::ApriBrowser browser);
    ~GoogleDrive();

    // Drive replicas open through this factory from now on.
    void collega(Fabbrica& fabbrica);

    // While one lives, Drive places may ask the user to sign in: the user's own action runs.
    class Permesso {
      public:
        explicit Permesso(GoogleDrive& drive);
        ~Permesso();
        Permesso(const Permesso&) = delete;
        Permesso& operator=(const Permesso&) = delete;

      private:
        GoogleDrive& drive_;
    };
    // Called after each sign-in in the browser (the window comes back to the front).
    void dopoConsenso(std::function<void()> f) { dopoConsenso_ = std::move(f); }

    ServizioDrive& servizio() noexcept { return *servizio_; }
    AccessoGoogle& accesso() noexcept { return *accesso_; }

    // A token for the account, asking the user when needed (always, with the account chooser,
    // when no account is given); the account Google answered for.
    QCoro::Task<std::string> accedi(std::optional<std::string> account);
    // The accounts known here: those signed in with and those of Drive replicas, sorted.
    std::vector<std::string> accountNoti(const Registro& registro) const;
    // Revokes and forgets the account's permission, and drops it from the known ones.
    QCoro::Task<void> dimentica(std::string account);

    // A new, empty single-file replica in the root of the account's Drive, named after the
    // Bunch's label.
    QCoro::Task<RiferimentoLuogo> nuovaReplica(std::string account, std::string etichetta);
    // The replica a pasted identifier or link points at: a file, else a folder of the earlier
    // format, holding a Bunch's header (whose label names it).
    QCoro::Task<RiferimentoLuogo> replicaEsistente(std::string account, std::string testo);

  private:
    class FonteRegistrata;
    std::vector<std::string> accountRegistrati() const;
    void registra(const std::string& account, bool presente);

    ArchivioRegistro& archivio_;
    Fabbrica* fabbrica_ = nullptr;
    int permessi_ = 0;
    std::function<void()> dopoConsenso_;
    std::unique_ptr<AccessoGoogle> accesso_;
    std::unique_ptr<FonteRegistrata> fonte_;
    std::unique_ptr<ServizioDrive> servizio_;
};

}  // namespace tovrin
