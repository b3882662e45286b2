#include "core/bunch/lettura_json.h"

#include <gtest/gtest.h>

#include "core/crypto/errore.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

// Same acceptance and the same value as nlohmann's parser, key order and number types
// included.
void comeRiferimento(const std::string& testo) {
    std::optional<Json> atteso;
    try {
        atteso = Json::parse(testo);
    } catch (const Json::exception&) {
    }
    if (!atteso) {
        EXPECT_THROW(leggiJson(testo), Errore) << testo;
        return;
    }
    Json letto;
    ASSERT_NO_THROW(letto = leggiJson(testo)) << testo;
    EXPECT_EQ(letto, *atteso) << testo;
    EXPECT_EQ(letto.dump(), atteso->dump()) << testo;
    EXPECT_EQ(letto.type(), atteso->type()) << testo;
}

TEST(LeggiJson, AgreesWithTheReferenceParser) {
    const std::string testi[] = {
        // Values and white space.
        R"({"v":1,"ops":[{"id":"a","base":null,"x":true,"y":false}]})",
        " \t\r\n[ 1 , 2 ]\n ",
        "{}",
        "[]",
        "[[],{}]",
        R"("solo")",
        "0",
        "-0",
        "true",
        "null",
        // Repeated keys: the last value, in the place of the first.
        R"({"a":1,"b":2,"a":3})",
        // Numbers.
        "[0,1,-1,1.5,-0.0,1e3,1E+3,1e-3,0.1e1]",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e308",
        "1e309",
        "-1e309",
        "1e-400",
        "4.9e-324",
        "01",
        "1.",
        ".5",
        "-",
        "+1",
        "1e",
        "1e+",
        "0x10",
        "Infinity",
        "NaN",
        // Strings.
        R"("a\"b\\c\/d\b\f\n\r\t")",
        R"("\u0041\u00e8\u20ac")",
        R"("\ud83d\ude00")",
        R"("\ud83d")",
        R"("\ude00")",
        R"("\ud83dx")",
        R"("\ud83d\u0041")",
        R"("\u12")",
        R"("\x")",
        "\"tab\there\"",
        "\"à è\"",
        "\"\xf0\x9f\x98\x80\"",
        "\"\xc3\"",
        "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xe0\x80\xaf\"",
        "\"\xff\"",
        std::string("\"a\0b\"", 5),
        "\"unterminated",
        // Structure.
        "[1,]",
        "{\"a\":1,}",
        "{,}",
        "[1 2]",
        "{\"a\" 1}",
        "{\"a\":}",
        "{1:2}",
        "[1]]",
        "[1]x",
        "",
        "   ",
        "[",
        "{",
        "{\"a\":[}",
        "tru",
        "nul",
        "\xef\xbb\xbf{}",
    };
    for (const auto& t : testi)
        comeRiferimento(t);

    // Special bytes at every offset of a long string, read eight at a time.
    for (const std::string speciale : {"\\n", "\\\"", "\xc3\xa8", "\x01", "\x7f", "\xff", "\""}) {
        for (std::size_t i = 0; i < 20; ++i) {
            comeRiferimento("[\"" + std::string(i, 'a') + speciale + std::string(19 - i, 'b') +
                            "\"]");
        }
    }

    // A large object with repeated keys, the way a map of many entries looks.
    std::string grande = "{";
    for (int i = 0; i < 60; ++i)
        grande += "\"k" + std::to_string(i % 23) + "\":" + std::to_string(i) + ",";
    grande.back() = '}';
    comeRiferimento(grande);
}

TEST(LeggiJson, DeepNestingNeedsNoRecursion) {
    const std::size_t livelli = 200000;
    const std::string profondo = std::string(livelli, '[') + std::string(livelli, ']');
    const Json letto = leggiJson(profondo);
    EXPECT_TRUE(letto.is_array());
    EXPECT_THROW(leggiJson(std::string(livelli, '[')), Errore);
}

}  // namespace
}  // namespace tovrin
