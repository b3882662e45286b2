/*
 * Implements the rules declared in normalizza.h with ICU for decoding UTF-8 and classing code
 * points, and the NFC, trim, lower-case and white-space helpers matching the page's JavaScript.
 * codiceValido and dividiParole walk the text one code point at a time; codiceDaTesto works byte
 * by byte on the folded text, so any byte outside a-z and 0-9 joins a separator run.
 */
#include "core/logins/normalizza.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "core/crypto/spazi_js.h"
#include "core/logins/testi.h"

namespace tovrin {

namespace {

// Upper-case, title-case and modifier letters fail, and so does any mark, such as a combining
// accent.
bool inizioCodice(UChar32 c) {
    const auto tipo = u_charType(c);
    return tipo == U_LOWERCASE_LETTER || tipo == U_OTHER_LETTER || tipo == U_DECIMAL_DIGIT_NUMBER ||
           tipo == U_LETTER_NUMBER || tipo == U_OTHER_NUMBER;
}

bool seguitoCodice(UChar32 c) {
    return inizioCodice(c) || c == '.' || c == '_' || c == '@' || c == '+' || c == '-';
}

bool asciiAlfanumerico(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Leading hyphens go only when `inizio` is set; trailing ones always go.
std::string_view senzaTrattini(std::string_view s, bool inizio) {
    if (inizio) {
        while (!s.empty() && s.front() == '-')
            s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == '-')
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::string normalizzaEtichetta(std::string_view testo) {
    return minuscoloJs(compattaSpazi(rifilaJs(nfc(testo)), " "));
}

std::string normalizzaCodice(std::string_view testo) {
    return compattaSpazi(minuscoloJs(rifilaJs(nfc(testo))), "-");
}

bool codiceValido(std::string_view codice) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(codice.data());
    const auto n = static_cast<std::int32_t>(codice.size());
    std::int32_t punti = 0;
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        // U8_NEXT gives a negative code point for an ill-formed sequence, so a lone 0xFF byte
        // makes the code invalid.
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
        if (!(punti == 0 ? inizioCodice(c) : seguitoCodice(c))) return false;
        // The limit counts code points: 80 "é" pass although they take 160 bytes.
        if (++punti > 80) return false;
    }
    // An empty code has no first character and is invalid.
    return punti > 0;
}

std::string codiceDaTesto(std::string_view testo) {
    // Characters the folding leaves outside ASCII become separators: "Straße 12" gives
    // "stra-e-12".
    const std::string piegato = piega(testo);
    // Every run of characters other than a-z and 0-9 (multi-byte ones included) is one "-".
    std::string trattini;
    bool inSeparatore = false;
    for (char c : piegato) {
        if (asciiAlfanumerico(c)) {
            trattini += c;
            inSeparatore = false;
        } else if (!inSeparatore) {
            trattini += '-';
            inSeparatore = true;
        }
    }
    std::string_view codice = senzaTrattini(trattini, true);
    // The cut at 60 bytes can end on a "-", which is then removed: 59 "a" and " bcd" give 59 "a".
    codice = senzaTrattini(codice.substr(0, 60), false);
    return codice.empty() ? "login" : std::string(codice);
}

std::string prossimoCodice(const std::vector<std::string>& codici) {
    std::uint64_t massimo = 0;
    for (const auto& c : codici) {
        // At most 15 digits keeps stoull and the later +1 in range; leading zeros are allowed, so
        // "007" counts as 7.
        if (c.empty() || c.size() > 15) continue;
        if (!std::all_of(c.begin(), c.end(), [](char x) { return x >= '0' && x <= '9'; })) continue;
        massimo = std::max<std::uint64_t>(massimo, std::stoull(c));
    }
    // No numeric code leaves `massimo` at 0, so the result is "1".
    return std::to_string(massimo + 1);
}

std::vector<std::string> dividiParole(std::string_view testo) {
    const std::string basso = minuscoloJs(testo);
    std::vector<std::string> parole;
    std::string parola;
    // Closes the current word: trimmed, then kept only if non-empty and not yet seen, so the first
    // position of a repeated word wins.
    auto chiudi = [&] {
        const std::string p(rifilaJs(parola));
        if (!p.empty() && std::find(parole.begin(), parole.end(), p) == parole.end()) {
            parole.push_back(p);
        }
        parola.clear();
    };
    const auto* s = reinterpret_cast<const std::uint8_t*>(basso.data());
    const auto n = static_cast<std::int32_t>(basso.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t inizio = i;
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        // Ill-formed bytes (negative `c`) are not separators and stay in the word.
        if (c == ',' || c == ';' || (c >= 0 && spazioJs(static_cast<char32_t>(c)))) {
            chiudi();
        } else {
            // Appends the code point's original bytes from the lower-cased text, not a
            // re-encoding.
            parola.append(basso, static_cast<std::size_t>(inizio),
                          static_cast<std::size_t>(i - inizio));
        }
    }
    chiudi();
    return parole;
}

std::string paroleUnite(std::string_view testo) {
    std::string unite;
    for (const auto& p : dividiParole(testo)) {
        if (!unite.empty()) unite += ' ';
        unite += p;
    }
    return unite;
}

}  // namespace tovrin
