/*
 * Tests the request functions, using a prepared person from the test bench as a ready-made
 * request. They check that a new request's keys come from the password bytes as given and that the
 * code holds compact JSON in field order. They check which names and Argon2id costs are refused,
 * and with which message. They check what richiestaValida demands of each field, with and without
 * a fresh signature, and how leggiRichiesta treats codes that are pasted with white space, cut
 * short, malformed or altered.
 */
#include "core/utenti/richieste.h"

#include <gtest/gtest.h>

#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/utenti/banco_utenti.h"
#include "testing/errore_di.h"

namespace tovrin {
namespace {

using namespace test;

// Built once and shared by every test, so its derivation runs a single time. Its request has ops 1
// and mem 8192, as the code test expects.
const Persona& anna() {
    static const Persona p = persona("Anna");
    return p;
}

// Builds a code from any JSON, bypassing creaRichiesta and its checks, so altered or unsigned
// values can be fed to leggiRichiesta.
std::string codiceDi(const Json& richiesta) {
    return std::string(kPrefissoRichiesta) + aBase64Url(testoInByte(richiesta.dump()));
}

TEST(CreaRichiesta, AtTheDefaultCostTheKeysComeFromThePasswordAsTyped) {
    // "é" written as e and a combining accent: not brought to NFC.
    const std::string password = "caffe\xcc\x81 lungo";
    // The padded name shows that the stored name is trimmed.
    const RichiestaCreata c = creaRichiesta("  Zoë  ", testoInByte(password));
    const Richiesta& r = c.richiesta;
    EXPECT_EQ(r.nome, "Zoë");
    // With no parameters passed, creaRichiesta uses kKdfPredefinito, which these checks pin to 3
    // and 134217728.
    EXPECT_EQ(r.ops, 3);
    EXPECT_EQ(r.mem, 134217728);
    EXPECT_TRUE(richiestaValida(r));

    // Deriving again from the same bytes and salt must give the same public keys, which shows the
    // combining accent reached the derivation unchanged.
    const BufferSicuro kek = derivaChiave(password, daBase64Url(r.sale), kKdfPredefinito);
    const Identita identita = identitaDaKek(kek);
    EXPECT_EQ(r.pubFirma, aBase64Url(identita.firma.pubblica));
    EXPECT_EQ(r.pubBox, aBase64Url(identita.box.pubblica));

    EXPECT_EQ(c.impronta, improntaChiave(r.pubFirma));
    EXPECT_EQ(c.codice, codiceRichiesta(r));
    EXPECT_TRUE(c.codice.starts_with("tovrin-richiesta/1:"));
    // Round trip: reading the code gives back an equal request.
    EXPECT_EQ(leggiRichiesta(c.codice), r);
}

TEST(CreaRichiesta, TheCodeHoldsTheCompactJsonInItsFieldOrder) {
    const Richiesta& r = anna().richiesta;
    const std::string codice = codiceRichiesta(r);
    const std::string json =
        byteInTesto(daBase64Url(std::string_view(codice).substr(kPrefissoRichiesta.size())));
    // The exact JSON text, with no spaces and with keys in the order json() inserts them.
    EXPECT_EQ(json, "{\"nome\":\"Anna\",\"sale\":\"" + r.sale + "\",\"ops\":1,\"mem\":8192," +
                        "\"pubBox\":\"" + r.pubBox + "\",\"pubFirma\":\"" + r.pubFirma +
                        "\",\"firma\":\"" + r.firma + "\"}");
    // Two requests from the same password differ: each has its own salt.
    EXPECT_NE(
        creaRichiesta("Anna", testoInByte("la parola di Anna"), kKdfMinimo).richiesta.pubFirma,
        r.pubFirma);
}

TEST(CreaRichiesta, NamesAndCostsItRefuses) {
    // One emoji, four UTF-8 bytes.
    const std::string emoji = "\xf0\x9f\x94\x91";  // two UTF-16 code units
    std::string trenta, trentuno;
    // trenta is 60 UTF-16 units, exactly the limit. trentuno is one emoji more, 62 units.
    for (int i = 0; i < 30; ++i)
        trenta += emoji;
    trentuno = trenta + emoji;
    struct Caso {
        std::string nome;
        ParametriKdf parametri;
        const char* errore;
    };
    // Going by these cases, ops 1 to 6 and mem 8192 to 268435456 pass and values just outside
    // either range are refused. Sixty characters pass and 61 fail, with or without surrounding
    // spaces.
    const Caso casi[] = {
        {"", kKdfMinimo, "ErroreUtenti: Scrivi il tuo nome."},
        {" \t\n\xc2\xa0", kKdfMinimo, "ErroreUtenti: Scrivi il tuo nome."},
        {std::string(60, 'a'), kKdfMinimo, "nessun errore"},
        {" " + std::string(60, 'a') + " ", kKdfMinimo, "nessun errore"},
        {std::string(61, 'a'), kKdfMinimo,
         "ErroreUtenti: Nome troppo lungo (al massimo 60 caratteri)."},
        {trenta, kKdfMinimo, "nessun errore"},
        {trentuno, kKdfMinimo, "ErroreUtenti: Nome troppo lungo (al massimo 60 caratteri)."},
        {"Anna", {6, 8192}, "nessun errore"},
        {"Anna", {1, 268435456}, "nessun errore"},
        {"Anna", {7, 8192}, "ErroreUtenti: Parametri Argon2id non ammessi in una richiesta."},
        {"Anna", {1, 268435457}, "ErroreUtenti: Parametri Argon2id non ammessi in una richiesta."},
        {"Anna", {0, 8192}, "ErroreUtenti: Parametri Argon2id non ammessi in una richiesta."},
        {"Anna", {1, 8191}, "ErroreUtenti: Parametri Argon2id non ammessi in una richiesta."},
        // The name is checked before anything costly.
        {"", {7, 8192}, "ErroreUtenti: Scrivi il tuo nome."},
    };
    // erroreDi gives the class and message of what was thrown, or nessun errore when nothing was.
    for (const Caso& c : casi) {
        // The large-memory case is derived for real: only with a cheap pass count.
        EXPECT_EQ(erroreDi([&] { creaRichiesta(c.nome, testoInByte("x"), c.parametri); }), c.errore)
            << c.nome << " " << c.parametri.ops << "/" << c.parametri.mem;
    }
}

// Each case changes one field of Anna's request and, when firmataDiNuovo is set, signs it again.
// This tells failures of form apart from failures of signature.
TEST(RichiestaValida, WhatARequestMustHold) {
    struct Caso {
        const char* cosa;
        const char* campo;
        Json valore;
        bool firmataDiNuovo;  // the requester signs the changed request
        bool valida;
    };
    // The unsigned changes that stay valid, an extra field and ops written as 1.0, show what the
    // signature does not cover. The altered name and the foreign signature show what it does.
    const Caso casi[] = {
        {"an extra field", "altro", 1, false, true},
        {"ops as 1.0, the same number to the page", "ops", 1.0, false, true},
        {"the largest cost an opening tries", "mem", 268435456, true, true},
        {"a name of 60", "nome", std::string(60, 'n'), true, true},
        {"an altered name", "nome", "Mallory", false, false},
        {"a blank name", "nome", " \t ", true, false},
        {"a name of 61", "nome", std::string(61, 'n'), true, false},
        {"a name that is not a text", "nome", 7, true, false},
        {"a salt of 15 bytes", "sale", aBase64Url(Byte(15, 1)), true, false},
        {"a salt with padding", "sale", aBase64Url(Byte(16, 1)) + "==", true, false},
        {"a box key of 31 bytes", "pubBox", aBase64Url(Byte(31, 1)), true, false},
        {"ops 0", "ops", 0, true, false},
        {"ops 7", "ops", 7, true, false},
        {"mem 8191", "mem", 8191, true, false},
        {"mem 268435457", "mem", 268435457, true, false},
        {"ops as a text", "ops", "1", true, false},
        {"ops 1.5", "ops", 1.5, true, false},
        {"ops too large for any integer", "ops", 1e300, true, false},
        {"no signature", "firma", nullptr, false, false},
        {"another's signature", "firma", "AAAA", false, false},
    };
    EXPECT_TRUE(richiestaValida(anna().richiesta.json()));
    for (const Caso& c : casi) {
        Json r = anna().richiesta.json();
        r[c.campo] = c.valore;
        // richiestaFirmata signs again with Anna's key, so only the field rules can refuse these
        // cases.
        if (c.firmataDiNuovo) r = richiestaFirmata(r, anna());
        EXPECT_EQ(richiestaValida(r), c.valida) << c.cosa;
    }
    // Non-objects and an empty object are refused without raising.
    for (const Json& v : {Json(nullptr), Json::array(), Json("richiesta"), Json::object()}) {
        EXPECT_FALSE(richiestaValida(v)) << v;
    }
    // A missing integer field is refused as well.
    Json senzaMem = anna().richiesta.json();
    senzaMem.erase("mem");
    EXPECT_FALSE(richiestaValida(senzaMem));
}

TEST(LeggiRichiesta, CodesAsPeoplePasteThem) {
    const Richiesta& r = anna().richiesta;
    const std::string codice = codiceRichiesta(r);
    std::string spezzato;
    // Cuts the code into 16-character pieces and puts a CRLF and then a space, tab and NBSP
    // between them in turn, as mail or chat might.
    for (std::size_t i = 0; i < codice.size(); i += 16) {
        spezzato += codice.substr(i, 16);
        spezzato += i % 32 == 0 ? "\r\n" : " \t\xc2\xa0";  // line breaks, spaces, NBSP
    }
    // The name is stored with surrounding spaces and then signed, so the signature holds and
    // leggiRichiesta still has to trim.
    Json conSpazi = r.json();
    conSpazi["nome"] = "  Anna ";
    struct Caso {
        const char* cosa;
        std::string codice;
        const char* errore;
    };
    // The prefix is checked first. Decoding and parsing failures then give the unreadable message,
    // and anything that parses but is not a valid request, even [1,2], gives the tampered message.
    const Caso casi[] = {
        {"as made", codice, "nessun errore"},
        {"broken over lines and spaced", "  " + spezzato + "\n", "nessun errore"},
        {"without the prefix", codice.substr(kPrefissoRichiesta.size()),
         "ErroreUtenti: Non è un codice di richiesta di tovrin."},
        {"another code", "tovrin-buca/1:abc",
         "ErroreUtenti: Non è un codice di richiesta di tovrin."},
        {"empty", "", "ErroreUtenti: Non è un codice di richiesta di tovrin."},
        {"nothing after the prefix",
         "tovrin-richiesta/1:", "ErroreUtenti: Codice di richiesta incompleto o illeggibile."},
        {"cut short", codice.substr(0, codice.size() - 20),
         "ErroreUtenti: Codice di richiesta incompleto o illeggibile."},
        {"not base64url", "tovrin-richiesta/1:eyJub21lIjoiQSJ9*",
         "ErroreUtenti: Codice di richiesta incompleto o illeggibile."},
        {"not UTF-8", "tovrin-richiesta/1:" + aBase64Url(Byte{'"', 0xff, '"'}),
         "ErroreUtenti: Codice di richiesta incompleto o illeggibile."},
        {"not JSON", "tovrin-richiesta/1:" + aBase64Url(testoInByte("{nome:")),
         "ErroreUtenti: Codice di richiesta incompleto o illeggibile."},
        {"JSON but no request", "tovrin-richiesta/1:" + aBase64Url(testoInByte("[1,2]")),
         "ErroreUtenti: Codice di richiesta non valido o manomesso (la firma non torna)."},
        {"an altered name", codiceDi([&] {
             Json j = r.json();
             j["nome"] = "Anne";
             return j;
         }()),
         "ErroreUtenti: Codice di richiesta non valido o manomesso (la firma non torna)."},
        {"a name signed with spaces around it", codiceDi(richiestaFirmata(conSpazi, anna())),
         "nessun errore"},
    };
    // The inner checks run only when reading succeeds, and every accepted case must yield Anna
    // with her signing key.
    for (const Caso& c : casi) {
        EXPECT_EQ(erroreDi([&] {
                      const Richiesta letta = leggiRichiesta(c.codice);
                      EXPECT_EQ(letta.nome, "Anna") << c.cosa;
                      EXPECT_EQ(letta.pubFirma, r.pubFirma) << c.cosa;
                  }),
                  c.errore)
            << c.cosa;
    }
}

}  // namespace
}  // namespace tovrin
