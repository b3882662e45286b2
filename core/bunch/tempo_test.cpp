/*
 * Checks istanteIso on the epoch, a known instant and a leap day, that text order follows time
 * order, and inBase36 padding to a fixed width.
 */
#include "core/bunch/tempo.h"

#include <gtest/gtest.h>

#include "core/bunch/base36.h"

namespace tovrin {
namespace {

TEST(Tempo, IsoInstants) {
    EXPECT_EQ(istanteIso(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(istanteIso(1764411330123), "2025-11-29T10:15:30.123Z");
    EXPECT_EQ(istanteIso(951782400999), "2000-02-29T00:00:00.999Z");
    // Text order is time order.
    EXPECT_LT(istanteIso(1764411330123), istanteIso(1764411330124));
}

TEST(Tempo, Base36) {
    EXPECT_EQ(inBase36(0, 9), "000000000");
    EXPECT_EQ(inBase36(35, 1), "z");
    EXPECT_EQ(inBase36(36, 4), "0010");
    // The same instant as in the ISO test, at nine digits.
    EXPECT_EQ(inBase36(1764411330123, 9), "0mik4y7gr");
    EXPECT_EQ(inBase36(101559956668415ULL, 9), "zzzzzzzzz");
}

}  // namespace
}  // namespace tovrin
