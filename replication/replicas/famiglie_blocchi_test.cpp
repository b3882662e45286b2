/*
 * Table tests for the block-name rules and the header key. Paths are checked for the fingerprint
 * they carry or for having none. Real data is checked against the fingerprint in its name. Single
 * edits to a fixed header show which members change the key and which do not.
 */
#include "replication/replicas/famiglie_blocchi.h"

#include <gtest/gtest.h>

#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

// 32 lowercase letters pass the name patterns, but this is not the fingerprint of any data used
// here.
const std::string h(32, 'a');  // a fingerprint's shape

TEST(FamiglieBlocchi, FingerprintOfAPath) {
    struct Caso {
        std::string percorso;
        std::optional<std::string> impronta;
    };
    // The rejections show how strict the patterns are: an uppercase "A" in a segment prefix, a
    // ".tvd" extension on a segment, a ".tvd" name in acc, a "g" in a receipt's hex prefix, and
    // uppercase fingerprints all give nothing. Top-level blocks and unknown families also give
    // nothing.
    const Caso casi[] = {
        {"seg/00000000a.0000.abcdefgh_" + h + ".tv", h},
        {"seg/x.tv", std::nullopt},
        {"seg/00000000A.0000.abcdefgh_" + h + ".tv", std::nullopt},
        {"seg/00000000a.0000.abcdefgh_" + h + ".tvd", std::nullopt},
        {"dep/00000000a_" + h + ".tvd", h},
        {"dep/" + h + ".json", h},
        {"in/00000000a_" + h + ".tvd", h},
        {"in/" + h + ".json", h},
        {"acc/" + h + ".json", h},
        {"acc/00000000a_" + h + ".tvd", std::nullopt},
        {"rec/" + h + ".json", h},
        {"ins/a_" + h + ".tvf", h},
        {"ins/00000000000000_" + h + ".tvf", std::nullopt},  // 14 characters before the "_"
        {"ric/0123456789abcdef_" + h + ".tvr", h},
        {"ric/0123456789abcdeg_" + h + ".tvr", std::nullopt},
        {"acc/" + std::string(32, 'A') + ".json", std::nullopt},
        {"tovrin.json", std::nullopt},
        {"copia.json", std::nullopt},
        {"lapide.json", std::nullopt},
        {"altro/" + h + ".json", std::nullopt},
        {"seg/acc/" + h + ".json", std::nullopt},
    };
    for (const auto& caso : casi)
        EXPECT_EQ(improntaPercorso(caso.percorso), caso.impronta) << caso.percorso;
}

TEST(FamiglieBlocchi, ASoundBlockHasTheFingerprintOfItsName) {
    // f is the real fingerprint of these bytes, so only paths whose names carry f are sound.
    const Byte dati = testoInByte("un blocco cifrato");
    const std::string f = improntaDi(dati);
    struct Caso {
        std::string percorso;
        bool sano;
    };
    const Caso casi[] = {
        {"dep/00000000a_" + f + ".tvd", true},
        {"dep/" + f + ".json", true},
        {"in/00000000a_" + f + ".tvd", true},
        {"in/" + f + ".json", true},
        {"in/" + h + ".json", false},     // another block's fingerprint
        {"altro/" + f + ".json", false},  // no family
        {"tovrin.json", false},           // travels on its own, never as a block
    };
    for (const auto& caso : casi)
        EXPECT_EQ(bloccoSano(caso.percorso, dati), caso.sano) << caso.percorso;
}

// A complete header used as the baseline that each case edits one member of.
Json testata() {
    return Json::parse(R"({"formato":"tovrin/1","id":"AAECAwQFBgcICQoLDA0ODw","etichetta":"Casa",
        "creata":"2026-01-01T00:00:00.000Z","kdf":{"alg":"argon2id13","ops":3,"mem":134217728,
        "sale":"AAECAwQFBgcICQoLDA0ODw"},"chiave":"abc"})");
}

TEST(FamiglieBlocchi, HeaderKeyIgnoresLabelAndCreationOnly) {
    struct Caso {
        const char* nome;
        void (*cambia)(Json&);
        bool stessa;
    };
    // Reordering members, adding one, or writing ops as 3.0 keep the key equal, as does editing
    // the label or the creation time. Changing any keyed member, or dropping kdf, which turns its
    // four entries into nulls, makes the headers differ.
    const Caso casi[] = {
        {"label changed elsewhere", [](Json& t) { t["etichetta"] = "Altro"; }, true},
        {"creation time", [](Json& t) { t["creata"] = "2027-01-01T00:00:00.000Z"; }, true},
        {"an extra member", [](Json& t) { t["nuovo"] = 1; }, true},
        {"members in another order",
         [](Json& t) {
             const Json k = t["kdf"];
             t.erase("kdf");
             t["kdf"] = k;
         },
         true},
        {"ops written as a fraction", [](Json& t) { t["kdf"]["ops"] = 3.0; }, true},
        {"salt", [](Json& t) { t["kdf"]["sale"] = "BAECAwQFBgcICQoLDA0ODw"; }, false},
        {"wrapped key", [](Json& t) { t["chiave"] = "abd"; }, false},
        {"memory", [](Json& t) { t["kdf"]["mem"] = 67108864; }, false},
        {"identifier", [](Json& t) { t["id"] = "BAECAwQFBgcICQoLDA0ODw"; }, false},
        {"format", [](Json& t) { t["formato"] = "tovrin/2"; }, false},
        {"no kdf", [](Json& t) { t.erase("kdf"); }, false},
    };
    for (const auto& caso : casi) {
        Json altra = testata();
        caso.cambia(altra);
        EXPECT_EQ(stessaTestata(testata(), altra), caso.stessa) << caso.nome;
    }
    // The exact key text: compact, in the fixed member order, with the integer written as 3.
    EXPECT_EQ(chiaveTestata(testata()),
              R"(["tovrin/1","AAECAwQFBgcICQoLDA0ODw","argon2id13",3,134217728,)"
              R"("AAECAwQFBgcICQoLDA0ODw","abc"])");
}

}  // namespace
}  // namespace tovrin
