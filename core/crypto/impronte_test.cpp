/*
 * Pins blake2b and the fingerprint helpers to fixed digests, checks that the grouped and user-id
 * shapes hold over many inputs, and checks the error paths for bad lengths and undecodable keys.
 */
#include "core/crypto/impronte.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"
#include "core/crypto/test_hex.h"

namespace tovrin {
namespace {

using test::ascii;
using test::esa;

TEST(Blake2b, KnownAnswers) {
    // RFC 7693 appendix A: BLAKE2b-512("abc").
    EXPECT_EQ(aEsadecimale(blake2b(ascii("abc"), 64)),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792d"
              "c252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    // BLAKE2 reference keyed KAT: empty input, key 00..3f.
    Byte chiave(64);
    // The key is the bytes 0, 1, …, 63.
    for (std::size_t i = 0; i < 64; ++i)
        chiave[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(aEsadecimale(blake2b({}, 64, chiave)),
              "10ebb67700b1868efb4417987acf4690ae9d972fb7a590c2f02871799aaa4786b5e996e8f0f4eb98"
              "1fc214b005f42d2ff4233499391653df7aefcbc13fc51568");
    // 65 is one past libsodium's 64-byte maximum output.
    EXPECT_THROW(blake2b({}, 65), Errore);
    // An 8-byte key is below libsodium's minimum key length.
    EXPECT_THROW(blake2b({}, 16, Byte(8)), Errore);
}

TEST(Impronte, FixedValues) {
    EXPECT_EQ(improntaDi(ascii("abc")), "cf4ab791c62b8d2b2109c90275287816");
    // Empty input still gives the full 32 hex digits.
    EXPECT_EQ(improntaDi({}), "cae66941d9efbd404e4d88758ea67670");
    // The identifier is hashed as text behind the prefix and is never decoded from base64url.
    EXPECT_EQ(improntaBunch("AAECAwQFBgcICQoLDA0ODw"), "30DQ-P6Z7-BK17-KRRY");

    // RFC 8032 test 1 public key.
    const std::string pubblica = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
    // The same key in both forms: grouped base32 here, and 20 hex digits of the same digest on the
    // next line.
    EXPECT_EQ(improntaChiave(pubblica), "TW88-PGHF-4Q65-XPW6");
    EXPECT_EQ(idUtenteDi(pubblica), "ud7108b422f25cc5edb86");

    Byte chiave(32);
    for (std::size_t i = 0; i < 32; ++i)
        chiave[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(improntaCorta(chiave), "f39a2cad5841");
}

TEST(Impronte, ShapesHoldForAnyInput) {
    // The regex allows the digits and the capital letters without I, L, O and U.
    const std::regex gruppi("^[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){3}$");
    const std::regex utente("^u[0-9a-f]{20}$");
    for (int i = 0; i < 50; ++i) {
        // Sixteen equal bytes encode to a 22-character base64url identifier.
        const std::string id = aBase64Url(Byte(16, static_cast<std::uint8_t>(i)));
        // i * 3 reaches at most 147, so the cast to a byte never wraps.
        const std::string chiave = aBase64Url(Byte(32, static_cast<std::uint8_t>(i * 3)));
        EXPECT_TRUE(std::regex_match(improntaBunch(id), gruppi));
        EXPECT_TRUE(std::regex_match(improntaChiave(chiave), gruppi));
        EXPECT_TRUE(std::regex_match(idUtenteDi(chiave), utente));
    }
    // Text that does not decode as base64url surfaces as an Errore from idUtenteDi.
    EXPECT_THROW(idUtenteDi("non base64!"), Errore);
}

}  // namespace
}  // namespace tovrin
