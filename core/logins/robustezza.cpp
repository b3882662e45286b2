#include "core/logins/robustezza.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/errore.h"
#include "core/crypto/spazi_js.h"

namespace tovrin {

namespace {

// A UTF-16 text whose code units live in guarded memory. The buffer's size is a multiple of
// sizeof(UChar), so sodium_malloc hands back suitably aligned memory.
struct Testo16 {
    BufferSicuro memoria;
    std::int32_t lunghezza = 0;

    const UChar* dati() const { return reinterpret_cast<const UChar*>(memoria.data()); }
    // The code unit at index k, or nothing past either end (JavaScript's undefined).
    std::optional<UChar> a(std::int32_t k) const {
        if (k < 0 || k >= lunghezza) return std::nullopt;
        return dati()[k];
    }
};

void controlla(UErrorCode stato) {
    if (U_FAILURE(stato)) throw Errore(u_errorName(stato));
}

Testo16 daUtf8(std::string_view utf8) {
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
        throw std::length_error("password troppo lunga");
    }
    Testo16 t;
    if (utf8.empty()) return t;
    // One UTF-8 byte never yields more than one UTF-16 code unit.
    const auto capacita = static_cast<std::int32_t>(utf8.size());
    t.memoria = BufferSicuro(utf8.size() * sizeof(UChar));
    UErrorCode stato = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(t.memoria.data()), capacita, &t.lunghezza,
                         utf8.data(), capacita, 0xFFFD, nullptr, &stato);
    controlla(stato);
    return t;
}

// Full case mapping of the root locale, as String.prototype.toLowerCase does it (final sigma,
// "İ" becoming "i" and a combining dot).
Testo16 minuscolo(const Testo16& t) {
    Testo16 m;
    if (t.lunghezza == 0) return m;
    UErrorCode stato = U_ZERO_ERROR;
    const std::int32_t n = u_strToLower(nullptr, 0, t.dati(), t.lunghezza, "", &stato);
    if (stato != U_BUFFER_OVERFLOW_ERROR) controlla(stato);
    m.memoria = BufferSicuro(static_cast<std::size_t>(n) * sizeof(UChar));
    stato = U_ZERO_ERROR;
    m.lunghezza = u_strToLower(reinterpret_cast<UChar*>(m.memoria.data()), n, t.dati(), t.lunghezza,
                               "", &stato);
    controlla(stato);
    return m;
}

bool coppiaInSequenza(UChar x, UChar y) {
    for (std::string_view s : sequenzeComuni) {
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            const auto p = static_cast<UChar>(s[i]);
            const auto q = static_cast<UChar>(s[i + 1]);
            if ((p == x && q == y) || (p == y && q == x)) return true;
        }
    }
    return false;
}

bool contiene(const Testo16& t, std::string_view parola) {
    const auto n = static_cast<std::int32_t>(parola.size());
    for (std::int32_t i = 0; i + n <= t.lunghezza; ++i) {
        std::int32_t j = 0;
        while (j < n && t.dati()[i + j] == static_cast<UChar>(parola[static_cast<std::size_t>(j)]))
            ++j;
        if (j == n) return true;
    }
    return false;
}

std::string conParola(std::string_view modello, std::string_view parola) {
    std::string testo(modello);
    const auto pos = testo.find("{0}");
    testo.replace(pos, 3, parola);
    return testo;
}

bool asciiMinuscola(UChar32 c) {
    return c >= 'a' && c <= 'z';
}
bool asciiMaiuscola(UChar32 c) {
    return c >= 'A' && c <= 'Z';
}
bool cifra(UChar32 c) {
    return c >= '0' && c <= '9';
}

}  // namespace

Robustezza stimaRobustezza(std::string_view password) {
    const Testo16 testo = daUtf8(password);

    // Pool size, and the code points in guarded memory for the count of distinct ones.
    BufferSicuro puntiMemoria(static_cast<std::size_t>(testo.lunghezza) * sizeof(UChar32));
    auto* punti = reinterpret_cast<UChar32*>(puntiMemoria.data());
    bool minuscole = false, maiuscole = false, cifre = false, simboli = false, spazi = false,
         nonAscii = false;
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < testo.lunghezza;) {
        UChar32 c = 0;
        U16_NEXT(testo.dati(), i, testo.lunghezza, c);
        punti[n++] = c;
        minuscole = minuscole || asciiMinuscola(c);
        maiuscole = maiuscole || asciiMaiuscola(c);
        cifre = cifre || cifra(c);
        const bool spazio = spazioJs(static_cast<char32_t>(c));
        simboli = simboli || (!asciiMinuscola(c) && !asciiMaiuscola(c) && !cifra(c) && !spazio);
        spazi = spazi || spazio;
        nonAscii = nonAscii || c > 0x7F;
    }
    int pool = 0;
    if (minuscole) pool += 26;
    if (maiuscole) pool += 26;
    if (cifre) pool += 10;
    if (simboli) pool += 33;
    if (spazi) pool += 1;
    if (nonAscii) pool += 40;

    std::sort(punti, punti + n);
    const auto distinti = std::unique(punti, punti + n) - punti;

    // Effective length: the walk goes over UTF-16 indexes of the lower-cased text, one step per
    // code point of the password, so it lines up with code points only within the BMP.
    const Testo16 basso = minuscolo(testo);
    double lunghezza = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        const auto questo = basso.a(k);
        const auto prima = basso.a(k - 1);
        if (questo == prima) {
            lunghezza += 0.25;
        } else if (questo && prima && coppiaInSequenza(*prima, *questo)) {
            lunghezza += 0.4;
        } else {
            lunghezza += 1;
        }
    }
    lunghezza = std::min(lunghezza, 2.5 * static_cast<double>(distinti));

    Robustezza r;
    double bit = pool != 0 ? lunghezza * std::log2(static_cast<double>(pool)) : 0;
    for (std::string_view parola : paroleComuni) {
        if (!contiene(basso, parola)) continue;
        bit -= static_cast<double>(parola.size()) *
               std::log2(static_cast<double>(std::max(pool, 2))) * 0.8;
        r.consigli.push_back(conParola(consiglioParolaComune, parola));
        r.paroleTrovate.emplace_back(parola);
    }
    // Halves go upwards, as Math.round does.
    double arrotondato = std::floor(bit);
    if (bit - arrotondato >= 0.5) arrotondato += 1;
    r.bit = arrotondato > 0 ? static_cast<int>(arrotondato) : 0;

    if (n < 12) r.consigli.emplace_back(consiglioLunghezza);
    if (pool < 60) r.consigli.emplace_back(consiglioMescola);
    r.forte = n >= 12 && r.bit >= 60;
    r.livello = r.bit < 28 ? 0 : r.bit < 45 ? 1 : r.bit < 60 ? 2 : r.bit < 90 ? 3 : 4;
    if (!r.forte) r.livello = std::min(r.livello, 2);
    return r;
}

}  // namespace tovrin
