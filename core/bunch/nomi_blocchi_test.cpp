/*
 * Checks that block names round-trip through their builders and parsers, that each family's
 * pattern refuses names just outside its limits, that paths are recognised only in their own
 * folder and at one level, and that soundness depends on the bytes matching the fingerprint in the
 * name.
 */
#include "core/bunch/nomi_blocchi.h"

#include <gtest/gtest.h>

#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"

namespace tovrin {
namespace {

// A string of the fingerprint's shape (32 lowercase hex), used where no bytes are checked against
// it.
constexpr const char* kImpronta = "0123456789abcdef0123456789abcdef";
// A clock value of the 9 + 4 + 8 layout that hlcValido accepts.
constexpr const char* kHlc = "0mfz3k2a1.0000.ab12cd34";

TEST(NomiBlocchi, SegmentNames) {
    const std::string nome = nomeSegmento(kHlc, kImpronta);
    EXPECT_EQ(nome, std::string(kHlc) + "_" + kImpronta + ".tv");
    auto letto = leggiNomeSegmento(nome);
    ASSERT_TRUE(letto);
    EXPECT_EQ(letto->hlc, kHlc);
    EXPECT_EQ(letto->impronta, kImpronta);

    // Each name breaks one rule: case, the length of one part, the suffix, the separator before
    // the fingerprint, or the dots of the clock.
    const char* rifiutati[] = {
        "0mfz3k2a1.0000.ab12cd34_0123456789ABCDEF0123456789abcdef.tv",  // upper-case hex
        "mfz3k2a1.0000.ab12cd34_0123456789abcdef0123456789abcdef.tv",   // 8-character ms
        "0mfz3k2a1.0000.ab12cd3_0123456789abcdef0123456789abcdef.tv",   // 7-character device
        "0mfz3k2a1.000.ab12cd34_0123456789abcdef0123456789abcdef.tv",   // 3-character counter
        "0MFZ3K2A1.0000.ab12cd34_0123456789abcdef0123456789abcdef.tv",  // upper-case clock
        "0mfz3k2a1.0000.ab12cd34_0123456789abcdef0123456789abcdef.tvd",
        "0mfz3k2a1.0000.ab12cd34_0123456789abcdef0123456789abcde.tv",  // 31 hex
        "0mfz3k2a1.0000.ab12cd34-0123456789abcdef0123456789abcdef.tv",
        "0mfz3k2a1_0000_ab12cd34_0123456789abcdef0123456789abcdef.tv",
        "",
    };
    for (const char* n : rifiutati)
        EXPECT_FALSE(leggiNomeSegmento(n)) << n;
}

TEST(NomiBlocchi, OtherFolders) {
    EXPECT_EQ(nomeDeposito(0, kImpronta), std::string("000000000_") + kImpronta + ".tvd");
    // A 13-digit millisecond count still fits in nine base-36 characters, since 36^9 is above
    // 10^14.
    EXPECT_EQ(nomeDeposito(1764411330123ULL, kImpronta),
              std::string("0mik4y7gr_") + kImpronta + ".tvd");
    EXPECT_EQ(improntaDeposito(nomeDeposito(1764411330123ULL, kImpronta)), kImpronta);
    // Eight characters before the '_' are one short of the required nine.
    EXPECT_FALSE(improntaDeposito(std::string("00000000_") + kImpronta + ".tvd"));
    EXPECT_EQ(improntaFileJson(std::string(kImpronta) + ".json"), kImpronta);
    EXPECT_FALSE(improntaFileJson(std::string(kImpronta) + ".jsn"));
    EXPECT_FALSE(improntaFileJson(std::string("x") + kImpronta + ".json"));
    EXPECT_EQ(improntaDepositoGettone(std::string("a_") + kImpronta + ".tvf"), kImpronta);
    // Thirteen characters is the longest prefix accepted; the fourteen-character prefix below is
    // refused.
    EXPECT_EQ(improntaDepositoGettone(std::string("0123456789abc_") + kImpronta + ".tvf"),
              kImpronta);
    EXPECT_FALSE(improntaDepositoGettone(std::string("0123456789abcd_") + kImpronta + ".tvf"));
    // An empty prefix is refused even though dividi itself allows it.
    EXPECT_FALSE(improntaDepositoGettone(std::string("_") + kImpronta + ".tvf"));
    EXPECT_EQ(improntaRicevuta(std::string("0123456789abcdef_") + kImpronta + ".tvr"), kImpronta);
    // 'g' is not hex, so a receipt prefix containing it is refused.
    EXPECT_FALSE(improntaRicevuta(std::string("0123456789abcdeg_") + kImpronta + ".tvr"));
}

TEST(NomiBlocchi, RecognisedPathsAndSoundBlocks) {
    using F = FamigliaBlocco;
    const std::string j = std::string(kImpronta) + ".json";
    struct Caso {
        std::string percorso;
        std::optional<F> famiglia;
        bool conImpronta;
    };
    // Expected family and fingerprint presence for each path; the cases at the end must not be
    // recognised at all.
    const Caso casi[] = {
        {"tovrin.json", F::testata, false},
        {"copia.json", F::copia, false},
        {"lapide.json", F::lapide, false},
        {"seg/" + nomeSegmento(kHlc, kImpronta), F::segmento, true},
        {"dep/" + j, F::chiaveDeposito, true},
        {"acc/" + j, F::accesso, true},
        {"rec/" + j, F::recupero, true},
        {"in/" + nomeDeposito(5, kImpronta), F::deposito, true},
        {"ins/abc_" + std::string(kImpronta) + ".tvf", F::depositoGettone, true},
        {"ric/0123456789abcdef_" + std::string(kImpronta) + ".tvr", F::ricevuta, true},
        {"seg/" + j, std::nullopt, false},  // a name of another folder
        {"altro/" + j, std::nullopt, false},
        {j, std::nullopt, false},
        {"seg/sub/" + nomeSegmento(kHlc, kImpronta), std::nullopt, false},
        {"/tovrin.json", std::nullopt, false},
    };
    for (const auto& c : casi) {
        auto b = riconosciBlocco(c.percorso);
        ASSERT_EQ(b.has_value(), c.famiglia.has_value()) << c.percorso;
        if (!b) continue;
        EXPECT_EQ(b->famiglia, *c.famiglia) << c.percorso;
        EXPECT_EQ(b->impronta.has_value(), c.conImpronta) << c.percorso;
    }

    const Byte dati = testoInByte("blocco cifrato");
    // The name is built from the fingerprint of these exact bytes, so only the bytes themselves
    // can break the match.
    const std::string giusto = "acc/" + improntaDi(dati) + ".json";
    EXPECT_TRUE(bloccoIntegro(giusto, dati));
    // One changed character in the bytes no longer matches the fingerprint carried by the name.
    EXPECT_FALSE(bloccoIntegro(giusto, testoInByte("blocco cifratO")));
    // The header path carries no fingerprint, so any bytes count as sound.
    EXPECT_TRUE(bloccoIntegro("tovrin.json", dati));
    // A segment name without a clock or fingerprint is unrecognised, so it is never sound.
    EXPECT_FALSE(bloccoIntegro("seg/x.tv", dati));
}

TEST(NomiBlocchi, ClockValues) {
    EXPECT_TRUE(hlcValido(kHlc));
    // Each value is one device character too short or too long, has a wrong separator, or is
    // empty.
    for (const char* h : {"0mfz3k2a1.0000.ab12cd3", "0mfz3k2a1.0000.ab12cd345",
                          "0mfz3k2a1-0000.ab12cd34", "0mfz3k2a1.00_0.ab12cd34", ""}) {
        EXPECT_FALSE(hlcValido(h)) << h;
    }
}

}  // namespace
}  // namespace tovrin
