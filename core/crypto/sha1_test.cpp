/*
 * Checks sha1 against known digests, including the empty message and a 1000-byte input spanning
 * many blocks, and checks that each result is 20 bytes.
 */
#include "core/crypto/sha1.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto/codifiche.h"
#include "core/crypto/test_hex.h"

namespace tovrin {
namespace {

using test::ascii;

// FIPS 180 examples, the empty message, and a text past one 64-byte block.
TEST(Sha1, KnownAnswers) {
    struct Caso {
        std::string messaggio;
        const char* atteso;
    };
    const Caso casi[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000, 'a'), "291e9a6c66994949b57ba5e650361e98fc36b1ba"},
        {"password", "5bc321d213e91c51bdc9f308e3206873acf1293f"},
    };
    for (const auto& c : casi) {
        const BufferSicuro h = sha1(ascii(c.messaggio));
        // ASSERT stops the case early, so a wrong-sized digest is never converted to hex.
        ASSERT_EQ(h.size(), 20u);
        // Failures are reported by message length, since the 1000-byte message would be
        // unreadable.
        EXPECT_EQ(aEsadecimale(h.vista()), c.atteso) << c.messaggio.size();
    }
}

}  // namespace
}  // namespace tovrin
