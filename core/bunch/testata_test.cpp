/*
 * Tests header validation, reading, creation and naming. valida builds a well-formed header, and
 * each row of OneRowPerCheckInOrder changes it and expects the exact message of the first failing
 * check, so rows with two faults pin down the order of the checks. The other tests cover
 * unreadable bytes, a byte-exact round trip of a created header with the minimum KDF parameters,
 * and opening the Bunch key with the right and the wrong password and under another id. The last
 * test covers fallback names.
 */
#include "core/bunch/testata.h"

#include <gtest/gtest.h>

#include "core/bunch/errori.h"
#include "core/bunch/legami.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"

namespace tovrin {
namespace {

TestataBunch valida() {
    return TestataBunch::parse(R"({
  "formato": "tovrin/1",
  "id": "AAECAwQFBgcICQoLDA0ODw",
  "etichetta": "Famiglia",
  "creata": "2026-11-29T10:15:30.123Z",
  "kdf": {"alg": "argon2id13", "ops": 3, "mem": 134217728, "sale": "AAECAwQFBgcICQoLDA0ODw"},
  "chiave": "abc"
})");
}

// An empty result means validation passed; otherwise the message of the Errore thrown.
std::string erroreDi(const TestataBunch& t) {
    try {
        validaTestata(t);
    } catch (const Errore& e) {
        return e.what();
    }
    return "";
}

TEST(ValidaTestata, OneRowPerCheckInOrder) {
    struct Caso {
        const char* nome;
        void (*cambia)(TestataBunch&);
        const char* errore;
    };
    // mem 4294967296 passes while 4294967297 fails, and ops 0, ops 65 and mem 8191 fail, so the
    // bounds lie at those values. Numbers are judged as whole numbers, so 3.0 passes and 2.5 or
    // the text "3" fail.
    const Caso casi[] = {
        {"valid", [](TestataBunch&) {}, ""},
        {"mem at the ceiling", [](TestataBunch& t) { t["kdf"]["mem"] = 4294967296; }, ""},
        {"whole number written as a fraction", [](TestataBunch& t) { t["kdf"]["ops"] = 3.0; }, ""},
        {"extra fields kept", [](TestataBunch& t) { t["altro"] = 1; }, ""},
        {"array", [](TestataBunch& t) { t = TestataBunch::array({1}); },
         "Testata mancante o illeggibile."},
        {"null", [](TestataBunch& t) { t = nullptr; }, "Testata mancante o illeggibile."},
        {"no formato", [](TestataBunch& t) { t.erase("formato"); },
         "Formato non riconosciuto: undefined."},
        {"other formato", [](TestataBunch& t) { t["formato"] = "tovrin/2"; },
         "Formato non riconosciuto: tovrin/2."},
        {"numeric formato", [](TestataBunch& t) { t["formato"] = 1; },
         "Formato non riconosciuto: 1."},
        {"formato checked before id",
         [](TestataBunch& t) {
             // Both formato and id are bad; the formato message wins, and null is printed as null.
             t["formato"] = nullptr;
             t["id"] = 1;
         },
         "Formato non riconosciuto: null."},
        {"21-character id", [](TestataBunch& t) { t["id"] = "AAECAwQFBgcICQoLDA0OD"; },
         "Identificativo del Bunch non valido."},
        {"23-character id", [](TestataBunch& t) { t["id"] = "AAECAwQFBgcICQoLDA0ODwA"; },
         "Identificativo del Bunch non valido."},
        {"id with a padding character", [](TestataBunch& t) { t["id"] = "AAECAwQFBgcICQoLDA0OD="; },
         "Identificativo del Bunch non valido."},
        {"etichetta not text", [](TestataBunch& t) { t["etichetta"] = 5; }, "Testata incompleta."},
        {"creata missing", [](TestataBunch& t) { t.erase("creata"); }, "Testata incompleta."},
        {"chiave missing, kdf also bad",
         [](TestataBunch& t) {
             // A missing chiave is reported as incomplete before kdf is looked at.
             t.erase("chiave");
             t.erase("kdf");
         },
         "Testata incompleta."},
        {"kdf missing", [](TestataBunch& t) { t.erase("kdf"); },
         "Parametri di derivazione della chiave non validi."},
        {"kdf a text", [](TestataBunch& t) { t["kdf"] = "argon2id13"; },
         "Parametri di derivazione della chiave non validi."},
        {"other alg", [](TestataBunch& t) { t["kdf"]["alg"] = "argon2i13"; },
         "Parametri di derivazione della chiave non validi."},
        {"ops a fraction", [](TestataBunch& t) { t["kdf"]["ops"] = 2.5; },
         "Parametri di derivazione della chiave non validi."},
        {"ops a text", [](TestataBunch& t) { t["kdf"]["ops"] = "3"; },
         "Parametri di derivazione della chiave non validi."},
        {"ops 0", [](TestataBunch& t) { t["kdf"]["ops"] = 0; },
         "Parametri di derivazione della chiave non validi."},
        {"ops 65", [](TestataBunch& t) { t["kdf"]["ops"] = 65; },
         "Parametri di derivazione della chiave non validi."},
        {"mem 8191", [](TestataBunch& t) { t["kdf"]["mem"] = 8191; },
         "Parametri di derivazione della chiave non validi."},
        {"mem above the ceiling", [](TestataBunch& t) { t["kdf"]["mem"] = 4294967297; },
         "Parametri di derivazione della chiave non validi."},
        {"mem beyond 64 bits", [](TestataBunch& t) { t["kdf"]["mem"] = 18446744073709551615ULL; },
         "Parametri di derivazione della chiave non validi."},
        {"sale missing", [](TestataBunch& t) { t["kdf"].erase("sale"); },
         "Parametri di derivazione della chiave non validi."},
    };
    for (const auto& c : casi) {
        TestataBunch t = valida();
        c.cambia(t);
        EXPECT_EQ(erroreDi(t), c.errore) << c.nome;
    }
}

TEST(LeggiTestata, UnreadableBytes) {
    // Nested deeper than anyone's stack: refused as unreadable, not a crash.
    std::string profonda = "{\"formato\": \"tovrin/1\", \"x\": ";
    // These brackets are never closed, so this text is also invalid JSON; the bracket case below
    // is balanced.
    for (int i = 0; i < 100000; ++i)
        profonda += "{\"a\":[";
    // Empty, truncated and non-JSON texts, a byte that is not UTF-8 inside a string, text after
    // the value, and 100000 balanced brackets.
    for (std::string male :
         {std::string(), std::string("{"), std::string("non json"),
          std::string("{\"formato\": \"tovrin/1\xff\"}"), std::string("{\"a\": 1} x"),
          std::string(100000, '[') + std::string(100000, ']'), profonda}) {
        try {
            leggiTestataDaByte(testoInByte(male));
            ADD_FAILURE() << "read: " << male.substr(0, 40);
        } catch (const ErroreCassaforte& e) {
            EXPECT_STREQ(e.what(), "Il file tovrin.json non è leggibile.");
            EXPECT_EQ(e.nome(), "ErroreCassaforte");
        }
    }
    // Parsed but invalid: the validation text, as a plain error.
    try {
        leggiTestataDaByte(testoInByte("[]"));
        ADD_FAILURE();
    } catch (const ErroreCassaforte&) {
        ADD_FAILURE() << "validation failures are plain errors";
    } catch (const Errore& e) {
        EXPECT_STREQ(e.what(), "Testata mancante o illeggibile.");
    }
}

TEST(CreaTestata, ExactBytesRoundTripAndKey) {
    const BufferSicuro password = BufferSicuro::daTesto("una frase lunga di parole");
    NuovaTestata nuova =
        creaTestata(password, "  Famiglia Rossi \u00A0", kKdfMinimo, "2026-11-29T10:15:30.123Z");
    const TestataBunch& t = nuova.testata;
    const std::string id = t["id"].get<std::string>();
    const std::string atteso =
        "{\n"
        "  \"formato\": \"tovrin/1\",\n"
        "  \"id\": \"" +
        id +
        "\",\n"
        "  \"etichetta\": \"Famiglia Rossi\",\n"
        "  \"creata\": \"2026-11-29T10:15:30.123Z\",\n"
        "  \"kdf\": {\n"
        "    \"alg\": \"argon2id13\",\n"
        "    \"ops\": 1,\n"
        "    \"mem\": 8192,\n"
        "    \"sale\": \"" +
        t["kdf"]["sale"].get<std::string>() +
        "\"\n"
        "  },\n"
        "  \"chiave\": \"" +
        t["chiave"].get<std::string>() +
        "\"\n"
        "}\n";
    // The bytes must match the two-space layout with a final line feed, fields in the order
    // creaTestata inserted them.
    const Byte byte = testataInByte(t);
    EXPECT_EQ(byteInTesto(byte), atteso);
    EXPECT_EQ(id.size(), 22U);
    EXPECT_EQ(saleDi(t).size(), 16U);

    const TestataBunch riletta = leggiTestataDaByte(byte);
    // Writing back a header that was read gives the same bytes, so field order and values survive
    // the round trip.
    EXPECT_EQ(testataInByte(riletta), byte);
    EXPECT_EQ(parametriKdf(riletta), kKdfMinimo);

    const BufferSicuro chiavePassword = derivaChiave(password, saleDi(riletta), kKdfMinimo);
    EXPECT_EQ(aEsadecimale(apriChiaveBunch(riletta, chiavePassword)),
              aEsadecimale(nuova.chiaveBunch));
    // A key from another password must fail to open the Bunch key.
    const BufferSicuro sbagliata = derivaChiave("altra", saleDi(riletta), kKdfMinimo);
    EXPECT_THROW(apriChiaveBunch(riletta, sbagliata), ErroreCifratura);

    // The Bunch key is bound to this Bunch: the same bytes under another id do not open.
    TestataBunch spostata = riletta;
    spostata["id"] = "BBECAwQFBgcICQoLDA0ODw";
    EXPECT_THROW(apriChiaveBunch(spostata, chiavePassword), ErroreCifratura);
}

// Blank names, the ideographic space included, fall back to Bunch; a leading byte order mark is
// trimmed and inner double spaces are kept.
TEST(CreaTestata, BunchNames) {
    EXPECT_EQ(etichettaBunch(""), "Bunch");
    EXPECT_EQ(etichettaBunch(" \t\n\u3000"), "Bunch");
    EXPECT_EQ(etichettaBunch("\uFEFF Lavoro  "), "Lavoro");
    EXPECT_EQ(etichettaBunch("a  b"), "a  b");
}

}  // namespace
}  // namespace tovrin
