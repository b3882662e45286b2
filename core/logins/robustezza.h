#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// Offline estimate of a Bunch password's strength, used to refuse weak passwords and to
// drive the strength meters. Pure and deterministic.
struct Robustezza {
    int bit = 0;
    bool forte = false;
    int livello = 0;  // 0..4, for a meter
    std::vector<std::string> consigli;
    // The common words found, in the order of their advice, for an interface that shows the
    // advice in another language.
    std::vector<std::string> paroleTrovate;
};

// Tested as substrings of the lower-cased password, in this order.
inline constexpr std::array<std::string_view, 19> paroleComuni = {
    "password", "passw0rd", "qwerty", "azerty",   "letmein",    "admin", "welcome",
    "iloveyou", "monkey",   "dragon", "football", "cassaforte", "bunch", "segreto",
    "ciaociao", "amore",    "tovrin", "123456",   "abcdef"};

// Two neighbours here (in either order) count as a guessable step.
inline constexpr std::array<std::string_view, 6> sequenzeComuni = {
    "abcdefghijklmnopqrstuvwxyz", "0123456789", "qwertyuiop", "asdfghjkl", "zxcvbnm", "qwertzuiop"};

inline constexpr std::string_view consiglioParolaComune =
    "Evita parole o sequenze comuni come «{0}».";
inline constexpr std::string_view consiglioLunghezza = "Usa almeno 12 caratteri.";
inline constexpr std::string_view consiglioMescola =
    "Mescola minuscole, maiuscole, cifre e simboli, oppure usa una frase lunga di parole a caso.";
// Creating a Bunch (and so changing its password) refuses a password that is not `forte`.
inline constexpr std::string_view testoPasswordDebole =
    "La password non è abbastanza forte: almeno 12 caratteri e robustezza ≥ 60 bit.";

// The password as UTF-8, usually BufferSicuro::testo(); every working copy of it stays in
// guarded memory. Malformed UTF-8 is read with U+FFFD in place of the bad bytes.
Robustezza stimaRobustezza(std::string_view password);

}  // namespace tovrin
