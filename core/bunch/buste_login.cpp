/*
 * Turns a login's access list to and from its JSON form, and seals or opens a login key for one
 * user's box key. leggiAccesso accepts a list only when the owner is a string and every entry is
 * one of the two known levels. sigillaChiaveLogin seals the key after a prefix naming the Bunch
 * and record. apriChiaveLogin checks the exact length and that prefix after opening, so an
 * envelope copied to another record or Bunch is refused.
 */
#include "core/bunch/buste_login.h"

#include <sodium.h>

#include <cstring>

#include "core/bunch/legami.h"
#include "core/crypto/chiavi.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"

namespace tovrin {

std::optional<AccessoLogin> leggiAccesso(const nlohmann::ordered_json& acl) {
    if (!acl.is_object()) return std::nullopt;
    const auto p = acl.find("proprietario");
    const auto a = acl.find("accesso");
    if (p == acl.end() || !p->is_string() || a == acl.end() || !a->is_object()) return std::nullopt;
    AccessoLogin l;
    l.proprietario = p->get<std::string>();
    for (const auto& [id, accesso] : a->items()) {
        if (!accesso.is_string()) return std::nullopt;
        std::string valore = accesso.get<std::string>();
        // A single unknown level rejects the whole list instead of dropping that entry, so a list
        // this code cannot fully read never grants anything.
        if (valore != AccessoLogin::kLettura && valore != AccessoLogin::kModifica)
            return std::nullopt;
        l.accesso.emplace(id, std::move(valore));
    }
    return l;
}

nlohmann::ordered_json accessoInJson(const AccessoLogin& a) {
    nlohmann::ordered_json acl = nlohmann::ordered_json::object();
    acl["proprietario"] = a.proprietario;
    acl["accesso"] = nlohmann::ordered_json::object();
    for (const auto& [id, accesso] : a.accesso)
        acl["accesso"][id] = accesso;
    return acl;
}

std::string sigillaChiaveLogin(std::string_view pubBox, std::string_view idBunch,
                               std::string_view rec, VistaByte chiave) {
    const std::string prefisso = prefissoChiaveLoginUtente(idBunch, rec);
    // Prefix and key are joined in a BufferSicuro, so the plaintext copy of the key is kept in the
    // same kind of buffer as the key itself.
    BufferSicuro chiaro(prefisso.size() + chiave.size());
    std::memcpy(chiaro.data(), prefisso.data(), prefisso.size());
    std::memcpy(chiaro.data() + prefisso.size(), chiave.data(), chiave.size());
    return aBase64Url(sigilla(daBase64Url(pubBox), chiaro));
}

bool apriChiaveLogin(std::string_view busta, const CoppiaChiavi& box, std::string_view idBunch,
                     std::string_view rec, std::span<std::uint8_t> chiave) {
    const std::string prefisso = prefissoChiaveLoginUtente(idBunch, rec);
    // The exact plaintext length: the prefix for this Bunch and record plus the 32-byte key; any
    // other length cannot be an envelope for this pair.
    const std::size_t attesa = prefisso.size() + kLunghezzaChiave;
    if (chiave.size() != kLunghezzaChiave) return false;
    // One guarded page per thread for the opened text, wiped after each envelope.
    thread_local BufferSicuro chiaro(1024);
    struct Azzeratore {
        // The destructor runs on every return and on every exception below, so the shared
        // per-thread buffer never keeps an opened key between envelopes.
        ~Azzeratore() { sodium_memzero(chiaro.data(), chiaro.size()); }
    } azzeratore;
    try {
        const Byte byte = daBase64Url(busta);
        // The opened text must also fit the 1024-byte buffer; the length is checked against
        // plaintext plus seal overhead before anything is opened.
        if (attesa > chiaro.size() || byte.size() != attesa + kSigilloBusta) return false;
        apriBustaIn(box, byte, {chiaro.data(), attesa});
    } catch (const Errore&) {
        return false;
    }
    // The prefix match is what binds the key to this Bunch and record: a valid seal for this box
    // key that names another record ends here.
    if (std::memcmp(chiaro.data(), prefisso.data(), prefisso.size()) != 0) return false;
    std::memcpy(chiave.data(), chiaro.data() + prefisso.size(), kLunghezzaChiave);
    return true;
}

}  // namespace tovrin
