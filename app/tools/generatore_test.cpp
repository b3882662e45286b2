/*
 * Tests the password generator and the proposal, both with scripted numbers and with the system
 * source. Copione hands out a fixed queue of numbers and counts how many were asked for, so a test
 * can check both the result and how many draws rejection took. Statistical runs over many real
 * draws check that every class appears, that characters stay within the alphabet, and that
 * characters come about equally often.
 */
#include "app/tools/generatore.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

namespace tovrin {
namespace {

// Numbers given in order; the test fails if more are asked for.
struct Copione {
    std::deque<std::uint32_t> numeri;
    std::size_t chiesti = 0;

    // The lambda captures this, so the Copione must outlive every call to the returned source.
    // Once the script runs out, it records a failure and returns 0.
    SorgenteCasuale sorgente() {
        return [this] {
            ++chiesti;
            if (numeri.empty()) {
                ADD_FAILURE() << "more numbers asked for than scripted";
                return std::uint32_t{0};
            }
            const std::uint32_t x = numeri.front();
            numeri.pop_front();
            return x;
        };
    }
};

TEST(Generatore, RejectionThreshold) {
    struct Caso {
        std::uint32_t n;
        std::vector<std::uint32_t> numeri;
        std::uint32_t indice;
    };
    // Each case gives n, the numbers scripted in order and the expected index. All the numbers
    // must be used, which shows exactly which values were drawn again.
    const Caso casi[] = {
        // floor(2^32 / 3) × 3 = 4294967295: only the very last number is drawn again.
        {3, {4294967295u, 7}, 1},
        {3, {4294967294u}, 4294967294u % 3},
        // floor(2^32 / 56) × 56 = 4294967264.
        {56, {4294967264u, 4294967295u, 4294967263u}, 55},
        {56, {56 * 5 + 3}, 3},
        // A power of two divides 2^32: nothing is drawn again.
        {64, {4294967295u}, 63},
        {1, {4294967295u}, 0},
    };
    for (const auto& c : casi) {
        Copione copione{{c.numeri.begin(), c.numeri.end()}};
        EXPECT_EQ(indiceUniforme(c.n, copione.sorgente()), c.indice) << c.n;
        EXPECT_EQ(copione.chiesti, c.numeri.size()) << c.n;
    }
}

TEST(Generatore, Alphabets) {
    struct Caso {
        const char* nome;
        OpzioniGeneratore opzioni;
        std::string alfabeto;
    };
    // Passing ambigui as true keeps the ambiguous characters; it is the inverse of senzaAmbigui.
    const auto con = [](bool mi, bool ma, bool ci, bool si, bool ambigui) {
        OpzioniGeneratore o;
        o.minuscole = mi;
        o.maiuscole = ma;
        o.cifre = ci;
        o.simboli = si;
        o.senzaAmbigui = !ambigui;
        return o;
    };
    // The last case keeps ambiguous characters, yet it still gets the filtered fallback, because
    // alfabetoDi filters the fallback whatever the option says.
    const Caso casi[] = {
        {"every class, without ambiguous characters", con(true, true, true, true, false),
         "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#$%&*+-=?@^_~.,:;()[]{}<>/"},
        {"every class", con(true, true, true, true, true),
         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&*+-=?@^_~.,:;()[]{}"
         "<>/"},
        {"digits only", con(false, false, true, false, false), "23456789"},
        {"no class at all", con(false, false, false, false, true), "abcdefghijkmnpqrstuvwxyz"},
    };
    for (const auto& c : casi)
        EXPECT_EQ(alfabetoDi(c.opzioni), c.alfabeto) << c.nome;
}

TEST(Generatore, LengthHeldWithinItsRange) {
    // The map is visited in ascending order of requested length. Requests below the range become 8
    // and requests above it become 64.
    for (const auto& [chiesta, attesa] :
         std::map<int, std::size_t>{{-1, 8}, {3, 8}, {8, 8}, {20, 20}, {64, 64}, {65, 64}}) {
        OpzioniGeneratore o;
        o.lunghezza = chiesta;
        EXPECT_EQ(generaPassword(o).size(), attesa) << chiesta;
    }
}

// A draw missing a chosen class is thrown away whole, not patched.
TEST(Generatore, DrawnWholeAgainUntilEveryClassIsIn) {
    OpzioniGeneratore o;
    o.lunghezza = 8;
    o.maiuscole = false;
    o.simboli = false;
    o.senzaAmbigui = false;  // 26 letters then 10 digits
    // The alphabet has 36 characters, so the threshold is 119304647 × 36 = 4294967292 and none of
    // the scripted numbers is drawn again.
    Copione copione;
    for (int i = 0; i < 8; ++i)
        copione.numeri.push_back(0);  // "aaaaaaaa": no digit
    // In the second draw, 1→b, 2→c, 35→9, 3 to 6→d to g, and 43 % 36 = 7→h. It holds a digit, so
    // it is kept, and 16 numbers are used in all.
    for (std::uint32_t x : {1u, 2u, 26u + 9u, 3u, 4u, 5u, 6u, 36u + 7u})
        copione.numeri.push_back(x);
    const BufferSicuro p = generaPassword(o, copione.sorgente());
    EXPECT_EQ(p.testo(), "bc9defgh");
    EXPECT_EQ(copione.chiesti, 16U);
}

TEST(Generatore, EveryChosenClassOverManyDraws) {
    OpzioniGeneratore o;
    o.lunghezza = 8;  // as short as can be: a class is often missing from a first draw
    const std::string alfabeto = alfabetoDi(o);
    // These are the default classes after filtering: 24 + 24 + 8 + 27 = 83 characters.
    const std::string classi[] = {"abcdefghijkmnpqrstuvwxyz", "ABCDEFGHJKLMNPQRSTUVWXYZ",
                                  "23456789", "!#$%&*+-=?@^_~.,:;()[]{}<>/"};
    for (int i = 0; i < 3000; ++i) {
        const BufferSicuro p = generaPassword(o);
        const std::string_view t = p.testo();
        ASSERT_EQ(t.size(), 8U);
        for (const auto& classe : classi)
            ASSERT_NE(t.find_first_of(classe), std::string_view::npos) << t;
        ASSERT_EQ(t.find_first_not_of(alfabeto), std::string_view::npos) << t;
    }

    // At the longest, where a missing class is rare, every character comes about as often:
    // 64000 characters over 83, about 771 each.
    o.lunghezza = 64;
    std::map<char, int> visti;
    for (int i = 0; i < 1000; ++i) {
        const BufferSicuro p = generaPassword(o);
        for (char c : p.testo())
            ++visti[c];
    }
    // Every one of the 83 characters must turn up at least once.
    ASSERT_EQ(visti.size(), alfabeto.size());
    for (const auto& [c, volte] : visti) {
        // The bounds lie roughly 20% either side of the expected 771.
        EXPECT_GT(volte, 620) << c;
        EXPECT_LT(volte, 930) << c;
    }
}

TEST(Proposta, FiveGroupsOfFourFrom56Characters) {
    Copione copione;
    for (int i = 0; i < 20; ++i)
        copione.numeri.push_back(static_cast<std::uint32_t>(i == 0 ? 4294967264u : i));
    copione.numeri.push_back(55);  // after the first, drawn again
    const BufferSicuro p = propostaPassword(copione.sorgente());
    EXPECT_EQ(p.testo(), "bcde-fghi-jkmn-pqrs-tuv9");
    EXPECT_EQ(copione.chiesti, 21U);

    const std::string ammessi = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::set<std::string> diverse;
    for (int i = 0; i < 50; ++i) {
        const BufferSicuro q = propostaPassword();
        const std::string t(q.testo());
        ASSERT_EQ(t.size(), 24U);
        for (std::size_t k = 0; k < t.size(); ++k) {
            if (k % 5 == 4) {
                EXPECT_EQ(t[k], '-') << t;
            } else {
                EXPECT_NE(ammessi.find(t[k]), std::string::npos) << t;
            }
        }
        diverse.insert(t);
    }
    // With 56^20 possible proposals, all fifty are expected to differ.
    EXPECT_EQ(diverse.size(), 50U);
}

}  // namespace
}  // namespace tovrin
