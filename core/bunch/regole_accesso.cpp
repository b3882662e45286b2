/*
 * Base access rules for a Bunch without users, plus the key ring's insertion and ordering.
 * `Anello::aggiungi` keeps each (epoch, key) pair once and rebuilds the order keys are tried in
 * after every change. The `RegoleAccesso` defaults map only the root key to the founder and write
 * with the trusted epoch-0 key. They refuse private-login envelopes, since none exist without
 * users.
 */
#include "core/bunch/regole_accesso.h"

#include <algorithm>
#include <numeric>

#include "core/bunch/errori.h"
#include "core/bunch/segmenti.h"
#include "core/crypto/confronti.h"

namespace tovrin {

// Returns false when the pair is already present and nothing is promoted, that is, when the
// request is untrusted or the stored key is already trusted. Promoting an untrusted key to trusted
// counts as a change.
bool Anello::aggiungi(std::uint64_t epoca, VistaByte k, bool fidata) {
    bool nuova = true;
    for (auto& c : chiavi_) {
        if (c.epoca == epoca && stessiByte(c.k, k)) {
            if (!fidata || c.fidata) return false;
            c.fidata = true;  // never demoted within an opening
            nuova = false;
            break;
        }
    }
    if (nuova) chiavi_.push_back({epoca, BufferSicuro::da(k), fidata});
    // The order is rebuilt from scratch: indexes 0..n-1 are stable-sorted with trusted keys first,
    // the higher epoch first among them, and untrusted keys left in insertion order. For example,
    // adding (0, trusted), (2, untrusted), (1, trusted) gives the order 2, 0, 1.
    ordine_.resize(chiavi_.size());
    std::iota(ordine_.begin(), ordine_.end(), std::size_t{0});
    std::stable_sort(ordine_.begin(), ordine_.end(), [this](std::size_t a, std::size_t b) {
        const ChiaveAnello& x = chiavi_[a];
        const ChiaveAnello& y = chiavi_[b];
        if (x.fidata != y.fidata) return x.fidata;
        return x.fidata && x.epoca > y.epoca;
    });
    return true;
}

std::optional<std::string> RegoleAccesso::utenteDaChiave(std::string_view chiave, Segmenti&) {
    if (!radice_.empty() && chiave == radice_) return std::string("fondatore");
    return std::nullopt;
}

// Scans `chiavi()` in insertion order, not `ordine()`, so the first trusted epoch-0 key added
// wins.
VistaByte RegoleAccesso::chiaveScrittura(const Anello& anello, Segmenti&) {
    for (const auto& c : anello.chiavi()) {
        if (c.epoca == 0 && c.fidata) return c.k;
    }
    throw ErroreCassaforte(std::string(kSenzaChiaveAttuale));
}

VistaByte RegoleAccesso::chiavePrivata(std::string_view, const OpAccolta&, Segmenti&) {
    throw ErroreCassaforte("Questo login non è condiviso con te.");
}

// Without users, only the founder's operations count as an administrator's.
bool RegoleAccesso::scrittaDaAmministratore(const OpAccolta& op, Segmenti&) {
    return op.autore == "fondatore";
}

nlohmann::ordered_json RegoleAccesso::busteDi(std::string_view, VistaByte, const AccessoLogin&,
                                              Segmenti&) {
    throw ErroreCassaforte("Login privato: servono gli utenti.");
}

}  // namespace tovrin
