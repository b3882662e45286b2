#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/bunch/buste_login.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

class Segmenti;
struct OpAccolta;

// Runs f(0) … f(n-1), possibly on several threads at once, and returns when every call has
// returned, raising the first exception one of them raised.
using InParallelo = std::function<void(std::size_t n, const std::function<void(std::size_t)>& f)>;

// Which segments count once users exist: `prima`, the unsigned segments written before users
// (none until the founder signs that list), and `esclusi`, the segments still accepted from
// each removed user.
struct Politica {
    std::optional<std::set<std::string, std::less<>>> prima;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> esclusi;

    bool vuota() const { return !prima && esclusi.empty(); }
    bool operator==(const Politica&) const = default;
};

struct ChiaveAnello {
    std::uint64_t epoca;
    BufferSicuro k;
    bool fidata;  // may choose the write key; an untrusted key only decrypts
};

// The Bunch keys this opener holds, tried in this order to decrypt.
class Anello {
  public:
    // Adds a key, or trusts one already there; true when the ring changed.
    bool aggiungi(std::uint64_t epoca, VistaByte k, bool fidata);
    const std::vector<ChiaveAnello>& chiavi() const noexcept { return chiavi_; }
    // The order to try them in: trusted keys by epoch, the latest first (what is written now
    // is under the current epoch's key), then the untrusted ones, each as indexes of chiavi().
    const std::vector<std::size_t>& ordine() const noexcept { return ordine_; }
    void azzera() noexcept {
        chiavi_.clear();
        ordine_.clear();
    }

  private:
    std::vector<ChiaveAnello> chiavi_;
    std::vector<std::size_t> ordine_;
};

// What users, access blocks and private logins decide for the segment store. This base is a
// Bunch without users: the opener is the founder, only the founder's key (the root) signs,
// the epoch-0 key writes and every operation counts. The register, epochs and private logins
// override it.
class RegoleAccesso {
  public:
    static constexpr std::string_view kSenzaChiaveAttuale =
        "Non hai la chiave attuale del Bunch: chi amministra ti ha tolto, o il tuo blocco "
        "d'accesso non è ancora arrivato in questa replica (sincronizza e riapri).";

    // radice: the founder's public signing key as base64url, empty when not known.
    explicit RegoleAccesso(std::string radice = {}) : radice_(std::move(radice)) {}
    virtual ~RegoleAccesso() = default;

    const std::string& radice() const noexcept { return radice_; }

    // The opener.
    virtual bool apertaDalFondatore() const { return true; }
    // The Bunch is known to have users even before its register arrives here.
    virtual bool conUtenti() const { return false; }

    // The user a signing key belongs to, removed or not: the root is the founder's.
    virtual std::optional<std::string> utenteDaChiave(std::string_view chiave, Segmenti&);
    // After every pass over the segments: keys learnt from access blocks join the ring;
    // true when any did.
    virtual bool aggiornaChiavi(Anello&, Segmenti&) { return false; }
    // The key new segments and login keys are encrypted with.
    virtual VistaByte chiaveScrittura(const Anello& anello, Segmenti&);

    // The register holds a founder entry.
    virtual bool utentiAttivi(Segmenti&) { return false; }
    // More than one user, or a list of the segments from before users.
    virtual bool multiutente(Segmenti&) { return false; }
    // The policy the accepted register gives.
    virtual Politica politica(Segmenti&) { return {}; }
    // An operation on the register was accepted, or the derived state was reset.
    virtual void registroCambiato() {}

    // Holds `amministra` now, neither removed nor left.
    virtual bool amministratore(std::string_view autore, Segmenti&) {
        return autore == "fondatore";
    }
    // Its author held `amministra` when the operation was written: a version of a whole-Bunch
    // login, or of a map kept by administrators, written by then stays when they lose it.
    virtual bool scrittaDaAmministratore(const OpAccolta& op, Segmenti&);
    // The versions of a login that count once users exist, or for a private record.
    virtual std::vector<const OpAccolta*> autorizzate(std::string_view /*rec*/,
                                                      std::vector<const OpAccolta*> ops,
                                                      Segmenti&) {
        return ops;
    }
    // The login key of a version of a private record, from the envelope sealed for the
    // opener. Without users no envelope is ever sealed for anyone.
    // The view holds until the keys are wiped.
    virtual VistaByte chiavePrivata(std::string_view rec, const OpAccolta& op, Segmenti&);
    // Opens ahead, on the threads lent, the envelopes these operations of private logins hold
    // for the opener, so that listing does not open them one by one.
    virtual void preparaChiaviPrivate(const std::vector<const OpAccolta*>& /*ops*/, Segmenti&,
                                      const InParallelo& /*parallelo*/) {}
    // The envelopes of a private version's login key, one for the owner and for each user the
    // list names. Without users there is nobody to seal for.
    virtual nlohmann::ordered_json busteDi(std::string_view rec, VistaByte chiave,
                                           const AccessoLogin& accesso, Segmenti&);
    // A private login whose key some version sealed for someone outside its list: its owner's
    // next version draws a new key.
    virtual bool chiaveDaRinnovare(std::string_view /*rec*/) { return false; }

  private:
    std::string radice_;
};

}  // namespace tovrin
