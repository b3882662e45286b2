#pragma once

#include <cstdint>
#include <string_view>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

inline constexpr std::size_t kLunghezzaChiave = 32;
inline constexpr std::size_t kLunghezzaSale = 16;

// Argon2id cost: passes and memory in bytes.
struct ParametriKdf {
    std::int64_t ops;
    std::int64_t mem;
    friend bool operator==(const ParametriKdf&, const ParametriKdf&) = default;
};

// New Bunch password keys and invitation requests.
inline constexpr ParametriKdf kKdfPredefinito{3, 134217728};
// The smallest accepted anywhere.
inline constexpr ParametriKdf kKdfMinimo{1, 8192};
// The largest the derivation itself accepts.
inline constexpr ParametriKdf kKdfMassimo{64, 4294967296};
// The largest an access block may name.
inline constexpr ParametriKdf kKdfMassimoRichieste{12, 1073741824};
// The costliest an invited user's opening derives (twice the default set), so a forged block
// cannot slow a first opening without bound; a request may carry no more, or it could be
// approved and never used.
inline constexpr ParametriKdf kKdfMassimoInvito{6, 268435456};
// Keys derived from a recovery code.
inline constexpr ParametriKdf kKdfRecupero{2, 67108864};

// Argon2id of the password's bytes, 32 bytes out. The password is used exactly as given:
// callers decide whether it is brought to NFC first. Slow by design: keep it off the
// application thread.
BufferSicuro derivaChiave(VistaByte password, VistaByte sale, ParametriKdf parametri);
inline BufferSicuro derivaChiave(std::string_view password, VistaByte sale,
                                 ParametriKdf parametri) {
    return derivaChiave(
        VistaByte(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()), sale,
        parametri);
}

// A 32-byte key for one purpose, from a key and a label (keyed BLAKE2b).
BufferSicuro sottochiave(VistaByte kek, std::string_view etichetta);

}  // namespace tovrin
