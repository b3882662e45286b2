#include "core/bunch/lettura_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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
        // A NUL byte ends the text, for nlohmann as for this reader; inside a string it is
        // refused.
        std::string("[1]\0x", 5),
        std::string("\"abc\"\0\0?\"", 9),
        std::string("{\"a\":1}\0{", 9),
        std::string("[1\0]", 4),
        std::string("[\"a\0\"]", 6),
        std::string("[\"a\\\0\"]", 7),
        std::string("\0", 1),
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

TEST(LeggiJson, NumbersAtTheEdges) {
    const std::string cifre400(400, '7');
    const std::string testi[] = {
        "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]",
        "[123456789012345678901234567890,-123456789012345678901234567890]",
        "[" + cifre400 + "]",
        "[-" + cifre400 + "]",
        cifre400,
        "[0." + cifre400 + "e-5]",
        "[1" + std::string(320, '0') + "]",
        "[0,-0,-0.0,0e0,0E-0,1e-400,-1e-400,4.9e-324,2.2250738585072011e-308]",
        "[1.7976931348623157e308,1.7976931348623159e308,1e309]",
        "[00]",
        "[-01]",
        "[01.5]",
        "[1x]",
        "[1.5x]",
        "[1e5x]",
        "[--1]",
        "[-a]",
        "[1.0.0]",
        "[1e1e1]",
        "[1E+]",
        "[18446744073709551616x]",
        "{\"v\":1 }",
        "{\"v\":-9223372036854775809}",
        "-9223372036854775809",
        "18446744073709551616 ",
        "1x",
        "1 x",
        // A number alone with many blanks after it (found by fuzz_segmento: simdjson reads
        // the blanks with a number alone, which then no longer fits an integer).
        "238" + std::string(45, '\r'),
        "-12" + std::string(30, ' '),
        "7 \t\n\r" + std::string(40, ' ') + "x",
        "0.5" + std::string(2000, '\n'),
        // Exponents beyond the 18 digits simdjson reads (found by fuzz_segmento).
        "0E0288888888888288888880",
        "[0E0288888888888288888880,1]",
        "{\"a\":-0.0e-0288888888888288888880,\"b\":[2]}",
        "[1E0288888888888288888880]",
        "[1e-99999999999999999999]",
        "[0e99999999999999999999x]",
        // A number alone longer than simdjson reads alone.
        "0." + std::string(1500, '1'),
        "[0." + std::string(1500, '1') + "]",
    };
    for (const auto& t : testi)
        comeRiferimento(t);
}

// Nesting is bounded: up to kProfonditaJson levels read as nlohmann reads them; deeper texts,
// however deep, are refused with an Errore, never by running out of stack.
TEST(LeggiJson, DeepNestingIsRefusedNotACrash) {
    comeRiferimento(std::string(kProfonditaJson, '[') + std::string(kProfonditaJson, ']'));
    std::string oggetti;
    for (std::size_t i = 0; i < kProfonditaJson; ++i)
        oggetti += "{\"a\":";
    oggetti += "1" + std::string(kProfonditaJson, '}');
    comeRiferimento(oggetti);

    const std::size_t oltre = kProfonditaJson + 1;
    EXPECT_THROW(leggiJson(std::string(oltre, '[') + std::string(oltre, ']')), Errore);
    const std::size_t livelli = 200000;
    EXPECT_THROW(leggiJson(std::string(livelli, '[') + std::string(livelli, ']')), Errore);
    EXPECT_THROW(leggiJson(std::string(livelli, '[')), Errore);
}

// A text followed by the reader's zeros is read where it is; without them (too little room,
// or other bytes there) it is copied first, and reads the same.
TEST(LeggiJson, ReadInPlaceOnlyWithZerosAfterTheText) {
    for (const std::string testo :
         {"[[1,2]", "{\"a\":[1]", "[1,[2]", "[1]", "{\"a\":\"b\"}", "[1", "7"}) {
        for (const char dopo : {'\0', ']', '}', ',', '1', '"'}) {
            std::string conMargine = testo + std::string(kMargineJson, dopo);
            std::optional<Json> atteso;
            try {
                atteso = Json::parse(testo);
            } catch (const Json::exception&) {
            }
            const std::string_view vista(conMargine.data(), testo.size());
            if (!atteso) {
                EXPECT_THROW(leggiJson(vista, conMargine.size()), Errore) << testo << dopo;
                EXPECT_THROW(leggiJson(vista, conMargine.size() - 1), Errore) << testo << dopo;
                continue;
            }
            EXPECT_EQ(leggiJson(vista, conMargine.size()), *atteso) << testo << dopo;
            EXPECT_EQ(leggiJson(vista, conMargine.size() - 1), *atteso) << testo << dopo;
        }
    }
    // A byte order mark before a text read in place.
    const std::string conBom = "\xef\xbb\xbf[1]" + std::string(kMargineJson, '\0');
    EXPECT_EQ(leggiJson(std::string_view(conBom.data(), 6), conBom.size()), Json::parse("[1]"));
}

// A reading inside another (a text read while another is half read on the same thread) does
// not disturb it.
TEST(LeggiJson, ReadingsInsideReadings) {
    LetturaJson esterna("{\"a\":[1,2],\"b\":\"x\"}");
    conErroreJson([&] {
        auto oggetto = esterna.documento().get_object().value();
        std::vector<std::string> chiavi;
        for (auto r : oggetto) {
            auto [k, v] = campoJson(r);
            chiavi.emplace_back(k);
            EXPECT_EQ(leggiJson(R"({"c":[3]})"), Json::parse(R"({"c":[3]})"));
            saltaJson(v);
        }
        esterna.fine();
        EXPECT_EQ(chiavi, (std::vector<std::string>{"a", "b"}));
    });
}

// A value read past is checked whole: nothing malformed hides in a part the reading skips.
TEST(LeggiJson, ValuesReadPastAreChecked) {
    for (const std::string dentro : {R"([1,])", R"({"a" 1})", R"("\x")", R"(01)", R"(tru)",
                                     R"([1 2])", R"({"a":1,})", R"("\ud800")", R"(1e999)"}) {
        const std::string testo = R"({"salta":)" + dentro + R"(,"v":1})";
        EXPECT_THROW(
            {
                LetturaJson lettura(testo);
                conErroreJson([&] {
                    for (auto r : lettura.documento().get_object())
                        saltaJson(campoJson(r).valore);
                    lettura.fine();
                });
            },
            Errore)
            << testo;
    }
}

}  // namespace
}  // namespace tovrin
