/*
 * Tests code points against the JavaScript white-space set and trims UTF-8 text by it, stepping
 * through the text with ICU's U8_NEXT and U8_PREV.
 */
#include "core/crypto/spazi_js.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace tovrin {

bool spazioJs(char32_t c) noexcept {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            // The U+2000 to U+200A range holds the typographic spaces.
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view rifilaJs(std::string_view testo) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(testo.data());
    auto inizio = static_cast<std::int32_t>(0);
    auto fine = static_cast<std::int32_t>(testo.size());
    // Skips leading spaces one code point at a time. A malformed sequence gives c < 0 and stops
    // the scan like any other non-space.
    while (inizio < fine) {
        std::int32_t i = inizio;
        UChar32 c = 0;
        U8_NEXT(s, i, fine, c);
        if (c < 0 || !spazioJs(static_cast<char32_t>(c))) break;
        inizio = i;
    }
    while (fine > inizio) {
        std::int32_t i = fine;
        UChar32 c = 0;
        // U8_PREV never steps back past inizio, so the trailing scan cannot cross the leading one.
        U8_PREV(s, inizio, i, c);
        if (c < 0 || !spazioJs(static_cast<char32_t>(c))) break;
        fine = i;
    }
    // The result is a view into testo, so testo must outlive it.
    return testo.substr(static_cast<std::size_t>(inizio), static_cast<std::size_t>(fine - inizio));
}

}  // namespace tovrin
