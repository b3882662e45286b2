/*
 * Tests the XChaCha20-Poly1305 helpers against a published known answer. It checks round trips
 * with fresh nonces and the in-place and plain-memory variants. It also checks that every failure
 * raises ErroreCifratura with the expected text, whichever of the three openings is used.
 */
#include "core/crypto/cifratura.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "core/crypto/errore.h"
#include "core/crypto/test_hex.h"

namespace tovrin {
namespace {

using test::ascii;
using test::esa;

// Copies the secure bytes into an ordinary vector so they can be compared with EXPECT_EQ.
Byte comeByte(const BufferSicuro& b) {
    return Byte(b.vista().begin(), b.vista().end());
}

// The three ways to open a block fail alike; the message, or "(decifrato)".
enum class Via { sicura, inChiaro, inPosto };

// Runs one opening and returns the ErroreCifratura message, or "(decifrato)" on success; any other
// exception type escapes to the test.
std::string messaggioDi(VistaByte chiave, VistaByte blocco, std::string_view legame,
                        Via via = Via::sicura) {
    try {
        switch (via) {
            case Via::sicura:
                decifra(chiave, blocco, legame);
                break;
            case Via::inChiaro:
                decifraInChiaro(chiave, blocco, legame);
                break;
            case Via::inPosto: {
                // The destination is sized with lunghezzaInChiaro, which itself throws
                // ErroreCifratura on a too-short block, so this route reports the same text as the
                // other two.
                BufferSicuro posto(lunghezzaInChiaro(blocco));
                decifraIn(chiave, blocco, legame, {posto.data(), posto.size()});
                break;
            }
        }
    } catch (const ErroreCifratura& e) {
        return e.what();
    }
    return "(decifrato)";
}

TEST(Decifra, XChaCha20Poly1305KnownAnswer) {
    // draft-irtf-cfrg-xchacha-03, A.3.1; the block is nonce || ciphertext || tag.
    const Byte chiave = esa("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    Byte blocco = esa("404142434445464748494a4b4c4d4e4f5051525354555657");
    const Byte cifrato =
        esa("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a8"
            "2f4eda7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc3"
            "69488f76b2383565d3fff921f9664c97637da9768812f615c68b13b52e"
            "c0875924c1c7987947deafd8780acf49");
    blocco.insert(blocco.end(), cifrato.begin(), cifrato.end());
    const Byte aad = esa("50515253c0c1c2c3c4c5c6c7");
    // The associated data here is binary, so it is carried in a std::string built from its bytes.
    const std::string legame(aad.begin(), aad.end());
    EXPECT_EQ(comeByte(decifra(chiave, blocco, legame)),
              ascii("Ladies and Gentlemen of the class of '99: If I could offer you only one "
                    "tip for the future, sunscreen would be it."));
}

TEST(Cifra, RoundTripAndFreshNonce) {
    const BufferSicuro chiave = BufferSicuro::casuale(32);
    const Byte dati = ascii("segreto");
    const Byte a = cifra(chiave, dati, "tovrin/1|seg|x");
    const Byte b = cifra(chiave, dati, "tovrin/1|seg|x");
    // Sealing adds exactly 40 bytes to the plaintext: the nonce and the tag.
    EXPECT_EQ(a.size(), kBloccoMinimo + dati.size());
    // Two seals of the same data with the same key differ because each draws its own nonce.
    EXPECT_NE(a, b);
    EXPECT_EQ(comeByte(decifra(chiave, a, "tovrin/1|seg|x")), dati);
}

TEST(Decifra, PlainAndInPlaceVariantsOpenTheSameBytes) {
    const BufferSicuro chiave = BufferSicuro::casuale(32);
    const Byte dati = ascii("{\"v\":1,\"ops\":[]}");
    const Byte blocco = cifra(chiave, dati, "tovrin/1|seg|x");
    const ChiaroAzzerato chiaro = decifraInChiaro(chiave, blocco, "tovrin/1|seg|x");
    EXPECT_EQ(Byte(chiaro.vista().begin(), chiaro.vista().end()), dati);
    EXPECT_EQ(chiaro.testo(), "{\"v\":1,\"ops\":[]}");

    // Side by side in one guarded buffer.
    BufferSicuro pagina(2 * dati.size());
    // Decrypts into the second half of a buffer twice the plaintext size, showing that a span into
    // a larger BufferSicuro works as a destination.
    decifraIn(chiave, blocco, "tovrin/1|seg|x", {pagina.data() + dati.size(), dati.size()});
    EXPECT_EQ(Byte(pagina.data() + dati.size(), pagina.data() + pagina.size()), dati);
    // The full buffer is twice the plaintext length, so the destination length check rejects it
    // with Errore.
    EXPECT_THROW(decifraIn(chiave, blocco, "tovrin/1|seg|x", {pagina.data(), pagina.size()}),
                 Errore);
}

TEST(Decifra, FailuresAreCipherErrorsWithTheirTexts) {
    const BufferSicuro chiave = BufferSicuro::casuale(32);
    const Byte vuoto = cifra(chiave, {}, "legame");
    // An empty plaintext gives only the nonce and the tag, 24 + 16 = 40 bytes.
    ASSERT_EQ(vuoto.size(), 40U);
    EXPECT_TRUE(decifra(chiave, vuoto, "legame").empty());

    const std::string predefinito(ErroreCifratura::testoPredefinito);
    Byte alterato = vuoto;
    // Byte 30 falls in the tag, which occupies bytes 24 to 39, so flipping one bit there must fail
    // authentication.
    alterato[30] ^= 1;
    struct Caso {
        const char* nome;
        VistaByte chiave;
        Byte blocco;
        std::string legame;
        std::string messaggio;
    };
    const BufferSicuro altra = BufferSicuro::casuale(32);
    // Only the truncated block has its own text. A wrong legame, another key, an altered tag and a
    // 31-byte key all share ErroreCifratura's default text.
    const Caso casi[] = {
        {"39 bytes", chiave, Byte(vuoto.begin(), vuoto.end() - 1), "legame",
         "Dati cifrati troppo corti."},
        {"binding one character off", chiave, vuoto, "legamf", predefinito},
        {"other key", altra, vuoto, "legame", predefinito},
        {"altered tag", chiave, alterato, "legame", predefinito},
        {"short key", VistaByte(chiave).first(31), vuoto, "legame", predefinito},
    };
    for (const auto& c : casi) {
        // Each case goes through all three openings, which must report the same message.
        for (Via via : {Via::sicura, Via::inChiaro, Via::inPosto}) {
            EXPECT_EQ(messaggioDi(c.chiave, c.blocco, c.legame, via), c.messaggio) << c.nome;
        }
    }
    // Unlike the openings, cifra rejects a wrong-length key with plain Errore.
    EXPECT_THROW(cifra(Byte(16), vuoto, "x"), Errore);
}

}  // namespace
}  // namespace tovrin
