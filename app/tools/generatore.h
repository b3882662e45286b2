#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/crypto/buffer_sicuro.h"

namespace tovrin {

struct OpzioniGeneratore {
    int lunghezza = 20;  // 8 to 64
    bool minuscole = true;
    bool maiuscole = true;
    bool cifre = true;
    bool simboli = true;
    bool senzaAmbigui = true;  // without I l 1 O 0 o
};

inline constexpr int kLunghezzaMinima = 8;
inline constexpr int kLunghezzaMassima = 64;

// Uniformly random 32-bit numbers: the system's by default, a script in tests.
using SorgenteCasuale = std::function<std::uint32_t()>;
std::uint32_t casualeDiSistema();

// An index below n (n ≥ 1), uniform: numbers at or above the last whole multiple of n below
// 2^32 are drawn again, so no index is favoured.
std::uint32_t indiceUniforme(std::uint32_t n, const SorgenteCasuale& caso);

// The characters the options allow, the classes in the order lower, upper, digits, symbols;
// lower-case letters without l and o when no class is chosen.
std::string alfabetoDi(const OpzioniGeneratore& opzioni);

// A password of the chosen length (held within 8 to 64, and at least one character per chosen
// class), every character drawn uniformly from the alphabet, drawn whole again until every
// chosen class is in it.
BufferSicuro generaPassword(const OpzioniGeneratore& opzioni,
                            const SorgenteCasuale& caso = casualeDiSistema);

// A Bunch password to propose: five groups of four characters from 56 that cannot be taken for
// one another, joined by "-" (about 116 bits).
BufferSicuro propostaPassword(const SorgenteCasuale& caso = casualeDiSistema);

}  // namespace tovrin
