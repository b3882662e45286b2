/*
 * Builds random passwords from the character classes chosen in OpzioniGeneratore. classiDi turns
 * the options into filtered classes, and alfabetoDi joins them into one alphabet. generaPassword
 * draws each character through indiceUniforme and draws the whole password again until every
 * chosen class appears in it. propostaPassword draws grouped characters from a fixed alphabet in
 * the same way. All randomness comes through a SorgenteCasuale, which is the system source by
 * default, so tests can script every number.
 */
#include "app/tools/generatore.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto/casuali.h"

namespace tovrin {

namespace {

constexpr std::string_view kMinuscole = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kMaiuscole = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kCifre = "0123456789";
constexpr std::string_view kSimboli = "!#$%&*+-=?@^_~.,:;()[]{}<>/";
constexpr std::string_view kAmbigui = "Il1O0o|`'\"";
constexpr std::string_view kProposta = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// With filtra false the class comes back unchanged. With filtra true every character found in
// kAmbigui is dropped, so the lower case loses l and o and the digits keep only 2 to 9.
std::string senzaAmbigui(std::string_view classe, bool filtra) {
    std::string s;
    for (char c : classe) {
        if (!filtra || kAmbigui.find(c) == std::string_view::npos) s.push_back(c);
    }
    return s;
}

// The chosen classes, each already filtered.
std::vector<std::string> classiDi(const OpzioniGeneratore& o) {
    std::vector<std::string> classi;
    const std::array<std::pair<bool, std::string_view>, 4> tutte = {{{o.minuscole, kMinuscole},
                                                                     {o.maiuscole, kMaiuscole},
                                                                     {o.cifre, kCifre},
                                                                     {o.simboli, kSimboli}}};
    for (const auto& [scelta, classe] : tutte) {
        if (scelta) classi.push_back(senzaAmbigui(classe, o.senzaAmbigui));
    }
    return classi;
}

}  // namespace

std::uint32_t casualeDiSistema() {
    return casuale32();
}

// Requires n ≥ 1, since n divides 2^32. For n = 56 the threshold is 76695844 × 56 = 4294967264, so
// the 32 values from there up to 4294967295 are drawn again, and each remainder from 0 to 55 is
// reached by exactly 76695844 values.
std::uint32_t indiceUniforme(std::uint32_t n, const SorgenteCasuale& caso) {
    // floor(2^32 / n) × n, computed in 64 bits: 2^32 itself for n a power of two.
    const std::uint64_t soglia = ((std::uint64_t{1} << 32) / n) * n;
    for (;;) {
        const std::uint32_t x = caso();
        if (x < soglia) return x % n;
    }
}

std::string alfabetoDi(const OpzioniGeneratore& opzioni) {
    std::string alfabeto;
    for (const auto& classe : classiDi(opzioni))
        alfabeto += classe;
    // The fallback is the filtered lower case whatever senzaAmbigui says, so the alphabet is never
    // empty and indiceUniforme never gets n = 0.
    if (alfabeto.empty()) alfabeto = senzaAmbigui(kMinuscole, true);
    return alfabeto;
}

BufferSicuro generaPassword(const OpzioniGeneratore& opzioni, const SorgenteCasuale& caso) {
    const std::vector<std::string> classi = classiDi(opzioni);
    const std::string alfabeto = alfabetoDi(opzioni);
    // A length of -1 becomes 8 and 65 becomes 64; the number of chosen classes is also kept as a
    // floor.
    const auto lunghezza = static_cast<std::size_t>(
        std::max(std::clamp(opzioni.lunghezza, kLunghezzaMinima, kLunghezzaMassima),
                 static_cast<int>(classi.size())));
    const auto n = static_cast<std::uint32_t>(alfabeto.size());
    BufferSicuro password(lunghezza);
    for (;;) {
        for (std::size_t i = 0; i < lunghezza; ++i)
            password.data()[i] = static_cast<std::uint8_t>(alfabeto[indiceUniforme(n, caso)]);
        const std::string_view testo = password.testo();
        // With no class chosen, classi is empty, all_of returns true and the first draw is kept.
        const bool ogniClasse = std::all_of(classi.begin(), classi.end(), [&](const auto& c) {
            return testo.find_first_of(c) != std::string_view::npos;
        });
        if (ogniClasse) return password;
    }
}

BufferSicuro propostaPassword(const SorgenteCasuale& caso) {
    constexpr std::size_t kGruppi = 5;
    constexpr std::size_t kPerGruppo = 4;
    // Five groups of four plus four hyphens give 5 × 5 − 1 = 24 bytes, with the hyphens at
    // positions 4, 9, 14 and 19.
    BufferSicuro proposta(kGruppi * (kPerGruppo + 1) - 1);
    std::size_t i = 0;
    for (std::size_t g = 0; g < kGruppi; ++g) {
        if (g > 0) proposta.data()[i++] = '-';
        for (std::size_t k = 0; k < kPerGruppo; ++k) {
            proposta.data()[i++] = static_cast<std::uint8_t>(
                kProposta[indiceUniforme(static_cast<std::uint32_t>(kProposta.size()), caso)]);
        }
    }
    return proposta;
}

}  // namespace tovrin
