/*
 * Pins the writer's exact output: string escaping, the eight-byte fast path compared with
 * nlohmann's own dump, mixed values and nesting, number formatting, and the indented file form.
 */
#include "core/crypto/json_canonico.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

TEST(TestoTupla, StringEscaping) {
    struct Caso {
        std::string valore;
        const char* atteso;
    };
    const Caso casi[] = {
        {"piano", R"("piano")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x1b", R"("\u001b")"},
        {"\x7f", "\"\x7f\""},        // DEL is written as itself
        {"/", R"("/")"},             // the slash is not escaped
        {"Zoë €", "\"Zoë €\""},      // non-ASCII as UTF-8
        {"🔑\u2028", "\"🔑\u2028\""},  // emoji and line separator as themselves
    };
    for (const auto& c : casi) {
        // Each string is wrapped in a one-element array.
        EXPECT_EQ(testoTupla(Json::array({c.valore})), std::string("[") + c.atteso + "]");
    }
}

// Plain text is copied eight bytes at a time: a character that needs care must be caught in
// every position of a block and of the tail after the last block.
TEST(TestoJson, EveryCharacterNeedingCareInEveryPosition) {
    // Characters that need escaping, a non-ASCII character, and boundary bytes such as DEL, space
    // and tilde that must pass through unchanged.
    const std::string_view speciali[] = {
        "\"", "\\", std::string_view("\0", 1), "\x1f", "\n", "\xc3\xa8", "\x7f", " ", "~"};
    for (const std::string_view c : speciali) {
        // Nineteen bytes make two 8-byte blocks and a 3-byte tail. At dove = 19 the replace length
        // is 0, so c is appended at the very end.
        for (std::size_t dove = 0; dove <= 19; ++dove) {
            std::string testo(19, 'a');
            testo.replace(dove, std::min<std::size_t>(1, testo.size() - dove), c);
            std::string out;
            EXPECT_TRUE(scriviTestoJson(out, testo));
            // nlohmann's default dump serves as the reference for these characters.
            EXPECT_EQ(out, Json(testo).dump()) << dove;
        }
    }
    // Text that is not UTF-8, in a block or in the tail, writes nothing.
    for (const std::string_view cattivo : {"\xff", "abcdefgh\xc3",
                                           "\xed\xa0\x80"
                                           "abcdefgh"}) {
        // The prefilled text shows that a false result leaves out untouched.
        std::string out = "prima";
        EXPECT_FALSE(scriviTestoJson(out, cattivo));
        EXPECT_EQ(out, "prima");
    }
}

TEST(TestoTupla, ValuesAndNesting) {
    const Json tupla = Json::array({"tovrin-utente/2", "u0123", 3, -4, true, false, nullptr,
                                    Json::array({"seg/a", "seg/b"}), Json::array(), 5.0});
    EXPECT_EQ(testoTupla(tupla),
              R"(["tovrin-utente/2","u0123",3,-4,true,false,null,["seg/a","seg/b"],[],5])");
    // A lone lead byte is invalid UTF-8, so the tuple throws.
    EXPECT_THROW(testoTupla(Json::array({std::string("\xC3")})), Errore);
}

TEST(TestoTupla, NumbersAsThePageWritesThem) {
    struct Caso {
        double valore;
        const char* testo;
    };
    const Caso casi[] = {
        {0.5, "0.5"},
        {-0.0, "0"},
        {123.456, "123.456"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {1.5e-7, "1.5e-7"},
        {0.000001, "0.000001"},
        {-2.5e-300, "-2.5e-300"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : casi)
        EXPECT_EQ(testoTupla(Json(c.valore)), c.testo) << c.testo;
}

TEST(FileCanonico, TwoSpaceIndentationAndFinalLineFeed) {
    Json v = Json::object();
    v["formato"] = "tovrin-accesso/1";
    // A value beyond 32 bits is still written in plain decimal.
    v["n"] = 4294967296;
    v["vuoto"] = Json::array();
    v["oggetto"] = Json::object();
    v["lista"] = Json::array({1, Json::object({{"a", "b"}})});
    const std::string atteso =
        "{\n"
        "  \"formato\": \"tovrin-accesso/1\",\n"
        "  \"n\": 4294967296,\n"
        "  \"vuoto\": [],\n"
        "  \"oggetto\": {},\n"
        "  \"lista\": [\n"
        "    1,\n"
        "    {\n"
        "      \"a\": \"b\"\n"
        "    }\n"
        "  ]\n"
        "}\n";
    EXPECT_EQ(byteInTesto(fileCanonico(v)), atteso);
    EXPECT_EQ(testoIndentato(Json("x")), "\"x\"\n");
}

}  // namespace
}  // namespace tovrin
