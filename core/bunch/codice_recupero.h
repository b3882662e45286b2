#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/crypto/buffer_sicuro.h"

namespace tovrin {

// A recovery code opens a Bunch instead of its password: 32 characters of Crockford's base32
// carrying 160 random bits, then a check group of 4 that is also the key's number. It is shown
// as 9 groups of 4 joined by "-". Every form of it is a secret and stays in guarded memory.
inline constexpr std::size_t kCaratteriSegreti = 32;
inline constexpr std::size_t kCaratteriCodice = 36;

// A new code, formatted.
BufferSicuro nuovoCodiceRecupero();
// Upper case; white space, "-", "_" and "." dropped; then O becomes 0, I and L become 1, U
// becomes V, so that what a person copies by hand still reads.
BufferSicuro normalizzaCodiceRecupero(std::string_view testo);
// Normalised, then cut into groups of 4 joined by "-".
BufferSicuro formattaCodice(std::string_view codice);
// Once normalised: 36 characters of the alphabet, the last 4 the check group of the first 32.
bool codiceRecuperoValido(std::string_view testo);
// The check group (the key's number) of the 32 secret characters of a normalised code.
std::string gruppoControllo(std::string_view segreti);

}  // namespace tovrin
