/*
 * Text helpers built on ICU: each converts UTF-8 to a UnicodeString, works on it and converts
 * back. They cover NFC and NFD normalisation, lowercasing with root rules and collapsing runs of
 * whitespace. They also fold text for accent- and case-blind matching, count code points and
 * compare in Italian collation. controlla turns any ICU error status into an Errore exception.
 */
#include "core/logins/testi.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

#include "core/crypto/errore.h"
#include "core/crypto/spazi_js.h"

namespace tovrin {

namespace {

void controlla(UErrorCode stato) {
    // U_FAILURE ignores warning codes, so only real errors throw.
    if (U_FAILURE(stato)) throw Errore(u_errorName(stato));
}

icu::UnicodeString u(std::string_view testo) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(testo.data(), static_cast<std::int32_t>(testo.size())));
}

std::string utf8(const icu::UnicodeString& testo) {
    std::string s;
    testo.toUTF8String(s);
    return s;
}

std::string normalizza(const icu::Normalizer2* forma, std::string_view testo) {
    UErrorCode stato = U_ZERO_ERROR;
    const icu::UnicodeString n = forma->normalize(u(testo), stato);
    controlla(stato);
    return utf8(n);
}

}  // namespace

std::string nfc(std::string_view testo) {
    UErrorCode stato = U_ZERO_ERROR;
    const auto* forma = icu::Normalizer2::getNFCInstance(stato);
    controlla(stato);
    return normalizza(forma, testo);
}

std::string nfd(std::string_view testo) {
    UErrorCode stato = U_ZERO_ERROR;
    const auto* forma = icu::Normalizer2::getNFDInstance(stato);
    controlla(stato);
    return normalizza(forma, testo);
}

std::string minuscoloJs(std::string_view testo) {
    icu::UnicodeString s = u(testo);
    // The root locale applies no language-specific casing rules.
    s.toLower(icu::Locale::getRoot());
    return utf8(s);
}

std::string compattaSpazi(std::string_view testo, std::string_view sostituto) {
    std::string out;
    out.reserve(testo.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(testo.data());
    const auto n = static_cast<std::int32_t>(testo.size());
    bool inSpazio = false;
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t inizio = i;
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        // Each run of whitespace becomes one sostituto, even at the ends: "a \t b" with "_" gives
        // "a_b". Ill-formed bytes, which decode as negative, are copied unchanged.
        if (c >= 0 && spazioJs(static_cast<char32_t>(c))) {
            if (!inSpazio) out += sostituto;
            inSpazio = true;
        } else {
            out.append(testo.substr(static_cast<std::size_t>(inizio),
                                    static_cast<std::size_t>(i - inizio)));
            inSpazio = false;
        }
    }
    return out;
}

std::string piega(std::string_view testo) {
    const icu::UnicodeString scomposto = u(nfd(testo));
    icu::UnicodeString senzaSegni;
    // Works on UTF-16 units. The marks removed, U+0300 to U+036F, each fit in one unit, so "CITTÀ"
    // decomposes and folds to "citta"; marks outside that range stay.
    for (std::int32_t i = 0; i < scomposto.length(); ++i) {
        const char16_t c = scomposto.charAt(i);
        if (c < 0x300 || c > 0x36F) senzaSegni.append(c);
    }
    senzaSegni.toLower(icu::Locale::getRoot());
    return utf8(senzaSegni);
}

std::size_t puntiCodice(std::string_view testo) {
    return static_cast<std::size_t>(u(testo).countChar32());
}

int confrontaItaliano(std::string_view a, std::string_view b) {
    // Built once per thread on first call; if creation fails, that call throws.
    thread_local const std::unique_ptr<icu::Collator> collatore = [] {
        UErrorCode stato = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("it"), stato));
        controlla(stato);
        return c;
    }();
    UErrorCode stato = U_ZERO_ERROR;
    // The collator's result is negative, zero or positive as a sorts before, with or after b.
    const auto r = collatore->compareUTF8(
        icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), stato);
    controlla(stato);
    return r;
}

}  // namespace tovrin
