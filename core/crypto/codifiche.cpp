#include "core/crypto/codifiche.h"

#include <sodium.h>
#include <unicode/utf8.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/crypto/errore.h"
#include "core/crypto/sodio.h"

namespace tovrin {

namespace {

constexpr std::string_view kTestoBase64NonValido = "Testo base64url non valido.";

// Strips a correct "=" padding (no more than the length needs, as restoring it would add)
// and returns the unpadded text, or nothing when the padding itself is wrong.
std::optional<std::string_view> senzaPadding(std::string_view testo) {
    std::size_t pad = 0;
    while (pad < testo.size() && testo[testo.size() - 1 - pad] == '=')
        ++pad;
    std::string_view resto = testo.substr(0, testo.size() - pad);
    const std::size_t mancante = (4 - resto.size() % 4) % 4;
    if (pad > mancante) return std::nullopt;
    return resto;
}

// The 6-bit value of a base64url character, or -1, without branches or tables on the
// character: for texts that hold keys.
struct ValoreCostante {
    [[gnu::always_inline]] int operator()(unsigned char c) const {
        const int x = c;
        const auto tra = [x](int da, int a) { return ((da - 1 - x) & (x - a - 1)) >> 8; };
        return -1 + ((tra('A', 'Z') & (x - 'A' + 1)) | (tra('a', 'z') & (x - 'a' + 27)) |
                     (tra('0', '9') & (x - '0' + 53)) | (tra('-', '-') & 63) |
                     (tra('_', '_') & 64));
    }
};

// The same from a table, several times faster: for texts that are not secret (ciphertexts,
// public keys), which a Bunch decodes by the thousand.
struct ValoreDaTabella {
    static constexpr auto kTabella = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        constexpr std::string_view alfabeto =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        for (std::size_t i = 0; i < alfabeto.size(); ++i)
            t[static_cast<unsigned char>(alfabeto[i])] = static_cast<std::int8_t>(i);
        return t;
    }();
    [[gnu::always_inline]] int operator()(unsigned char c) const { return kTabella[c]; }

    // A whole group of four characters from four tables already shifted into place: the 24
    // bits of the group, with the top bit set when a character is not in the alphabet.
    static constexpr auto kGruppo = [] {
        std::array<std::array<std::uint32_t, 256>, 4> t{};
        for (std::size_t posto = 0; posto < 4; ++posto) {
            for (std::size_t c = 0; c < 256; ++c) {
                const int v = kTabella[c];
                t[posto][c] =
                    v < 0 ? 0x80000000U : static_cast<std::uint32_t>(v) << (6 * (3 - posto));
            }
        }
        return t;
    }();
};

// Decodes into dest (sized for the longest result) and returns the decoded length. Four
// characters at a time: sodium's decoder goes one by one and was the larger part of reading
// a Bunch's headers.
template <typename Valore>
std::optional<std::size_t> decodifica(std::string_view testo, std::uint8_t* dest,
                                      std::size_t capienza) {
    const Valore valoreB64;
    auto resto = senzaPadding(testo);
    if (!resto || resto->size() % 4 == 1 || resto->size() / 4 * 3 + 2 > capienza) {
        return std::nullopt;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(resto->data());
    const std::size_t n = resto->size();
    std::size_t scritti = 0;
    int errore = 0;
    std::size_t i = 0;
    if constexpr (std::is_same_v<Valore, ValoreDaTabella>) {
        // Each group writes four bytes and keeps three: the capacity checked above leaves
        // room for the fourth. The byte swap puts the first byte first on little-endian
        // machines, the only ones built for.
        static_assert(std::endian::native == std::endian::little);
        const auto& g = ValoreDaTabella::kGruppo;
        std::uint32_t cattivi = 0;
        for (; i + 4 <= n; i += 4) {
            const std::uint32_t v = g[0][s[i]] | g[1][s[i + 1]] | g[2][s[i + 2]] | g[3][s[i + 3]];
            cattivi |= v;
            const std::uint32_t tre = __builtin_bswap32(v << 8);
            std::memcpy(dest + scritti, &tre, sizeof tre);
            scritti += 3;
        }
        if ((cattivi & 0x80000000U) != 0) errore = -1;
    } else {
        for (; i + 4 <= n; i += 4) {
            const int a = valoreB64(s[i]), b = valoreB64(s[i + 1]), c = valoreB64(s[i + 2]),
                      d = valoreB64(s[i + 3]);
            errore |= a | b | c | d;
            const auto v = static_cast<std::uint32_t>(a) << 18 |
                           static_cast<std::uint32_t>(b) << 12 |
                           static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
            dest[scritti++] = static_cast<std::uint8_t>(v >> 16);
            dest[scritti++] = static_cast<std::uint8_t>(v >> 8);
            dest[scritti++] = static_cast<std::uint8_t>(v);
        }
    }
    if (n - i == 2) {
        const int a = valoreB64(s[i]), b = valoreB64(s[i + 1]);
        errore |= a | b | -(b & 0x0F);  // bits left over must be zero
        dest[scritti++] =
            static_cast<std::uint8_t>(static_cast<unsigned>(a) << 2 | (b & 0x3F) >> 4);
    } else if (n - i == 3) {
        const int a = valoreB64(s[i]), b = valoreB64(s[i + 1]), c = valoreB64(s[i + 2]);
        errore |= a | b | c | -(c & 0x03);
        dest[scritti++] =
            static_cast<std::uint8_t>(static_cast<unsigned>(a) << 2 | (b & 0x3F) >> 4);
        dest[scritti++] = static_cast<std::uint8_t>((b & 0x0F) << 4 | (c & 0x3F) >> 2);
    }
    if (errore < 0) {
        sodium_memzero(dest, scritti);
        return std::nullopt;
    }
    return scritti;
}

std::size_t capienzaPer(std::string_view testo) {
    return testo.size() * 3 / 4 + 3;
}

}  // namespace

Byte testoInByte(std::string_view testo) {
    return Byte(testo.begin(), testo.end());
}

bool utf8Valido(std::string_view testo) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(testo.data());
    const auto n = static_cast<std::int32_t>(testo.size());
    if (testo.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    // Plain ASCII, most of what is checked, is skipped eight bytes at a time.
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t otto;
        std::memcpy(&otto, s + i, sizeof otto);
        if ((otto & 0x8080808080808080ULL) != 0) break;
    }
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string byteInTesto(VistaByte byte) {
    std::string testo(byte.begin(), byte.end());
    if (!utf8Valido(testo)) throw Errore("Testo UTF-8 non valido.");
    return testo;
}

std::string aBase64Url(VistaByte byte) {
    assicuraSodio();
    const std::size_t n =
        sodium_base64_ENCODED_LEN(byte.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    std::string testo(n, '\0');
    sodium_bin2base64(testo.data(), n, byte.data(), byte.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    testo.resize(n - 1);  // the terminating NUL
    return testo;
}

BufferSicuro aBase64UrlSicuro(VistaByte byte) {
    assicuraSodio();
    const std::size_t n =
        sodium_base64_ENCODED_LEN(byte.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    BufferSicuro tmp(n);
    sodium_bin2base64(reinterpret_cast<char*>(tmp.data()), n, byte.data(), byte.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return BufferSicuro::da(tmp.vista().first(n - 1));  // the terminating NUL
}

Byte daBase64Url(std::string_view testo) {
    Byte byte(capienzaPer(testo));
    auto n = decodifica<ValoreDaTabella>(testo, byte.data(), byte.size());
    if (!n) throw Errore(std::string(kTestoBase64NonValido));
    byte.resize(*n);
    return byte;
}

BufferSicuro daBase64UrlSicuro(std::string_view testo) {
    BufferSicuro tmp(capienzaPer(testo));
    auto n = decodifica<ValoreCostante>(testo, tmp.data(), tmp.size());
    if (!n) throw Errore(std::string(kTestoBase64NonValido));
    if (*n == tmp.size()) return tmp;
    return BufferSicuro::da(tmp.vista().first(*n));
}

bool b64Valido(std::string_view testo, std::optional<std::size_t> n) {
    if (testo.empty()) return false;
    for (char c : testo) {
        const bool ammesso = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ammesso) return false;
    }
    if (!n) return true;
    Byte tmp(capienzaPer(testo));
    auto lunghezza = decodifica<ValoreCostante>(testo, tmp.data(), tmp.size());
    sodium_memzero(tmp.data(), tmp.size());  // the text may be a key
    return lunghezza && *lunghezza == *n;
}

std::string aEsadecimale(VistaByte byte) {
    assicuraSodio();
    std::string testo(byte.size() * 2 + 1, '\0');
    sodium_bin2hex(testo.data(), testo.size(), byte.data(), byte.size());
    testo.pop_back();
    return testo;
}

namespace {

// Writes the (size * 8 + 4) / 5 characters of base32 at `fuori`.
void scriviBase32(VistaByte byte, char* fuori) {
    static constexpr std::string_view alfabeto = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    unsigned accumulo = 0;
    int bit = 0;
    for (std::uint8_t b : byte) {
        accumulo = (accumulo << 8) | b;
        bit += 8;
        while (bit >= 5) {
            bit -= 5;
            *fuori++ = alfabeto[(accumulo >> bit) & 31U];
        }
        accumulo &= (1U << bit) - 1U;
    }
    if (bit > 0) *fuori = alfabeto[(accumulo << (5 - bit)) & 31U];
}

}  // namespace

std::string inBase32(VistaByte byte) {
    std::string testo((byte.size() * 8 + 4) / 5, '\0');
    scriviBase32(byte, testo.data());
    return testo;
}

BufferSicuro inBase32Sicuro(VistaByte byte) {
    BufferSicuro testo((byte.size() * 8 + 4) / 5);
    scriviBase32(byte, reinterpret_cast<char*>(testo.data()));
    return testo;
}

}  // namespace tovrin
