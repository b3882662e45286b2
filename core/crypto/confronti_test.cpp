/*
 * Tests byte equality, empty views included, and fingerprint normalization of text as a person
 * might type it.
 */
#include "core/crypto/confronti.h"

#include <gtest/gtest.h>

#include "core/crypto/test_hex.h"

namespace tovrin {
namespace {

TEST(Confronti, SameBytes) {
    EXPECT_TRUE(stessiByte(test::ascii("abc"), test::ascii("abc")));
    EXPECT_FALSE(stessiByte(test::ascii("abc"), test::ascii("abd")));
    EXPECT_FALSE(stessiByte(test::ascii("abc"), test::ascii("ab")));
    EXPECT_TRUE(stessiByte({}, {}));
}

TEST(Confronti, FingerprintsAsPeopleTypeThem) {
    struct Caso {
        const char* digitato;
        const char* normale;
    };
    const Caso casi[] = {
        {"TW88-PGHF-4Q65-XPW6", "TW88PGHF4Q65XPW6"},
        {"tw88 pghf\t4q65\u00A0xpw6", "TW88PGHF4Q65XPW6"},  // lower case, any blank
        {"o0-Il-1L", "001111"},                             // letters read as digits
        {"\u2003ab-cd\uFEFF", "ABCD"},
        {"", ""},
    };
    for (const auto& c : casi)
        EXPECT_EQ(normalizzaImpronta(c.digitato), c.normale) << c.digitato;
}

}  // namespace
}  // namespace tovrin
