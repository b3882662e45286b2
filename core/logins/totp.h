#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/hmac.h"
#include "core/logins/login.h"

namespace tovrin {

// The 2FA parameters an item holds. The seed is a secret: it stays in guarded memory and is
// never shown, only the codes made from it.
struct ParametriTotp {
    BufferSicuro segreto;
    AlgoritmoHmac algoritmo = AlgoritmoHmac::sha1;
    int cifre = 6;     // 6 to 8
    int periodo = 30;  // seconds, 1 to 300
    std::optional<std::string> emittente;
    std::optional<std::string> account;
};

// Base32 of RFC 4648 as people copy it: blanks and hyphens ignored, "=" only at the end, any
// case. Nothing for any other character.
std::optional<BufferSicuro> daBase32(std::string_view testo);

// An otpauth://totp/ address (the scheme and "totp" in any case); nothing when it is not one
// or its seed, algorithm, digits or period cannot be used.
std::optional<ParametriTotp> leggiOtpauth(std::string_view indirizzo);

// The seed an item holds: an otpauth address as its value, or Base32 of at least 10 bytes
// under a 2FA label ("2fa", "totp", "seme 2fa" …), which means SHA-1, 6 digits, 30 seconds.
std::optional<ParametriTotp> totpDiElemento(std::string_view etichetta, std::string_view valore);
std::optional<ParametriTotp> totpDiElemento(const Elemento& elemento);

struct CodiceTotp {
    std::string codice;  // the digits, zeros in front
    int secondiRimasti = 0;
    int periodo = 0;
};

// The code of RFC 6238 at the given time, and the seconds it still holds.
CodiceTotp codiceAttuale(const ParametriTotp& parametri, std::int64_t adessoMs);

}  // namespace tovrin
