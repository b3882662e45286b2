#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/buffer_sicuro.h"
#include "core/logins/login.h"
#include "core/logins/totp.h"

namespace tovrin {

// Which logins of the open Bunch a web page may see, and what it may fill or save. Pure: the
// listing in, the answers out. A login's body is read only when its host is the page's.

struct LoginPerBrowser {
    std::string rec;
    std::shared_ptr<const Testata> testata;
    std::function<std::optional<Corpo>()> corpo;  // nothing when it cannot be read
};

// The login's user: its attribute, or else the first item in use with a user-like label.
std::string utenteDelLogin(const Testata& testata, const Corpo& corpo);

struct PropostaBrowser {
    std::string rec;
    std::string nome;  // the description, trimmed, or the code
    std::string utente;
    bool totp = false;
};
// The logins of the page's host that have a password, by name in the collation order.
std::vector<PropostaBrowser> proposteBrowser(const std::vector<LoginPerBrowser>& elenco,
                                             std::string_view url);

struct ValoriBrowser {
    std::string utente;
    BufferSicuro password;
    std::optional<ParametriTotp> totp;
};
// What fills the page, only for a login proposed to it.
std::optional<ValoriBrowser> valoriBrowser(const std::vector<LoginPerBrowser>& elenco,
                                           std::string_view url, std::string_view rec);

struct VerificaBrowser {
    enum class Tipo { uguale, aggiorna, nuovo };
    Tipo tipo = Tipo::nuovo;
    std::string rec;
    std::string nome;
    std::string idElemento;  // aggiorna: the password item the new value replaces
    std::string host;        // nuovo: the page's host
};
// What a login typed into the page is to the Bunch: a login of that host and user that holds
// the password already (in any of its password items), one that holds another, or none.
// Nothing for a page that cannot have logins or an empty password.
std::optional<VerificaBrowser> verificaBrowser(const std::vector<LoginPerBrowser>& elenco,
                                               std::string_view url, std::string_view utente,
                                               const BufferSicuro& password);

}  // namespace tovrin
