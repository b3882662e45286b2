/*
 * Tests for the encodings: base64url lengths, alphabet and round trips, strict decoding that
 * refuses bad characters, excess padding and non-zero trailing bits, Crockford base32 packing,
 * lower-case hex, and strict UTF-8. Each base64url case runs through both the plain and the
 * guarded (BufferSicuro) encoder or decoder, so the two paths are held to the same results.
 */
#include "core/crypto/codifiche.h"

#include <gtest/gtest.h>

#include "core/crypto/errore.h"
#include "core/crypto/test_hex.h"

namespace tovrin {
namespace {

using test::ascii;
using test::esa;

TEST(Base64Url, LengthsAndAlphabet) {
    struct Caso {
        std::size_t byte;
        std::size_t caratteri;
    };
    // Unpadded length is ceil(8n/6): 16 bytes are 128 bits, 21 full characters plus 2 bits, so 22;
    // 32 bytes give 43, 64 give 86, and no bytes give an empty string.
    for (auto [byte, caratteri] : {Caso{16, 22}, Caso{32, 43}, Caso{64, 86}, Caso{0, 0}}) {
        Byte dati(byte);
        // Bytes chosen to hit the characters that differ from plain base64.
        for (std::size_t i = 0; i < byte; ++i)
            dati[i] = static_cast<std::uint8_t>(0xFB + i * 7);
        const std::string testo = aBase64Url(dati);
        EXPECT_EQ(testo.size(), caratteri);
        // Neither the padding sign nor plain base64's two extra characters may appear.
        EXPECT_EQ(testo.find_first_of("=+/"), std::string::npos) << testo;
        EXPECT_EQ(daBase64Url(testo), dati);
        EXPECT_EQ(aBase64UrlSicuro(dati).testo(), testo) << "the guarded form writes the same";
    }
}

TEST(Base64Url, EveryByteInEveryPositionOfAGroup) {
    // The 64 accepted characters in value order; any of the 256 char values not found here must be
    // refused.
    const std::string alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int c = 0; c < 256; ++c) {
        const auto valore = alfabeto.find(static_cast<char>(c));
        for (std::size_t posizione = 0; posizione < 4; ++posizione) {
            // Only the second group of four is changed, so the first group stays a fixed valid
            // prefix.
            std::string testo = "QUJDQUJD";
            testo[4 + posizione] = static_cast<char>(c);
            // Both decoders: the one for plain bytes and the one for keys.
            if (valore == std::string::npos) {
                EXPECT_THROW(daBase64Url(testo), Errore) << c << " at " << posizione;
                EXPECT_THROW(daBase64UrlSicuro(testo), Errore) << c << " at " << posizione;
                continue;
            }
            // A full group of four carries 24 bits with none left over, so every alphabet
            // character is accepted in every position and re-encoding gives the same text back.
            const Byte letti = daBase64Url(testo);
            ASSERT_EQ(letti.size(), 6U);
            EXPECT_EQ(aBase64Url(letti), testo);
            EXPECT_EQ(aBase64Url(daBase64UrlSicuro(testo)), testo);
        }
    }
}

TEST(Base64Url, FixedVectors) {
    // This input needs the two URL-alphabet characters where plain base64 would write "+" and "/".
    EXPECT_EQ(aBase64Url(esa("fbff")), "-_8");
    EXPECT_EQ(aBase64Url(ascii("tovrin")), "dG92cmlu");
    EXPECT_EQ(aBase64Url(esa("000102030405060708090a0b0c0d0e0f")), "AAECAwQFBgcICQoLDA0ODw");
}

TEST(Base64Url, DecodingAcceptsPaddingAndRefusesEverythingElse) {
    struct Caso {
        const char* testo;
        const char* esadecimale;  // nullptr: refused
    };
    // Two characters carry 12 bits, one byte plus 4 spare bits; three carry 18, two bytes plus 2
    // spare. Spare bits must be zero, so "QR" and "QUJ" are refused, and one character, 6 bits,
    // can form no byte.
    const Caso casi[] = {
        {"QQ", "41"},       {"QQ==", "41"},     {"QQ=", "41"},  // padding restored as needed
        {"QUI", "4142"},    {"QUI=", "4142"},   {"", ""},
        {"-_8", "fbff"},    {"QUI==", nullptr},  // more padding than needed
        {"QUJD=", nullptr}, {"Q", nullptr},      // impossible length
        {"+/8", nullptr},                        // plain base64's alphabet
        {"QQ =", nullptr},  {" QQ", nullptr},   {"Q=Q=", nullptr},
        {"QR", nullptr},  // non-zero trailing bits
        {"QUJ", nullptr},
    };
    for (const auto& c : casi) {
        // nullptr marks a refusal, which both decoders must signal with an Errore.
        if (c.esadecimale == nullptr) {
            EXPECT_THROW(daBase64Url(c.testo), Errore) << c.testo;
            EXPECT_THROW(daBase64UrlSicuro(c.testo), Errore) << c.testo;
        } else {
            EXPECT_EQ(daBase64Url(c.testo), esa(c.esadecimale)) << c.testo;
            const BufferSicuro sicuro = daBase64UrlSicuro(c.testo);
            // The guarded result is copied out to a Byte only to compare it.
            EXPECT_EQ(Byte(sicuro.vista().begin(), sicuro.vista().end()), esa(c.esadecimale))
                << c.testo;
        }
    }
}

TEST(Base64Url, Validity) {
    const std::string sedici = aBase64Url(Byte(16, 7));
    EXPECT_TRUE(b64Valido(sedici));
    EXPECT_TRUE(b64Valido(sedici, 16));
    // The length is checked on decoded bytes: these 22 characters decode to 16, not 15.
    EXPECT_FALSE(b64Valido(sedici, 15));
    EXPECT_FALSE(b64Valido(""));
    EXPECT_FALSE(b64Valido(sedici + "="));  // padding is not part of the stored form
    EXPECT_FALSE(b64Valido("ab+c"));
    EXPECT_FALSE(b64Valido("Q", 1));  // right characters, impossible length
}

TEST(Base32, CrockfordPackingWithZeroPadBits) {
    EXPECT_EQ(inBase32(Byte{}), "");
    // 0xFF: 11111 then 111 padded with two zero bits = 11100.
    EXPECT_EQ(inBase32(Byte{0xFF}), "ZW");
    // 0x07 packs as 00000 then 111 padded to 11100, so the second character matches the one for
    // 0xFF.
    EXPECT_EQ(inBase32(Byte{0x07}), "0W");
    // Five bytes are 40 bits, exactly eight characters, so no padding bits are added.
    EXPECT_EQ(inBase32(esa("0000000000")), "00000000");
    EXPECT_EQ(inBase32(esa("ffffffffff")), "ZZZZZZZZ");
    // The alphabet skips I, L, O and U.
    EXPECT_EQ(inBase32(esa("0842a3a7a4")), "111A79X4");
    const std::string venti = inBase32(Byte(20, 0xA5));
    // 20 bytes are 160 bits, exactly 32 characters.
    EXPECT_EQ(venti.size(), 32U);
    EXPECT_EQ(venti.find_first_of("ILOU"), std::string::npos);
}

TEST(Esadecimale, LowerCaseTwoDigitsPerByte) {
    EXPECT_EQ(aEsadecimale(esa("00ff10ab")), "00ff10ab");
    EXPECT_EQ(aEsadecimale(Byte{}), "");
}

TEST(Utf8, StrictDecoding) {
    EXPECT_EQ(byteInTesto(ascii("caffè \xF0\x9F\x94\x91")), "caffè \xF0\x9F\x94\x91");
    // Each string is malformed UTF-8 of a different kind; the decoder must throw and the validity
    // check must return false on every one.
    for (const char* male : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF"}) {
        EXPECT_THROW(byteInTesto(ascii(male)), Errore);
        EXPECT_FALSE(utf8Valido(male));
    }
    EXPECT_EQ(testoInByte("è"), esa("c3a8"));
}

}  // namespace
}  // namespace tovrin
