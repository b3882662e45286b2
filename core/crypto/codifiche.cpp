#include "core/crypto/codifiche.h"

#include <sodium.h>
#include <unicode/utf8.h>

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

// Decodes into dest (sized for the longest result) and returns the decoded length.
std::optional<std::size_t> decodifica(std::string_view testo, std::uint8_t* dest,
                                      std::size_t capienza) {
    assicuraSodio();
    auto resto = senzaPadding(testo);
    if (!resto) return std::nullopt;
    std::size_t lunghezza = 0;
    const char* fine = nullptr;
    if (sodium_base642bin(dest, capienza, resto->data(), resto->size(), nullptr, &lunghezza, &fine,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        fine != resto->data() + resto->size()) {
        return std::nullopt;
    }
    return lunghezza;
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
    for (std::int32_t i = 0; i < n;) {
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

Byte daBase64Url(std::string_view testo) {
    Byte byte(capienzaPer(testo));
    auto n = decodifica(testo, byte.data(), byte.size());
    if (!n) throw Errore(std::string(kTestoBase64NonValido));
    byte.resize(*n);
    return byte;
}

BufferSicuro daBase64UrlSicuro(std::string_view testo) {
    BufferSicuro tmp(capienzaPer(testo));
    auto n = decodifica(testo, tmp.data(), tmp.size());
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
    auto lunghezza = decodifica(testo, tmp.data(), tmp.size());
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

std::string inBase32(VistaByte byte) {
    static constexpr std::string_view alfabeto = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string testo;
    testo.reserve((byte.size() * 8 + 4) / 5);
    unsigned accumulo = 0;
    int bit = 0;
    for (std::uint8_t b : byte) {
        accumulo = (accumulo << 8) | b;
        bit += 8;
        while (bit >= 5) {
            bit -= 5;
            testo.push_back(alfabeto[(accumulo >> bit) & 31U]);
        }
        accumulo &= (1U << bit) - 1U;
    }
    if (bit > 0) testo.push_back(alfabeto[(accumulo << (5 - bit)) & 31U]);
    return testo;
}

}  // namespace tovrin
