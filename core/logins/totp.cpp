#include "core/logins/totp.h"

#include <sodium.h>

#include <array>
#include <cstddef>

#include "core/crypto/errore.h"
#include "core/crypto/spazi_js.h"

namespace tovrin {

namespace {

char minuscola(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The match ignores ASCII case in `testo` only. `prefisso` is compared as given, so every prefix
// passed in must already be lower case, as kPrefisso and kEtichette2fa are.
bool iniziaCon(std::string_view testo, std::string_view prefisso) {
    if (testo.size() < prefisso.size()) return false;
    for (std::size_t i = 0; i < prefisso.size(); ++i) {
        if (minuscola(testo[i]) != prefisso[i]) return false;
    }
    return true;
}

bool spazioAscii(char c) {
    // Blank, or any of tab, line feed, vertical tab, form feed and carriage return (0x09..0x0D).
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int valoreEsadecimale(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Well-formed UTF-8 as decodeURIComponent demands: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool utf8Valido(const std::uint8_t* b, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = b[i];
        std::size_t seguito = 0;
        std::uint32_t minimo = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            seguito = 1;
            minimo = 0x80;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            seguito = 2;
            minimo = 0x800;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            seguito = 3;
            minimo = 0x10000;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs `seguito` bytes after the lead byte, so i + seguito must stay below
        // n. A sequence cut short by the end of the input fails.
        if (n - i <= seguito) return false;
        for (std::size_t k = 1; k <= seguito; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // C0 80 builds cp 0, which is below minimo 0x80, so this overlong form is refused. ED A0
        // 80 builds 0xD800, a surrogate. Leads F5..F7 pass the mask but always exceed 0x10FFFF.
        if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += seguito + 1;
    }
    return true;
}

// Percent-decoding of decodeURIComponent (with "+" as a blank first, for query values) into
// `uscita`, which holds at least testo.size() bytes; the decoded length, or nothing for a
// broken escape or bytes that are not UTF-8.
std::optional<std::size_t> decodificaPercento(std::string_view testo, bool piuComeSpazio,
                                              std::uint8_t* uscita) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        const char c = testo[i];
        if (c == '%') {
            // Both hex digits must follow the '%'. For "%4" at the end, i + 2 equals the size, so
            // the escape is broken.
            if (i + 2 >= testo.size()) return std::nullopt;
            const int alta = valoreEsadecimale(testo[i + 1]);
            const int bassa = valoreEsadecimale(testo[i + 2]);
            if (alta < 0 || bassa < 0) return std::nullopt;
            // Each escape yields one byte from three characters, so n stays at most testo.size(),
            // the size the caller must provide.
            uscita[n++] = static_cast<std::uint8_t>(alta * 16 + bassa);
            i += 2;
        } else {
            uscita[n++] = static_cast<std::uint8_t>(piuComeSpazio && c == '+' ? ' ' : c);
        }
    }
    // Validation runs on the whole output, so a character split over escapes such as %C3%A8 is
    // judged as a whole.
    if (!utf8Valido(uscita, n)) return std::nullopt;
    return n;
}

// A decoded text that is no secret; kept as written when it does not decode.
std::string decodificato(std::string_view testo, bool piuComeSpazio) {
    std::string s(testo.size(), '\0');
    const auto n =
        decodificaPercento(testo, piuComeSpazio, reinterpret_cast<std::uint8_t*>(s.data()));
    // On any failure the raw text comes back with its escapes; a partly decoded text is never
    // returned.
    if (!n) return std::string(testo);
    s.resize(*n);
    return s;
}

// Decimal digits only, within [minimo, massimo].
std::optional<int> intero(std::string_view testo, int minimo, int massimo) {
    // At most nine digits keep n within int (999999999 fits), so the loop cannot overflow before
    // the range check.
    if (testo.empty() || testo.size() > 9) return std::nullopt;
    int n = 0;
    for (char c : testo) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < minimo || n > massimo) return std::nullopt;
    return n;
}

std::optional<std::string> nonVuoto(std::string_view testo) {
    const std::string_view t = rifilaJs(testo);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

int valoreBase32(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

// Labels whose item holds a bare Base32 seed; the word must end where the label does or
// before a character that is no letter or digit.
constexpr std::array<std::string_view, 10> kEtichette2fa = {
    "codice 2fa",    "seme 2fa", "2fa seed", "totp seed", "autenticatore",
    "authenticator", "2fa",      "totp",     "otp",       "mfa"};

bool etichetta2fa(std::string_view etichetta) {
    const std::string_view e = rifilaJs(etichetta);
    for (const std::string_view parola : kEtichette2fa) {
        if (!iniziaCon(e, parola)) continue;
        if (e.size() == parola.size()) return true;
        // A match must end on a word boundary. "otpx" fails against "otp" because 'x' is a letter,
        // while "2fa github" passes because a blank follows "2fa". A longer entry that fails does
        // not stop the search.
        const char dopo = minuscola(e[parola.size()]);
        if (!((dopo >= 'a' && dopo <= 'z') || (dopo >= '0' && dopo <= '9'))) return true;
    }
    return false;
}

// 10 bytes is 80 bits. 16 is the number of Base32 characters that carry them, 16 × 5 = 80.
constexpr std::size_t kSemeMinimo = 10;
constexpr std::size_t kBase32Minimo = 16;

}  // namespace

std::optional<BufferSicuro> daBase32(std::string_view testo) {
    std::size_t cifre = 0;
    bool riempimento = false;
    // The first pass only validates and counts, so the buffer is sized before any seed bit is
    // written. After an '=', any later digit fails.
    for (char c : testo) {
        if (spazioAscii(c) || c == '-') continue;
        if (c == '=') {
            riempimento = true;
        } else if (riempimento || valoreBase32(c) < 0) {
            return std::nullopt;
        } else {
            ++cifre;
        }
    }
    // Only whole bytes are kept. 32 digits give 160 bits, which is 20 bytes. 15 digits give 75
    // bits, which is 9 bytes, and the last 3 bits are dropped.
    BufferSicuro seme(cifre * 5 / 8);
    std::uint32_t bit = 0;
    int quanti = 0;
    std::size_t n = 0;
    for (char c : testo) {
        const int v = valoreBase32(c);
        if (v < 0) continue;
        // At most 12 bits are pending here (7 left over plus 5), so the 16-bit mask drops only
        // bits already written. The characters skipped here are the ones the first pass did not
        // count, so n ends at seme.size().
        bit = ((bit << 5) | static_cast<std::uint32_t>(v)) & 0xFFFFu;
        quanti += 5;
        if (quanti >= 8) {
            quanti -= 8;
            seme.data()[n++] = static_cast<std::uint8_t>(bit >> quanti);
        }
    }
    // Clears the leftover seed bits from the stack.
    sodium_memzero(&bit, sizeof bit);
    return seme;
}

std::optional<ParametriTotp> leggiOtpauth(std::string_view indirizzo) {
    constexpr std::string_view kPrefisso = "otpauth://totp/";
    if (!iniziaCon(indirizzo, kPrefisso)) return std::nullopt;
    std::string_view resto = indirizzo.substr(kPrefisso.size());
    const std::size_t domanda = resto.find('?');
    // With no '?', the whole rest is the label and the query stays empty, which later fails for
    // lack of a secret.
    const std::string_view etichetta = resto.substr(0, domanda);
    std::string_view query = domanda == std::string_view::npos ? "" : resto.substr(domanda + 1);

    // Parameters by their lower-case name; a later one replaces an earlier one.
    std::optional<std::string_view> segreto, algoritmo, cifre, periodo, emittente;
    while (!query.empty()) {
        const std::size_t e = query.find('&');
        const std::string_view pezzo = query.substr(0, e);
        query = e == std::string_view::npos ? "" : query.substr(e + 1);
        const std::size_t uguale = pezzo.find('=');
        const std::string_view nome = pezzo.substr(0, uguale);
        const std::string_view valore =
            uguale == std::string_view::npos ? "" : pezzo.substr(uguale + 1);
        // Only names are lower-cased. Values stay as written until each is decoded below, and
        // unknown names are ignored.
        std::string minuscolo(nome);
        for (char& c : minuscolo)
            c = minuscola(c);
        if (minuscolo == "secret") segreto = valore;
        if (minuscolo == "algorithm") algoritmo = valore;
        if (minuscolo == "digits") cifre = valore;
        if (minuscolo == "period") periodo = valore;
        if (minuscolo == "issuer") emittente = valore;
    }
    if (!segreto) return std::nullopt;

    ParametriTotp p;
    {
        // The seed's text is a secret too: decoded in guarded memory.
        BufferSicuro testo(segreto->size());
        // If the escapes do not decode, the raw text goes to daBase32. That text then holds a '%'
        // or a non-ASCII byte, which daBase32 refuses.
        const auto n = decodificaPercento(*segreto, true, testo.data());
        auto seme = daBase32(n ? testo.testo().substr(0, *n) : *segreto);
        // An empty secret decodes to an empty buffer rather than failing, so only this size check
        // refuses it.
        if (!seme || seme->size() < kSemeMinimo) return std::nullopt;
        p.segreto = std::move(*seme);
    }
    if (algoritmo) {
        std::string a = decodificato(*algoritmo, true);
        for (char& c : a)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        // Only the first hyphen is removed: "sha-256" becomes "SHA256", while "SHA--256" stays
        // unknown.
        if (const auto trattino = a.find('-'); trattino != std::string::npos) a.erase(trattino, 1);
        if (a == "SHA1") {
            p.algoritmo = AlgoritmoHmac::sha1;
        } else if (a == "SHA256") {
            p.algoritmo = AlgoritmoHmac::sha256;
        } else if (a == "SHA512") {
            p.algoritmo = AlgoritmoHmac::sha512;
        } else {
            return std::nullopt;
        }
    }
    if (cifre) {
        const auto n = intero(decodificato(*cifre, true), 6, 8);
        if (!n) return std::nullopt;
        p.cifre = *n;
    }
    if (periodo) {
        const auto n = intero(decodificato(*periodo, true), 1, 300);
        if (!n) return std::nullopt;
        p.periodo = *n;
    }
    // '+' stays a plus in the label, so "solo+conto" keeps it. Only the first ':' splits issuer
    // from account.
    const std::string nome = decodificato(etichetta, false);
    const std::size_t due = nome.find(':');
    // The issuer parameter wins over the label's prefix. If it is empty or blank after trimming,
    // the label's prefix is used instead.
    if (emittente) p.emittente = nonVuoto(decodificato(*emittente, true));
    if (!p.emittente && due != std::string::npos) p.emittente = nonVuoto(nome.substr(0, due));
    // The account is trimmed, so "Vecchio:%20bob" gives "bob".
    p.account = nonVuoto(due == std::string::npos ? nome : nome.substr(due + 1));
    return p;
}

std::optional<ParametriTotp> totpDiElemento(std::string_view etichetta, std::string_view valore) {
    // Trimming first lets an address with blanks or a newline around it count under any label.
    const std::string_view v = rifilaJs(valore);
    if (iniziaCon(v, "otpauth://")) return leggiOtpauth(v);
    if (!etichetta2fa(etichetta)) return std::nullopt;
    std::size_t caratteri = 0;
    // '=' is counted as well. "JBSWY3DPEHPK3PX" has 15 characters and is refused before decoding.
    for (char c : v) {
        if (!spazioAscii(c) && c != '-') ++caratteri;
    }
    if (caratteri < kBase32Minimo) return std::nullopt;
    auto seme = daBase32(v);
    if (!seme || seme->size() < kSemeMinimo) return std::nullopt;
    ParametriTotp p;
    p.segreto = std::move(*seme);
    return p;
}

std::optional<ParametriTotp> totpDiElemento(const Elemento& elemento) {
    return totpDiElemento(elemento.etichetta, elemento.valore.testo());
}

CodiceTotp codiceAttuale(const ParametriTotp& p, std::int64_t adessoMs) {
    // The bounds are checked again because the fields can be changed after reading. They keep
    // 10^cifre within uint32.
    if (p.cifre < 6 || p.cifre > 8 || p.periodo < 1 || p.periodo > 300) {
        throw Errore("Parametri 2FA non validi.");
    }
    // Times before the epoch count as 0. The division drops milliseconds, so 1111111110999 ms is
    // second 1111111110.
    const std::int64_t secondi = adessoMs < 0 ? 0 : adessoMs / 1000;
    const auto contatore = static_cast<std::uint64_t>(secondi / p.periodo);
    std::array<std::uint8_t, 8> messaggio{};
    for (std::size_t i = 0; i < 8; ++i)
        messaggio[i] = static_cast<std::uint8_t>(contatore >> (8 * (7 - i)));
    const BufferSicuro h = hmac(p.algoritmo, p.segreto, messaggio);
    // Dynamic truncation of RFC 4226.
    const std::size_t da = h.data()[h.size() - 1] & 0x0F;
    // Masking the top bit leaves a 31-bit number.
    const std::uint32_t numero = (static_cast<std::uint32_t>(h.data()[da] & 0x7F) << 24) |
                                 (static_cast<std::uint32_t>(h.data()[da + 1]) << 16) |
                                 (static_cast<std::uint32_t>(h.data()[da + 2]) << 8) |
                                 static_cast<std::uint32_t>(h.data()[da + 3]);
    std::uint32_t modulo = 1;
    for (int i = 0; i < p.cifre; ++i)
        modulo *= 10;
    std::string codice = std::to_string(numero % modulo);
    // Pads with zeros to cifre digits: 81804 with 6 digits becomes "081804".
    codice.insert(0, static_cast<std::size_t>(p.cifre) - codice.size(), '0');
    // The seconds left run from periodo down to 1. At second 1111111109 with period 30 the
    // remainder is 29, so 1 second is left. At second 1111111110 the remainder is 0, so all 30 are
    // left.
    return {std::move(codice), p.periodo - static_cast<int>(secondi % p.periodo), p.periodo};
}

}  // namespace tovrin
