/*
 * Tests signing, sealing and identities: known Ed25519 answers, refusal of wrong lengths and
 * altered data, base64url signed texts, sealed boxes that open only with the right pair, and the
 * determinism of identitaDaKek. comeByte copies a guarded buffer out so results can be compared
 * with plain bytes.
 */
#include "core/crypto/coppie.h"

#include <gtest/gtest.h>

#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"
#include "core/crypto/test_hex.h"

namespace tovrin {
namespace {

using test::ascii;
using test::esa;

Byte comeByte(const BufferSicuro& b) {
    return Byte(b.vista().begin(), b.vista().end());
}

TEST(Firme, Ed25519KnownAnswers) {
    // RFC 8032 section 7.1, tests 1 and 2.
    struct Caso {
        const char* seme;
        const char* pubblica;
        const char* messaggio;
        const char* firma;
    };
    const Caso casi[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
         "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
         "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    };
    for (const auto& c : casi) {
        // Ed25519 signing is deterministic, so the seed fixes both the public key and the
        // signature, and exact hex can be compared.
        const CoppiaChiavi coppia = coppiaFirmaDaSeme(esa(c.seme));
        EXPECT_EQ(aEsadecimale(coppia.pubblica), c.pubblica);
        const Byte firma = firmaDi(coppia.privata, esa(c.messaggio));
        EXPECT_EQ(aEsadecimale(firma), c.firma);
        EXPECT_TRUE(verificaFirmaDi(coppia.pubblica, esa(c.messaggio), firma));
    }
}

TEST(Firme, VerificationNeverRaises) {
    const CoppiaChiavi coppia = coppiaFirmaDaSeme(Byte(32, 4));
    const Byte dati = ascii("[\"tovrin-utente/2\"]");
    const Byte firma = firmaDi(coppia.privata, dati);
    Byte altra = firma;
    // Flipping one bit keeps the right length, so the failure comes from verification itself.
    altra[0] ^= 1;
    // One byte short of the key length is refused by the length check.
    EXPECT_FALSE(verificaFirmaDi(VistaByte(coppia.pubblica).first(31), dati, firma));
    EXPECT_FALSE(verificaFirmaDi(coppia.pubblica, dati, VistaByte(firma).first(63)));
    EXPECT_FALSE(verificaFirmaDi(coppia.pubblica, dati, altra));
    EXPECT_FALSE(verificaFirmaDi(coppia.pubblica, ascii("altro"), firma));
    // Signing with only the first 32 of the 64 private bytes raises Errore instead of being
    // attempted.
    EXPECT_THROW(firmaDi(VistaByte(coppia.privata).first(32), dati), Errore);
}

TEST(Firme, SignedTexts) {
    const CoppiaChiavi coppia = coppiaFirmaDaSeme(Byte(32, 5));
    const std::string pubblica = aBase64Url(coppia.pubblica);
    // The non-ASCII text checks that the signature covers the UTF-8 bytes.
    const std::string testo = "[\"tovrin-revoca/1\",\"Zoë 🔑\"]";
    const std::string firma = firmaTesto(coppia.privata, testo);
    // 64 bytes are 512 bits, 85 full characters plus 2 bits, so 86 characters.
    EXPECT_EQ(firma.size(), 86U);
    EXPECT_TRUE(verificaTesto(pubblica, testo, firma));
    EXPECT_FALSE(verificaTesto(pubblica, testo + " ", firma));
    EXPECT_FALSE(verificaTesto(pubblica, testo, std::nullopt));
    EXPECT_FALSE(verificaTesto(pubblica, testo, "non*base64"));
    EXPECT_FALSE(verificaTesto("non*base64", testo, firma));
    // 85 characters leave a remainder of one, a length no byte string encodes, so decoding fails
    // and the result is false.
    EXPECT_FALSE(verificaTesto(pubblica, testo, firma.substr(0, 85)));
}

TEST(Buste, SealAndOpen) {
    const CoppiaChiavi coppia = coppiaBox();
    const Byte busta = sigilla(coppia.pubblica, ascii("chiave del login"));
    EXPECT_EQ(comeByte(apriBusta(coppia, busta)), ascii("chiave del login"));
    // An empty message still seals to 48 bytes and opens to an empty buffer.
    EXPECT_TRUE(apriBusta(coppia, sigilla(coppia.pubblica, {})).empty());

    // Returns the error text, so each kind of failure can be checked for the same message.
    const auto messaggio = [&](const CoppiaChiavi& c, VistaByte b) -> std::string {
        try {
            apriBusta(c, b);
        } catch (const ErroreCifratura& e) {
            return e.what();
        }
        return "(aperta)";
    };
    Byte alterata = busta;
    alterata.back() ^= 1;
    // A fresh pair stands for the wrong recipient.
    EXPECT_EQ(messaggio(coppiaBox(), busta), "Busta sigillata non valida.");
    EXPECT_EQ(messaggio(coppia, alterata), "Busta sigillata non valida.");
    // 47 bytes, one short of the seal overhead, is refused before opening.
    EXPECT_EQ(messaggio(coppia, VistaByte(busta).first(47)), "Busta sigillata non valida.");
    // A 31-byte public key fails the length check.
    EXPECT_THROW(sigilla(Byte(31), ascii("x")), Errore);
}

TEST(Identita, SamePasswordKeySameIdentity) {
    const BufferSicuro kek = BufferSicuro::casuale(32);
    const Identita a = identitaDaKek(kek);
    // copia() gives a separate buffer with the same bytes, so equal results come from the
    // derivation, not from shared memory.
    const Identita b = identitaDaKek(kek.copia());
    EXPECT_EQ(a.firma.pubblica, b.firma.pubblica);
    EXPECT_EQ(a.box.pubblica, b.box.pubblica);
    EXPECT_EQ(a.firma.privata.size(), 64U);
    EXPECT_EQ(a.box.privata.size(), 32U);
    // A different random key gives a different signing key.
    EXPECT_NE(a.firma.pubblica, identitaDaKek(BufferSicuro::casuale(32)).firma.pubblica);
    // The two halves are usable together: sign with one, seal to the other.
    const Byte firma = firmaDi(a.firma.privata, ascii("x"));
    EXPECT_TRUE(verificaFirmaDi(b.firma.pubblica, ascii("x"), firma));
    EXPECT_EQ(comeByte(apriBusta(a.box, sigilla(b.box.pubblica, ascii("y")))), ascii("y"));
    // A 16-byte kek must raise an Errore somewhere along the derivation.
    EXPECT_THROW(identitaDaKek(Byte(16)), Errore);
}

}  // namespace
}  // namespace tovrin
