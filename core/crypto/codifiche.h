#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

// Text and byte encodings used by every file format and code of the vault. All pure.

Byte testoInByte(std::string_view testo);
// Strict UTF-8 decoding: malformed input raises an Errore instead of being replaced.
std::string byteInTesto(VistaByte byte);
bool utf8Valido(std::string_view testo) noexcept;

// Base64 with the URL alphabet and no padding.
std::string aBase64Url(VistaByte byte);
// Accepts text with or without its "=" padding; any other character, a wrong length or
// non-zero bits left over after the last byte raise an Errore, so each byte string has
// exactly one accepted unpadded form.
Byte daBase64Url(std::string_view testo);
// The same decoding straight into guarded memory, for keys kept as text.
BufferSicuro daBase64UrlSicuro(std::string_view testo);
// base64url of a secret, written in guarded memory (its text() is the encoding).
BufferSicuro aBase64UrlSicuro(VistaByte byte);
// Non-empty, only [A-Za-z0-9_-], and, when n is given, decoding to exactly n bytes.
bool b64Valido(std::string_view testo, std::optional<std::size_t> n = std::nullopt);

// Two lower-case hexadecimal digits per byte.
std::string aEsadecimale(VistaByte byte);
// Crockford's alphabet, 5 bits per character, big-endian, the last group padded with zero bits.
std::string inBase32(VistaByte byte);
// The same for a secret, written in guarded memory.
BufferSicuro inBase32Sicuro(VistaByte byte);

}  // namespace tovrin
