/*
 * Exercises Abbinamenti against a real ArchivioRegistro in a temporary folder. The tests check
 * that only digests are stored and that a given token opens the gate, that forgetting a pairing
 * closes it at once, and that a spoilt stored value reads as the well-formed entries it holds.
 */
#include "app/browser/abbinamenti.h"

#include <gtest/gtest.h>

#include "replication/registry/archivio_registro.h"
#include "replication/registry/prova_registro.h"

namespace tovrin {
namespace {

// Each test gets a fresh folder, store and Abbinamenti, and member order matters: archivio is
// built from cartella, and abbinamenti from archivio.
class Abbinati : public ::testing::Test {
  protected:
    test::CartellaTemporanea cartella;
    ArchivioRegistro archivio{cartella.percorso()};
    Abbinamenti abbinamenti{archivio};
};

TEST_F(Abbinati, OnlyTheDigestOfAGivenTokenIsKeptAndOpensTheGate) {
    const BufferSicuro gettone = abbinamenti.abbina("Chromium", "2026-12-14T10:00:00.000Z");
    EXPECT_EQ(gettone.testo().size(), 43U);
    EXPECT_TRUE(abbinamenti.valido(gettone.testo()));
    const std::string memorizzato = *archivio.valore(Abbinamenti::kChiave);
    // The raw token must appear nowhere in the stored JSON.
    EXPECT_EQ(memorizzato.find(gettone.testo()), std::string::npos);

    const auto elenco = abbinamenti.elenco();
    ASSERT_EQ(elenco.size(), 1U);
    EXPECT_EQ(elenco[0].browser, "Chromium");
    EXPECT_EQ(elenco[0].impronta, Abbinamenti::improntaDi(gettone.testo()));

    // A token of 19 characters never opens, even one whose digest were stored.
    const std::string corto(19, 'a');
    // Writing the key replaces the whole array, so the earlier pairing is gone too, which is why
    // the real token fails just after.
    archivio.impostaValore(Abbinamenti::kChiave,
                           R"([{"id":"x","impronta":")" + Abbinamenti::improntaDi(corto) + "\"}]");
    EXPECT_FALSE(abbinamenti.valido(corto));
    EXPECT_FALSE(abbinamenti.valido(gettone.testo()));
    EXPECT_FALSE(abbinamenti.valido(""));
}

TEST_F(Abbinati, AForgottenPairingClosesTheGateAtOnce) {
    const BufferSicuro primo = abbinamenti.abbina("Chrome", "t");
    const BufferSicuro secondo = abbinamenti.abbina("Firefox", "t");
    // elenco keeps the order of pairing, so front() is the first login paired, the one named
    // "Chrome" above.
    const std::string id = abbinamenti.elenco().front().id;
    EXPECT_EQ(abbinamenti.dimentica(id), "Chrome");
    // A second dimentica of the same id finds nothing.
    EXPECT_EQ(abbinamenti.dimentica(id), std::nullopt);
    EXPECT_FALSE(abbinamenti.valido(primo.testo()));
    EXPECT_TRUE(abbinamenti.valido(secondo.testo()));
    abbinamenti.dimenticaTutti();
    EXPECT_FALSE(abbinamenti.valido(secondo.testo()));
    EXPECT_FALSE(archivio.valore(Abbinamenti::kChiave));
}

TEST_F(Abbinati, ASpoiltStoreReadsAsWhatItHoldsOfPairings) {
    const struct {
        const char* testo;
        std::size_t quanti;
    } casi[] = {
        {"not json", 0},
        {R"({"impronta":"ab"})", 0},
        {R"([{"id":"a","impronta":"ab"},{"id":"b"},{"impronta":7},3,{"impronta":"cd"}])", 2},
    };
    // Trace of the third case: only the objects with a string impronta survive. {"id":"b"} has
    // none, 7 is not a string and 3 is not an object, which leaves 2.
    for (const auto& c : casi) {
        archivio.impostaValore(Abbinamenti::kChiave, c.testo);
        EXPECT_EQ(abbinamenti.elenco().size(), c.quanti) << c.testo;
    }
}

}  // namespace
}  // namespace tovrin
