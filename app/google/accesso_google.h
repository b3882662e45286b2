#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/custode/portachiavi.h"
#include "app/google/configurazione_google.h"
#include "core/bunch/orario.h"
#include "core/crypto/buffer_sicuro.h"
#include "replication/drive/accesso_drive.h"

class QNetworkAccessManager;

namespace tovrin {

// Google sign-in from this device: the browser's consent through a loopback redirect on
// 127.0.0.1, the code exchanged with PKCE, the refresh token kept in the system's store per
// account, and renewals from it without the user. Every failure is an Errore whose text says
// its kind in parentheses ("permesso", "rete").
class AccessoGoogle : public FonteToken {
  public:
    // Opens an address in the browser (the platform's), with the account as a hint for the
    // profile to use; raises when it cannot.
    using ApriBrowser = std::function<void(const std::string& indirizzo,
                                           const std::optional<std::string>& account)>;

    static constexpr const char* kServizioPortachiavi = "tovrin.google-drive";
    // The item of a permission granted while Google did not say for which account.
    static constexpr const char* kPendente = "account-da-confermare";

    AccessoGoogle(ConfigurazioneGoogle configurazione, Portachiavi& portachiavi, Orario& orario,
                  ApriBrowser apriBrowser);
    ~AccessoGoogle() override;

    // This device always renews from the kept permission.
    QCoro::Task<bool> rinnovoDisponibile() override { co_return true; }
    // The browser asks the user; the account is learned from Google. Waits at most 300 s.
    QCoro::Task<Token> consenso(std::optional<std::string> account, bool scegli) override;
    // A new access token from the kept refresh token, without the user.
    QCoro::Task<Token> rinnova(std::string account) override;
    // Revokes and forgets each account's kept permission; failures are ignored.
    QCoro::Task<void> dimentica(std::vector<std::string> account);

    // How long the browser is waited for, and one connection's read (tests shorten them).
    void impostaAttese(std::chrono::milliseconds browser, std::chrono::milliseconds lettura) {
        attesaBrowser_ = browser;
        attesaLettura_ = lettura;
    }

  private:
    struct Ascolto;
    QCoro::Task<std::string> attendiCodice(std::string stato, std::optional<std::string> account,
                                           bool scegli, std::string sfida);
    QCoro::Task<std::pair<int, QByteArray>> posta(std::string indirizzo, std::string corpo);
    QCoro::Task<std::optional<std::string>> accountDi(const BufferSicuro& token);
    // A new access token from a refresh token; invalid_grant deletes the item `chiave`.
    QCoro::Task<Token> rinnovaCon(std::string chiave, BufferSicuro rinnovo);
    // The permission kept aside without its account, once Google names it: moved under it.
    QCoro::Task<std::optional<Token>> daPendente();

    ConfigurazioneGoogle configurazione_;
    Portachiavi& portachiavi_;
    Orario& orario_;
    ApriBrowser apriBrowser_;
    std::unique_ptr<QNetworkAccessManager> rete_;
    std::chrono::milliseconds attesaBrowser_{std::chrono::seconds(300)};
    std::chrono::milliseconds attesaLettura_{std::chrono::seconds(5)};
};

}  // namespace tovrin
