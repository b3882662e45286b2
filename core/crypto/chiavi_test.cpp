/*
 * Tests derivaChiave against fixed reference outputs. It also checks the order and texts of its
 * rejections, that the cost reaches the hash, and that password bytes are used exactly as given.
 * sottochiave is tested against a fixed keyed-BLAKE2b answer.
 */
#include "core/crypto/chiavi.h"

#include <gtest/gtest.h>

#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"
#include "core/crypto/test_hex.h"

namespace tovrin {
namespace {

using test::ascii;
using test::esa;

// Hex text of a derived key, so EXPECT_EQ and EXPECT_NE can compare the key and print it on
// failure.
std::string esaDi(const BufferSicuro& b) {
    return aEsadecimale(b.vista());
}

TEST(DerivaChiave, KnownAnswersOfTheReferenceArgon2id) {
    // Outputs of the reference Argon2 implementation (argon2id, v=19, one lane).
    EXPECT_EQ(esaDi(derivaChiave("password", ascii("somesaltsomesalt"), {2, 65536 * 1024})),
              "fc33b78139231d34b71626bd6245c1d72efa190ad605c3d8166a72adcedfa2c2");
    EXPECT_EQ(esaDi(derivaChiave("pässwörd", ascii("0123456789abcdef"), kKdfMinimo)),
              "c2c60f3510b239426a25b0e97e65688b9cdfe1c6482c57b4ebb7fa76990323bf");
}

TEST(DerivaChiave, ChecksInOrderWithTheirTexts) {
    struct Caso {
        std::size_t sale;
        ParametriKdf parametri;
        const char* errore;  // nullptr: accepted
    };
    // Each row gives a salt length, a cost and the expected message. Rows with two faults show
    // which check wins: salt before cost, and weak before too large.
    const Caso casi[] = {
        {16, {1, 8192}, nullptr},
        {15, {1, 8192}, "Sale di lunghezza errata."},
        {17, {0, 8192}, "Sale di lunghezza errata."},  // the salt is checked first
        {16, {0, 8192}, "Parametri Argon2id troppo deboli."},
        {16, {1, 8191}, "Parametri Argon2id troppo deboli."},
        {16, {-1, 8192}, "Parametri Argon2id troppo deboli."},
        {16, {0, 4294967297}, "Parametri Argon2id troppo deboli."},  // weak before too large
        {16, {65, 8192}, "Parametri Argon2id spropositati: testata non valida."},
        {16, {1, 4294967297}, "Parametri Argon2id spropositati: testata non valida."},
    };
    for (const auto& c : casi) {
        // A salt of the requested length filled with the value 1; only its length matters to these
        // checks.
        const Byte sale(c.sale, 1);
        if (c.errore == nullptr) {
            EXPECT_EQ(derivaChiave("x", sale, c.parametri).size(), kLunghezzaChiave);
            continue;
        }
        try {
            derivaChiave("x", sale, c.parametri);
            // Reached only when a row that expected a rejection was derived without an exception.
            ADD_FAILURE() << "accepted: " << c.errore;
        } catch (const Errore& e) {
            EXPECT_STREQ(e.what(), c.errore);
            // Errore carries a name besides its message, and each of these rejections reports
            // "Error".
            EXPECT_EQ(e.nome(), "Error");
        }
    }
}

TEST(DerivaChiave, DefaultParametersAndPasswordBytesAsGiven) {
    const Byte sale(16, 9);
    const BufferSicuro a = derivaChiave("correct horse", sale, kKdfPredefinito);
    EXPECT_EQ(a.size(), 32U);
    // The same password and salt with another cost give another key, so the parameters really
    // reach Argon2id.
    EXPECT_NE(esaDi(a), esaDi(derivaChiave("correct horse", sale, kKdfMinimo)));
    // NFC and NFD spellings are different passwords here; callers choose the form.
    EXPECT_NE(esaDi(derivaChiave("caf\xC3\xA9", sale, kKdfMinimo)),
              esaDi(derivaChiave("cafe\xCC\x81", sale, kKdfMinimo)));
    // An empty password still derives a full 32-byte key, through the non-null pointer
    // derivaChiave supplies when the password is empty.
    EXPECT_EQ(derivaChiave("", sale, kKdfMinimo).size(), 32U);
}

TEST(Sottochiave, KeyedBlake2bOfTheLabel) {
    Byte kek(32);
    for (std::size_t i = 0; i < 32; ++i)
        kek[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(esaDi(sottochiave(kek, "tovrin-firma/1")),
              "99ef88a6879946bd36696058f7e9c53d534e085ab7c4255e40830828e0e66477");
    // A 31-byte parent key is rejected before any hashing.
    EXPECT_THROW(sottochiave(Byte(31), "x"), Errore);
}

}  // namespace
}  // namespace tovrin
