#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

inline constexpr std::size_t kLunghezzaPubblica = 32;
inline constexpr std::size_t kLunghezzaPrivataFirma = 64;
inline constexpr std::size_t kLunghezzaPrivataBox = 32;
inline constexpr std::size_t kLunghezzaFirma = 64;

struct CoppiaChiavi {
    Byte pubblica;
    BufferSicuro privata;
};

// The two pairs derived from one password key: Ed25519 for signing, X25519 for sealed boxes.
struct Identita {
    CoppiaChiavi firma;
    CoppiaChiavi box;
};

// A fresh X25519 pair.
CoppiaChiavi coppiaBox();
// Anyone can seal to a public key; only the private key's holder opens.
Byte sigilla(VistaByte pubblica, VistaByte dati);
// Raises ErroreCifratura "Busta sigillata non valida." on any failure.
BufferSicuro apriBusta(const CoppiaChiavi& coppia, VistaByte busta);
// The same into memory the caller owns and wipes, of exactly the plaintext's length (the
// envelope's less kSigilloBusta): for many small secrets, where a guarded mapping each would
// cost more than opening them.
inline constexpr std::size_t kSigilloBusta = 48;
void apriBustaIn(const CoppiaChiavi& coppia, VistaByte busta, std::span<std::uint8_t> chiaro);

// The pairs from seeds (32 bytes each).
CoppiaChiavi coppiaFirmaDaSeme(VistaByte seme);
CoppiaChiavi coppiaBoxDaSeme(VistaByte seme);
// The identity of a password key: the same key gives the same identity on every device.
Identita identitaDaKek(VistaByte kek);

// Ed25519 detached signature with a 64-byte private key.
Byte firmaDi(VistaByte privata, VistaByte dati);
// True only for a 32-byte key, a 64-byte signature and a valid signature. Never raises.
bool verificaFirmaDi(VistaByte pubblica, VistaByte dati, VistaByte firma) noexcept;
// The signature of a text's UTF-8 bytes, as base64url.
std::string firmaTesto(VistaByte privata, std::string_view testo);
// False when the signature is missing (not a text), does not decode or does not verify.
bool verificaTesto(std::string_view pubblicaB64, std::string_view testo,
                   std::optional<std::string_view> firmaB64) noexcept;

}  // namespace tovrin
