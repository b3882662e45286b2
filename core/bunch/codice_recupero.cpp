/*
 * Makes, normalises, formats and checks recovery codes. A new code is 20 random bytes in base32,
 * giving 32 secret characters, followed by 4 check characters from a BLAKE2b digest of those
 * characters with a domain prefix. Normalisation runs first inside both formatting and validation,
 * so any spacing or case of a typed code is accepted. Each intermediate form is built in
 * BufferSicuro.
 */
#include "core/bunch/codice_recupero.h"

#include <algorithm>

#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/crypto/spazi_js.h"

namespace tovrin {

namespace {

constexpr std::string_view kAlfabeto = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::string_view kDominioControllo = "tovrin-recupero-controllo|";

// The code point at `i` of valid or invalid UTF-8, and its length (an invalid byte is itself).
std::pair<char32_t, std::size_t> puntoAl(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length (110xxxxx is 2, 1110xxxx is 3, 11110xxx
    // is 4); a stray continuation byte, or a sequence cut off by the end of the string, yields
    // U+FFFD over one byte.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
    // The mask drops the length prefix: for n=2, 0x7F>>2 is 0x1F, which keeps the lead byte's 5
    // payload bits.
    char32_t v = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return {0xFFFD, 1};
        v = (v << 6) | (d & 0x3F);
    }
    return {v, n};
}

}  // namespace

std::string gruppoControllo(std::string_view segreti) {
    BufferSicuro testo(kDominioControllo.size() + segreti.size());
    std::copy(kDominioControllo.begin(), kDominioControllo.end(), testo.data());
    std::copy(segreti.begin(), segreti.end(), testo.data() + kDominioControllo.size());
    // The 5-byte digest encodes to 8 base32 characters, and only the first 4 are kept.
    return inBase32(blake2b(testo, 5)).substr(0, 4);
}

BufferSicuro nuovoCodiceRecupero() {
    const BufferSicuro casuali = BufferSicuro::casuale(20);
    // 20 bytes are 160 bits, exactly 32 base32 characters.
    const BufferSicuro segreti = inBase32Sicuro(casuali);
    BufferSicuro codice(kCaratteriCodice);
    std::copy_n(segreti.data(), kCaratteriSegreti, codice.data());
    const std::string controllo = gruppoControllo(segreti.testo());
    std::copy_n(controllo.data(), controllo.size(), codice.data() + kCaratteriSegreti);
    return formattaCodice(codice.testo());
}

BufferSicuro normalizzaCodiceRecupero(std::string_view testo) {
    BufferSicuro tutto(testo.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < testo.size();) {
        const auto [punto, lunghezza] = puntoAl(testo, i);
        // Separators are tested per code point, so multi-byte white space is dropped whole; other
        // non-ASCII bytes pass through unchanged and then fail the alphabet check.
        if (!spazioJs(punto) && punto != '-' && punto != '_' && punto != '.') {
            for (std::size_t k = 0; k < lunghezza; ++k) {
                char c = testo[i + k];
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                // These run after upper-casing, so "o" becomes "O" and then "0".
                if (c == 'O') c = '0';
                if (c == 'I' || c == 'L') c = '1';
                if (c == 'U') c = 'V';
                tutto.data()[n++] = static_cast<std::uint8_t>(c);
            }
        }
        i += lunghezza;
    }
    // Only the n bytes written are kept; tutto was sized to the input, which the output never
    // exceeds.
    return BufferSicuro::da(VistaByte(tutto.data(), n));
}

BufferSicuro formattaCodice(std::string_view codice) {
    const BufferSicuro normale = normalizzaCodiceRecupero(codice);
    const std::string_view s = normale.testo();
    // Example: 36 characters make 9 groups and 8 dashes, 44 bytes in all.
    const std::size_t gruppi = (s.size() + 3) / 4;
    BufferSicuro fuori(s.size() + (gruppi > 0 ? gruppi - 1 : 0));
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i > 0 && i % 4 == 0) fuori.data()[n++] = '-';
        fuori.data()[n++] = static_cast<std::uint8_t>(s[i]);
    }
    return fuori;
}

bool codiceRecuperoValido(std::string_view testo) {
    const BufferSicuro normale = normalizzaCodiceRecupero(testo);
    const std::string_view s = normale.testo();
    if (s.size() != kCaratteriCodice) return false;
    if (!std::all_of(s.begin(), s.end(),
                     [](char c) { return kAlfabeto.find(c) != std::string_view::npos; })) {
        return false;
    }
    // Length and alphabet are checked first, so the substrings are exactly 32 and 4 characters.
    return gruppoControllo(s.substr(0, kCaratteriSegreti)) == s.substr(kCaratteriSegreti);
}

}  // namespace tovrin
