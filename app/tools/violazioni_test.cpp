/*
 * Checks the split of a digest into prefix and suffix and the reading of range answers. Each table
 * case is checked by the number of lines kept and by looking up the same suffix in upper and in
 * lower case.
 */
#include "app/tools/violazioni.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tovrin {
namespace {

// Views the string's bytes without any terminator.
VistaByte byte(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// SHA-1 of "password" is 5BAA61E4C9B93F3F0682250B6CF8331B7EE68FD8.
TEST(Violazioni, PrefixAndSuffixOfTheDigest) {
    const ImprontaViolazioni i(byte("password"));
    EXPECT_EQ(i.prefisso(), "5BAA6");
    EXPECT_EQ(i.suffisso(), "1E4C9B93F3F0682250B6CF8331B7EE68FD8");
    // UTF-8 as typed: no normalisation of its own.
    EXPECT_EQ(ImprontaViolazioni(byte("")).prefisso(), "DA39A");
}

TEST(Violazioni, ReadingARangeAnswer) {
    const std::string s = "1E4C9B93F3F0682250B6CF8331B7EE68FD8";
    const std::string minuscolo = "1e4c9b93f3f0682250b6cf8331b7ee68fd8";
    struct Caso {
        const char* nome;
        std::string risposta;
        std::uint64_t volte;
        std::size_t righe;
    };
    // In the lower-case case, "AAAA:1" is too short and is dropped, leaving one line. In "two
    // colons", the count "1:2" has a non-digit. ":9x", ":-1" and an empty count are each rejected.
    const Caso casi[] = {
        {"found", "0018A45C4D1DEF81644B54AB7F969B88D65:1\r\n" + s + ":10434004\r\n", 10434004, 2},
        {"not there", "0018A45C4D1DEF81644B54AB7F969B88D65:3\r\n", 0, 1},
        {"padding line with the suffix counts nothing", s + ":0\r\n", 0, 1},
        {"padding after the real line", s + ":7\r\n" + s + ":0\r\n", 7, 2},
        {"lower case, LF only, no final line end", "AAAA:1\n" + minuscolo + ":5", 5, 1},
        {"blanks around the parts", "  " + s + " : 12 \r\n", 12, 1},
        {"empty answer", "", 0, 0},
        {"a suffix one digit short", s.substr(1) + ":9\r\n", 0, 0},
        {"a digit that is not hex", "G" + s.substr(1) + ":9\r\n", 0, 0},
        {"a count that is not a number", s + ":9x\r\n" + s + ":-1\r\n" + s + ":\r\n", 0, 0},
        {"count past 64 bits saturates", s + ":99999999999999999999999\r\n",
         std::numeric_limits<std::uint64_t>::max(), 1},
        {"two colons", s + ":1:2\r\n", 0, 0},
    };
    for (const auto& c : casi) {
        const auto righe = leggiIntervallo(c.risposta);
        EXPECT_EQ(righe.size(), c.righe) << c.nome;
        EXPECT_EQ(volteDi(righe, s), c.volte) << c.nome;
        // This matches because volteDi upper-cases the query.
        EXPECT_EQ(volteDi(righe, minuscolo), c.volte) << c.nome;
        // Every kept suffix is stored in upper case only.
        for (const auto& r : righe)
            EXPECT_EQ(r.suffisso.find_first_not_of("0123456789ABCDEF"), std::string::npos)
                << c.nome;
    }
}

}  // namespace
}  // namespace tovrin
