#pragma once

#include <string_view>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

inline constexpr std::size_t kLunghezzaNonce = 24;
inline constexpr std::size_t kLunghezzaTag = 16;
// Nonce and tag around an empty plaintext.
inline constexpr std::size_t kBloccoMinimo = kLunghezzaNonce + kLunghezzaTag;

// XChaCha20-Poly1305 with a fresh random nonce; the result is nonce || ciphertext || tag.
// legame (its UTF-8 bytes) is the associated data that ties the block to its place.
Byte cifra(VistaByte chiave, VistaByte dati, std::string_view legame);

// Opens a block made by cifra. Every failure, a wrong-length key included, raises
// ErroreCifratura, so callers trying several keys move on to the next one.
BufferSicuro decifra(VistaByte chiave, VistaByte blocco, std::string_view legame);

}  // namespace tovrin
