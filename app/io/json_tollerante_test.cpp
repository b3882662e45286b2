/*
 * Exercises both readers: the tolerant reader's repairs of unescaped archive lines, error
 * positions under both modes, the strict reader's refusals alongside one correct parse, and the
 * depth limit.
 */
#include "app/io/json_tollerante.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrin {
namespace {

// The text of the first root field with that name, or a marker that no expected value equals.
std::string campo(const DocumentoJson& d, std::string_view nome) {
    for (const auto& [k, v] : d.radice().campi)
        if (k == nome) return std::string(v.testo);
    return "<assente>";
}

TEST(JsonTollerante, LeggeLeRigheScritteSenzaEscape) {
    struct Caso {
        const char* riga;
        const char* a;
    };
    const Caso casi[] = {
        {R"({"a": "dice "ciao" e va", "b": 1})", R"(dice "ciao" e va)"},
        {R"({"a": "C:\dati\x"})", R"(C:\dati\x)"},
        {R"({"a": "C:\", "b": "y"})", R"(C:\)"},
        {R"({"a": "fine\"})", R"(fine\)"},
        {R"({"a": "fine\" })", R"(fine\)"},
        {R"({"a": "un \"vero\" escape", "b": 2})", R"(un "vero" escape)"},
        {"{\"a\": \"tab\\tqui \xc3\xa8\"}", "tab\tqui \xc3\xa8"},
        {R"({"a": "\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
        {R"({"a": "x"  , "b":"y"})", "x"},
        {R"({"a": "rotto\u12"})", R"(rotto\u12)"},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.riga);
        const DocumentoJson d = jsonTollerante(c.riga);
        EXPECT_EQ(campo(d, "a"), c.a);
    }
}

TEST(JsonTollerante, GliErroriDiconoLaPosizioneInCaratteri) {
    struct Caso {
        const char* testo;
        const char* errore;
        bool soloRigoroso = false;
    };
    // Positions count UTF-16 units from 0. Every case without soloRigoroso must fail with the same
    // message in both modes.
    const Caso casi[] = {
        // The lenient reader takes that quote as part of the name.
        {R"({"a" 1})", "Atteso «:» (posizione 5)", true},
        {R"({1: 2})", "Atteso il nome di un campo (posizione 1)"},
        {R"({"a": 1,})", "Atteso il nome di un campo (posizione 8)"},
        {"[1 2]", "Atteso «,» o «]» (posizione 3)"},
        {R"({"a":1 "b":2})", "Atteso «,» o «}» (posizione 7)"},
        {R"({"a": "x)", "Stringa non chiusa (posizione 6)"},
        {"{} x", "Testo in più dopo il valore (posizione 3)"},
        {R"({"a": tru})", "Valore inatteso (posizione 6)"},
        // è is one character, two bytes.
        {"{\"\xc3\xa8\": x}", "Valore inatteso (posizione 6)"},
        {"", "Valore inatteso (posizione 0)"},
        {"-", "Valore inatteso (posizione 1)"},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.testo);
        for (const bool tollerante : {false, true}) {
            if (tollerante && c.soloRigoroso) continue;
            try {
                // Reaching the next line means no exception was thrown.
                tollerante ? jsonTollerante(c.testo) : leggiJson(c.testo);
                ADD_FAILURE() << "nessun errore";
            } catch (const ErroreJson& e) {
                EXPECT_STREQ(e.what(), c.errore);
            }
        }
    }
}

TEST(JsonTollerante, IlLettoreRigorosoNonRipara) {
    EXPECT_THROW(leggiJson(R"({"a": "dice "ciao""})"), ErroreJson);
    EXPECT_THROW(leggiJson(R"({"a": "\d"})"), ErroreJson);
    EXPECT_THROW(leggiJson("{\"a\": \"a\nb\"}"), ErroreJson);
    const DocumentoJson d = leggiJson(R"({"n": -1.5e3, "t": true, "z": null, "v": [1, {}]})");
    const ValoreJson& r = d.radice();
    ASSERT_EQ(r.campi.size(), 4u);
    EXPECT_EQ(r.campi[0].valore.testo, "-1.5e3");
    EXPECT_EQ(r.campi[1].valore.tipo, ValoreJson::Tipo::vero);
    EXPECT_EQ(r.campi[2].valore.tipo, ValoreJson::Tipo::nullo);
    EXPECT_EQ(r.campi[3].valore.elementi.size(), 2u);
}

TEST(JsonTollerante, UnaNidificazioneEnormeEUnErroreNonUnCrollo) {
    // Far beyond the depth limit: both readers must throw rather than recurse until the stack runs
    // out.
    const std::string profondo(100000, '[');
    EXPECT_THROW(leggiJson(profondo), ErroreJson);
    EXPECT_THROW(jsonTollerante(profondo), ErroreJson);
}

}  // namespace
}  // namespace tovrin
