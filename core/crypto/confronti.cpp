/*
 * Byte equality and fingerprint normalization. normalizzaImpronta decodes UTF-8 with ICU,
 * upper-cases it, then walks code points, dropping blanks and "-" and mapping look-alike letters
 * to digits.
 */
#include "core/crypto/confronti.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "core/crypto/spazi_js.h"

namespace tovrin {

bool stessiByte(VistaByte a, VistaByte b) noexcept {
    // Length is checked first, so std::equal never reads past the shorter view.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::string normalizzaImpronta(std::string_view testo) {
    icu::UnicodeString maiuscolo = icu::UnicodeString::fromUTF8(
        icu::StringPiece(testo.data(), static_cast<std::int32_t>(testo.size())));
    // Upper-casing first lets the loop test only "O", "I" and "L".
    maiuscolo.toUpper(icu::Locale::getRoot());
    icu::UnicodeString risultato;
    for (std::int32_t i = 0; i < maiuscolo.length();) {
        UChar32 c = maiuscolo.char32At(i);
        // Stepping by U16_LENGTH keeps characters outside the BMP whole.
        i += U16_LENGTH(c);
        if (c == '-' || spazioJs(static_cast<char32_t>(c))) continue;
        if (c == 'O') c = '0';
        if (c == 'I' || c == 'L') c = '1';
        risultato.append(c);
    }
    std::string uscita;
    risultato.toUTF8String(uscita);
    return uscita;
}

}  // namespace tovrin
