/*
 * Compares testataSemplice with normalizzaTestata over variants of one header written by this
 * program. Where the fast reader returns a header it must equal the general reading, and it must
 * return nothing for the shapes it leaves to the general way. con replaces the first occurrence of
 * a fragment in the written text to build each case.
 */
#include "core/bunch/testata_login.h"

#include <gtest/gtest.h>

#include "core/bunch/lettura_json.h"
#include "core/crypto/errore.h"
#include "core/crypto/json_canonico.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kOra = "2025-11-29T10:15:30.123Z";

// A header with a code, two labels and two changed attributes, written as the program writes it;
// the fragments con replaces must occur in this exact text.
std::string scritta() {
    Testata t = nuovaTestata("2025-01-01T00:00:00.000Z");
    t.codice = "conto-casa";
    t.attributo("descrizione").v = "Conto di casa";
    t.attributo("note").t = "2025-02-01T00:00:00.000Z";
    t.etichette = {"password", "pin"};
    t.modificato = "2025-02-01T00:00:00.000Z";
    return testoTupla(testataInJson(t));
}

std::string con(std::string_view da, std::string_view a) {
    std::string s = scritta();
    s.replace(s.find(da), da.size(), a);
    return s;
}

TEST(TestataSemplice, SameHeaderAsTheGeneralReading) {
    struct Caso {
        const char* nome;
        std::string testo;
        bool semplice;
    };
    // Capitals, accents, no-break spaces and empty labels stay on the fast path because
    // normalisation handles them. Falling back takes a field outside the plain shape, a repeat or
    // a wrong type.
    const Caso casi[] = {
        {"as written", scritta(), true},
        {"code and labels to normalise", con(R"("conto-casa")", R"(" Conto  Casa ")"), true},
        {"labels with capitals, blanks and accents",
         con(R"(["password","pin"])", R"(["Pàssword ","p\u00a0 in","","  "])"), true},
        {"an attribute without time",
         con(R"("v":"Conto di casa","t":"2025-01-01T00:00:00.000Z")",
             R"("v":"Conto di casa","t":"")"),
         true},
        {"an attribute missing", con(R"(,"note":{"v":"","t":"2025-02-01T00:00:00.000Z"})", ""),
         true},
        {"an attribute this version does not know", con(R"("attr":{)", R"("attr":{"colore":[1],)"),
         true},
        {"an attribute with more fields",
         con(R"("v":"Conto di casa",)", R"("x":{},"v":"Conto di casa",)"), true},
        {"version written as a fraction", con(R"({"v":2,)", R"({"v":2.0,)"), true},
        {"an origin", con(R"({"v":2,)", R"({"v":2,"origine":"deposito: Anna",)"), true},
        {"obsolete", con(R"({"v":2,)", R"({"v":2,"obsoleto":{"dichiarato":"2025-03-01"},)"), false},
        {"a field of a later version", con(R"({"v":2,)", R"({"v":2,"nuovo":1,)"), false},
        {"an earlier version", con(R"({"v":2,)", R"({"v":1,)"), false},
        {"no version", con(R"({"v":2,)", "{"), false},
        {"a repeated field", con(R"({"v":2,)", R"({"v":2,"codice":"altro",)"), false},
        {"a repeated attribute", con(R"("attr":{)", R"("attr":{"note":{"v":"x"},)"), false},
        {"an attribute value not a text", con(R"("v":"Conto di casa")", R"("v":12)"), false},
        {"an origin not a text", con(R"({"v":2,)", R"({"v":2,"origine":3,)"), false},
        {"labels not a list", con(R"(["password","pin"])", R"("password")"), false},
        {"a label not a text", con(R"(["password","pin"])", R"(["password",1])"), false},
        {"not an object", "[1]", false},
    };
    for (const auto& c : casi) {
        const auto semplice = testataSemplice(c.testo);
        EXPECT_EQ(semplice.has_value(), c.semplice) << c.nome;
        if (semplice) {
            // Compared with the general reading given an empty second value and kOra.
            EXPECT_EQ(*semplice, normalizzaTestata(leggiJson(c.testo), Json(), kOra)) << c.nome;
        }
    }
}

TEST(TestataSemplice, TextThatIsNotJsonIsAnError) {
    // Trailing text, a truncated text and a trailing comma are not JSON, so these throw rather
    // than give nothing.
    for (const std::string& t :
         {scritta() + "x", scritta().substr(0, 40), std::string("{\"v\":2,}")}) {
        EXPECT_THROW(testataSemplice(t), Errore) << t;
    }
}

}  // namespace
}  // namespace tovrin
