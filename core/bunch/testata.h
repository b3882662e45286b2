#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"
#include "core/crypto/chiavi.h"

namespace tovrin {

// The header tovrin.json: the one block that is not secret, written once when the Bunch is
// created. Kept as the stored JSON object, extra fields included, in its field order.
using TestataBunch = nlohmann::ordered_json;

// The Bunch's name as stored: trimmed, and "Bunch" when nothing is left.
std::string etichettaBunch(std::string_view digitata);

struct NuovaTestata {
    TestataBunch testata;
    BufferSicuro chiaveBunch;
};

// A new header: fresh identifier, salt and Bunch key, the Bunch key encrypted under the key
// derived from the password (bytes as given) with the parameters. creata is an ISO instant.
// Runs Argon2id: keep it off the application thread.
NuovaTestata creaTestata(VistaByte password, std::string_view etichetta, ParametriKdf kdf,
                         std::string_view creata);

// The file's bytes: two-space indentation and a final line feed.
Byte testataInByte(const TestataBunch& testata);

// Parses and validates the file's bytes. Bytes that are not UTF-8 JSON raise
// ErroreCassaforte "Il file tovrin.json non è leggibile."; a parsed value that fails
// validaTestata raises its plain error.
TestataBunch leggiTestataDaByte(VistaByte byte);

// The ordered checks of a header, each a plain Errore with its own text.
void validaTestata(const TestataBunch& testata);

// Reads from a validated header.
ParametriKdf parametriKdf(const TestataBunch& testata);
Byte saleDi(const TestataBunch& testata);

// The Bunch key under the password key; ErroreCifratura when the password key is wrong.
BufferSicuro apriChiaveBunch(const TestataBunch& testata, VistaByte chiavePassword);

}  // namespace tovrin
