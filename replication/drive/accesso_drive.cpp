/*
 * Keeps Drive access tokens in memory, keyed by lower-cased account, with the key "" holding the
 * most recent token. token answers from the cache when more than a minute of life is left.
 * Otherwise it queues on serratura_ so only one sign-in runs at a time, checks the cache again,
 * then asks chiedi. chiedi tries a silent renewal and then the user's consent, and its result is
 * stored under the account and "".
 */
#include "replication/drive/accesso_drive.h"

#include <algorithm>
#include <cctype>

#include "core/crypto/errore.h"
#include "replication/drive/protocollo_drive.h"
#include "replication/places/errori_luogo.h"

namespace tovrin {

namespace {

// A token is used only while more than this is left of its life.
constexpr std::int64_t kMargineMs = 60'000;

std::string minuscolo(std::string testo) {
    std::transform(testo.begin(), testo.end(), testo.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return testo;
}

// Each entry and each caller gets its own copy of the token's bytes.
BufferSicuro copia(const BufferSicuro& b) {
    return BufferSicuro::da(VistaByte(b.data(), b.size()));
}

}  // namespace

std::optional<AccessoDrive::Concesso> AccessoDrive::inCache(
    const std::optional<std::string>& account) const {
    // A token is alive only above the margin: with scade 90,000 ms ahead it is used, with 60,000
    // ahead it is not.
    const auto vivo = [&](const std::string& chiave) -> std::optional<Concesso> {
        const auto it = token_.find(chiave);
        if (it == token_.end() || it->second.scade - orario_.adessoMs() <= kMargineMs)
            return std::nullopt;
        // An entry found under "" reports ultimo_ as its account, or an empty name when there is
        // none.
        return Concesso{copia(it->second.token), chiave.empty() ? ultimo_.value_or("") : chiave};
    };
    // A named account looks only at its own entry; with no account, the "" entry comes first, then
    // the last account's entry.
    if (account) return vivo(minuscolo(*account));
    if (auto t = vivo("")) return t;
    if (ultimo_) return vivo(*ultimo_);
    return std::nullopt;
}

QCoro::Task<AccessoDrive::Concesso> AccessoDrive::token(DescrittoreDrive d, bool scegli) {
    if (d.account) d.account = minuscolo(*d.account);
    // Choosing an account always goes to the sign-in, even with a live token cached.
    if (!scegli) {
        if (auto t = inCache(d.account)) co_return std::move(*t);
    }
    std::optional<Concesso> dato;
    std::function<QCoro::Task<void>()> lavoro = [&]() -> QCoro::Task<void> {
        // Another request may have signed in while this one queued.
        if (!scegli) {
            if (auto t = inCache(d.account)) {
                dato = std::move(*t);
                co_return;
            }
        }
        FonteToken::Token t = co_await chiedi(d, scegli);
        std::string account = minuscolo(t.account);
        // A token for a different account than the replica's is refused; an empty account from
        // Google is accepted and takes the replica's.
        if (d.account && !account.empty() && account != *d.account) {
            throw ErroreLuogo("Questa replica è nel Google Drive di " + *d.account +
                              ", ma l'accesso è stato dato con " + account +
                              ": riprova scegliendo " + *d.account + " (permesso).");
        }
        if (account.empty() && d.account) account = *d.account;
        // scadeTra is in seconds: the default 3600 becomes 3,600,000 ms from now.
        const std::int64_t scade = orario_.adessoMs() + t.scadeTra * 1000;
        if (!account.empty()) {
            token_[account] = Voce{copia(t.token), scade};
            ultimo_ = account;
        }
        // "" is updated on every sign-in, even when no account is known.
        token_[""] = Voce{copia(t.token), scade};
        dato = Concesso{std::move(t.token), account};
    };
    co_await serratura_.esegui(std::move(lavoro));
    co_return std::move(*dato);
}

QCoro::Task<FonteToken::Token> AccessoDrive::chiedi(DescrittoreDrive d, bool scegli) {
    // An explicit account wins; choosing asks with no account; otherwise the last one used is
    // tried.
    const std::optional<std::string> account = d.account ? d.account
                                               : scegli  ? std::nullopt
                                                         : ultimo_;
    // Renewal support is asked only once, and an error counts as no support.
    if (!rinnovo_) {
        try {
            rinnovo_ = co_await fonte_.rinnovoDisponibile();
        } catch (const std::exception&) {
            rinnovo_ = false;
        }
    }
    // A failed silent renewal is swallowed so consent can still be tried.
    if (*rinnovo_ && account && !scegli) {
        try {
            co_return co_await fonte_.rinnova(*account);
        } catch (const std::exception&) {
            // falls through to asking the user, when that is allowed now
        }
    }
    // Without permission to show a sign-in now, the caller gets kAccessoDaRinnovare.
    if (!d.puo) throw ErroreLuogo(kAccessoDaRinnovare);
    try {
        co_return co_await fonte_.consenso(account, scegli);
    } catch (const ErroreLuogo&) {
        throw;
    } catch (const std::exception& e) {
        const std::string testo = e.what();
        if (testo.find("permesso") != std::string::npos) throw ErroreLuogo(testo);
        throw ErroreLuogo("Accesso a Google non riuscito (permesso): " + testo);
    }
}

void AccessoDrive::dimenticaToken(std::string_view token) {
    for (auto it = token_.begin(); it != token_.end();) {
        // Every key holding this token goes, the "" entry included.
        if (it->second.token.testo() == token) {
            it = token_.erase(it);
        } else {
            ++it;
        }
    }
}

void AccessoDrive::dimenticaAccount(const std::string& account) {
    const std::string chi = minuscolo(account);
    const auto it = token_.find(chi);
    if (it == token_.end()) return;
    // "" is dropped only when it holds this account's token, so a newer sign-in of another account
    // stays.
    const auto vuoto = token_.find("");
    if (vuoto != token_.end() && vuoto->second.token.testo() == it->second.token.testo())
        token_.erase(vuoto);
    token_.erase(chi);
    if (ultimo_ == chi) ultimo_.reset();
}

// The map keeps keys ordered, which is why the result comes out sorted; "" is left out.
std::vector<std::string> AccessoDrive::accountConToken() const {
    std::vector<std::string> fuori;
    for (const auto& [account, voce] : token_) {
        if (!account.empty() && voce.scade - orario_.adessoMs() > kMargineMs)
            fuori.push_back(account);
    }
    return fuori;
}

}  // namespace tovrin
