/*
 * Tests BufferSicuro's ownership rules. Compile-time checks confirm it cannot be copied and that
 * its move does not throw. Runtime checks cover zero filling, moves, explicit copies, release, and
 * many small buffers held at once.
 */
#include "core/crypto/buffer_sicuro.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace tovrin {
namespace {

static_assert(!std::is_copy_constructible_v<BufferSicuro>);
static_assert(!std::is_copy_assignable_v<BufferSicuro>);
static_assert(std::is_nothrow_move_constructible_v<BufferSicuro>);

TEST(BufferSicuro, OwnsMovesAndWipes) {
    BufferSicuro a = BufferSicuro::daTesto("parola d'ordine");
    EXPECT_EQ(a.testo(), "parola d'ordine");
    EXPECT_EQ(BufferSicuro(4).vista()[3], 0);

    BufferSicuro b = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty by design
    EXPECT_EQ(b.testo(), "parola d'ordine");

    BufferSicuro c = b.copia();
    EXPECT_NE(c.data(), b.data());
    EXPECT_EQ(c.testo(), b.testo());

    // Move-assigning over c releases its old copy first, through azzera in operator=.
    c = BufferSicuro::casuale(32);
    EXPECT_EQ(c.size(), 32U);
    c.azzera();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.data(), nullptr);
    EXPECT_TRUE(BufferSicuro::da({}).empty());
}

TEST(BufferSicuro, ManySmallSecretsAtOnce) {
    // One guarded mapping each would run out of the process's mappings long before this.
    std::vector<BufferSicuro> tanti;
    for (int i = 0; i < 100'000; ++i)
        tanti.push_back(BufferSicuro::daTesto("valore " + std::to_string(i)));
    EXPECT_EQ(tanti[99'999].testo(), "valore 99999");
    // Erasing the first half destroys those buffers and moves the rest down, so the front now
    // holds entry 50000 and its text must survive the move.
    tanti.erase(tanti.begin(), tanti.begin() + 50'000);
    for (int i = 0; i < 50'000; ++i)
        tanti.push_back(BufferSicuro(200));
    EXPECT_EQ(tanti.front().testo(), "valore 50000");
    EXPECT_EQ(tanti.back().vista()[199], 0);
}

}  // namespace
}  // namespace tovrin
