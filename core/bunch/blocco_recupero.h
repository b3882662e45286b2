#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bunch/luogo.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"
#include "core/crypto/chiavi.h"

namespace tovrin {

// A recovery block: a public file in rec/ holding its holder's password key (the 32 bytes the
// Bunch key and the identity follow from), encrypted with a key that Argon2id derives from a
// recovery code. An invited user's block is bound to their user id.
struct BloccoRecupero {
    std::string nome;  // "rec/<fingerprint>.json"
    std::string bunch;
    std::string creata;
    std::string numero;  // the code's check group
    ParametriKdf kdf{};
    Byte sale;
    std::string avvolta;  // base64url
    std::optional<std::string> utente;

    // Whose password key it holds: the user id, or "fondatore".
    std::string titolare() const { return utente.value_or("fondatore"); }
};

struct BloccoRecuperoNuovo {
    BloccoNominato file;
    BloccoRecupero blocco;
};

// Raises ErroreCassaforte "Codice di recupero non valido." for a code that is not one, and
// "Id utente non valido." for a user id not of the form u + 20 hexadecimal digits.
BloccoRecuperoNuovo creaBloccoRecupero(std::string_view idBunch, VistaByte kek,
                                       std::string_view codice, std::string_view creata,
                                       ParametriKdf parametri = kKdfRecupero,
                                       std::optional<std::string_view> utente = std::nullopt);
// A block of this Bunch as read from its file (name with or without "rec/"), or nothing.
std::optional<BloccoRecupero> leggiBloccoRecupero(std::string_view nome, VistaByte byte,
                                                  std::string_view idBunch);
// The holder's password key, or nothing when the code is not this block's. Slow: Argon2id.
std::optional<BufferSicuro> apriBloccoRecupero(const BloccoRecupero& blocco,
                                               std::string_view codice);

}  // namespace tovrin
