#include "cli/testo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin::cli {
namespace {

TEST(SenzaControlli, OnlyWhatDrivesATerminalIsEscaped) {
    struct Caso {
        std::string testo;
        std::string atteso;
    };
    const std::vector<Caso> casi = {
        {"Banca d'Italia – conto €", "Banca d'Italia – conto €"},
        // The clipboard sequence of some terminals, and a screen clear.
        {"\x1b]52;c;aGVsbG8=\x07", "\\x1B]52;c;aGVsbG8=\\x07"},
        {"a\x1b[2Jb", "a\\x1B[2Jb"},
        {"riga\nriga\ttab\r", "riga\\x0Ariga\\x09tab\\x0D"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7F"},
        // C1 as UTF-8 (CSI, NEL), and C1 bytes that are no UTF-8 at all.
        {"\xc2\x9b"
         "31m\xc2\x85",
         "\\u009B31m\\u0085"},
        {"\x9b"
         "31m",
         "\\x9B31m"},
        {"\xc2\xa0no-break", "\xc2\xa0no-break"},
        // Cut or overlong sequences are bytes, not characters.
        {"\xe2\x82", "\\xE2\\x82"},
        {"\xc0\x9b", "\\xC0\\x9B"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"", ""},
    };
    for (const auto& c : casi)
        EXPECT_EQ(senzaControlli(c.testo), c.atteso) << c.atteso;
    EXPECT_EQ(senzaControlli("uno\ndue\x1b", true), "uno\ndue\\x1B");
}

}  // namespace
}  // namespace tovrin::cli
