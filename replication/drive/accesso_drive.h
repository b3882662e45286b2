#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bunch/orario.h"
#include "core/crypto/buffer_sicuro.h"
#include "replication/places/serratura.h"

namespace tovrin {

// Where access tokens come from: the device's Google sign-in. Failures are Errore whose text
// names the kind ("permesso", "rete").
class FonteToken {
  public:
    struct Token {
        BufferSicuro token;
        std::int64_t scadeTra = 3600;  // seconds
        std::string account;           // lower case; empty when Google did not say
    };
    virtual ~FonteToken() = default;
    // Whether tokens can be renewed without the user.
    virtual QCoro::Task<bool> rinnovoDisponibile() = 0;
    virtual QCoro::Task<Token> rinnova(std::string account) = 0;
    // The user is asked in the browser; `scegli` shows Google's account chooser.
    virtual QCoro::Task<Token> consenso(std::optional<std::string> account, bool scegli) = 0;
};

// Who a Drive request is made for: whether a sign-in may be shown now, and the replica's
// account (nothing: the most recent one).
struct DescrittoreDrive {
    bool puo = false;
    std::optional<std::string> account;
};

// Access tokens by account, in memory only, used while more than a minute of their life is
// left; renewed silently where the sign-in can, asked of the user only when allowed.
class AccessoDrive {
  public:
    AccessoDrive(FonteToken& fonte, Orario& orario) : fonte_(fonte), orario_(orario) {}

    struct Concesso {
        BufferSicuro token;
        std::string account;
    };
    // A token for the descriptor; `scegli` forces the account chooser. Failures are
    // ErroreLuogo with the cause's word.
    QCoro::Task<Concesso> token(DescrittoreDrive d, bool scegli = false);
    // Drops every entry holding this token (Drive refused it).
    void dimenticaToken(std::string_view token);
    void dimenticaAccount(const std::string& account);

    std::optional<std::string> ultimo() const { return ultimo_; }
    // The accounts holding a live token, sorted.
    std::vector<std::string> accountConToken() const;

  private:
    struct Voce {
        BufferSicuro token;
        std::int64_t scade = 0;
    };
    std::optional<Concesso> inCache(const std::optional<std::string>& account) const;
    QCoro::Task<FonteToken::Token> chiedi(DescrittoreDrive d, bool scegli);

    FonteToken& fonte_;
    Orario& orario_;
    std::map<std::string, Voce> token_;  // "" holds the most recent
    std::optional<std::string> ultimo_;
    std::optional<bool> rinnovo_;  // asked once
    Serratura serratura_;          // one sign-in at a time; the others take its token
};

}  // namespace tovrin
