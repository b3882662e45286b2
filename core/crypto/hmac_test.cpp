/*
 * Checks hmac against published known answers for SHA-1, SHA-256 and SHA-512, covering a short
 * key, a key longer than the hash block, and an empty key with an empty message.
 */
#include "core/crypto/hmac.h"

#include <gtest/gtest.h>

#include "core/crypto/codifiche.h"
#include "core/crypto/test_hex.h"

namespace tovrin {
namespace {

using test::ascii;

// RFC 2202 and RFC 4231: a short key, and a key longer than the hash's block, which is hashed
// first.
TEST(Hmac, KnownAnswers) {
    const Byte corta(20, 0x0b);
    // 131 bytes is longer than both the 64-byte SHA-256 block and the 128-byte SHA-512 block, so
    // the key-hashing step runs.
    const Byte lunga(131, 0xaa);
    // SHA-1's block is 64 bytes, so 80 bytes is enough to force the same key-hashing path.
    const Byte lungaSha1(80, 0xaa);
    // An empty key and an empty message together check that empty views reach hmac without
    // failing.
    const Byte vuota;
    const Byte ciao = ascii("Hi There");
    const Byte blocco = ascii("Test Using Larger Than Block-Size Key - Hash Key First");
    struct Caso {
        AlgoritmoHmac algoritmo;
        // References to the locals above, which outlive the array that holds them.
        const Byte& chiave;
        const Byte& messaggio;
        const char* atteso;
    };
    const Caso casi[] = {
        {AlgoritmoHmac::sha1, corta, ciao, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {AlgoritmoHmac::sha1, lungaSha1, blocco, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {AlgoritmoHmac::sha256, corta, ciao,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {AlgoritmoHmac::sha256, lunga, blocco,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {AlgoritmoHmac::sha512, corta, ciao,
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274e"
         "aea3f4e4be9d914eeb61f1702e696c203a126854"},
        {AlgoritmoHmac::sha512, lunga, blocco,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd221"
         "5d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {AlgoritmoHmac::sha1, vuota, vuota, "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    for (const auto& c : casi) {
        // A failing case is reported by its expected hex.
        EXPECT_EQ(aEsadecimale(hmac(c.algoritmo, c.chiave, c.messaggio).vista()), c.atteso)
            << c.atteso;
    }
}

}  // namespace
}  // namespace tovrin
