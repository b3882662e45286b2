/*
 * Exercises Custode against a temporary ArchivioRegistro, an in-memory PortachiaviFinto and a
 * scripted VerificaFinta. The fixture builds one keeper per test and sets Italian so that
 * translated errors compare as literal strings. The cases cover id bounds, the
 * confirm/deny/timeout paths, a missing item, a partially failed forgetting, an absent store, the
 * cached availability answer and damaged list contents.
 */
#include "app/custode/custode.h"

#include <gtest/gtest.h>

#include "app/custode/prova_custode.h"
#include "app/messages/messaggi.h"
#include "replication/registry/archivio_registro.h"
#include "replication/registry/prova_registro.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using test::aspetta;
using test::PortachiaviFinto;
using test::VerificaFinta;

class Custodi : public ::testing::Test {
  protected:
    // Italian is set before any message is built, so the expected texts below are the Italian
    // ones.
    Custodi() { impostaLingua("it"); }
    // Runs the task to completion and returns the ErroreCustode text, or "" on success. Any other
    // exception escapes and fails the test.
    std::string messaggio(QCoro::Task<void> t) {
        try {
            aspetta(std::move(t));
        } catch (const ErroreCustode& e) {
            return e.what();
        }
        return "";
    }
    void conserva(const std::string& id, const std::string& password = "segreta") {
        aspetta(custode.conserva(id, BufferSicuro::daTesto(password)));
    }

    test::CartellaTemporanea cartella;
    ArchivioRegistro archivio{cartella.percorso()};
    PortachiaviFinto portachiavi;
    VerificaFinta verifica;
    // Declared last because members are built in declaration order, and the keeper holds
    // references to the three members above it.
    Custode custode{portachiavi, verifica, archivio};
};

TEST_F(Custodi, AnIdOfOneTo200CharactersNamesAnItem) {
    struct Caso {
        std::size_t lunghezza;
        bool valido;
    };
    // Bounds around kMassimoId: 0 and 201 are rejected, and both the fake store and the list stay
    // without the id; 1 and 200 are kept in both.
    for (const Caso c : {Caso{0, false}, {1, true}, {200, true}, {201, false}}) {
        const std::string id(c.lunghezza, 'b');
        EXPECT_EQ(messaggio(custode.conserva(id, BufferSicuro::daTesto("segreta"))),
                  c.valido ? "" : "Bunch non valido")
            << c.lunghezza;
        EXPECT_EQ(portachiavi.voci.contains(id), c.valido) << c.lunghezza;
        EXPECT_EQ(custode.conservata(id), c.valido) << c.lunghezza;
    }
    // The lambda coroutine turns leggi's result into a Task<void> for messaggio. The empty motivi
    // then shows that validation happens before any user check.
    EXPECT_EQ(messaggio([&]() -> QCoro::Task<void> {
                  co_await custode.leggi(std::string(201, 'b'), "Apri");
              }()),
              "Bunch non valido");
    EXPECT_TRUE(verifica.motivi.empty());
}

TEST_F(Custodi, APasswordIsHandedOverOnlyOnceTheSystemConfirmedTheUser) {
    conserva("casa", "cavallo-batteria");
    using E = VerificaUtente::Esito;
    // With the default confermata outcome the password comes back, and the reason is recorded
    // exactly once.
    const std::optional<BufferSicuro> data = aspetta(custode.leggi("casa", "Apri «Casa»"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->testo(), "cavallo-batteria");
    EXPECT_EQ(verifica.motivi, std::vector<std::string>{"Apri «Casa»"});

    // negata yields an empty result, while scaduta throws the timeout text. Neither removes the
    // id.
    verifica.esito = E::negata;
    EXPECT_FALSE(aspetta(custode.leggi("casa", "Apri «Casa»")));
    verifica.esito = E::scaduta;
    EXPECT_EQ(messaggio([&]() -> QCoro::Task<void> { co_await custode.leggi("casa", "Apri"); }()),
              "Il sistema non ha confermato in tempo che sei tu.");
    // Neither a cancelled nor an unanswered check forgets anything.
    EXPECT_TRUE(custode.conservata("casa"));
}

TEST_F(Custodi, AMissingItemIsSaidWithoutAskingTheUserAndLeavesTheList) {
    conserva("casa");
    // Emptying the fake store makes leggi see nothing kept while the list still names "casa".
    portachiavi.voci.clear();  // deleted by hand in the system's store
    try {
        aspetta(custode.leggi("casa", "Apri «Casa»"));
        FAIL();
    } catch (const ErroreCustode& e) {
        EXPECT_TRUE(e.manca());
        EXPECT_STREQ(e.what(), "manca");
    }
    EXPECT_TRUE(verifica.motivi.empty());
    EXPECT_FALSE(custode.conservata("casa"));
}

TEST_F(Custodi, ForgettingDropsOnlyWhatTheStoreConfirmedGone) {
    for (const char* id : {"a", "b", "c"})
        conserva(id);
    // Deleting "a" again is not a failure, so forgetting moves on. It stops at the refused "b" and
    // never reaches "c", which stays in the store and, together with "b", in the list and
    // restano().
    portachiavi.voci.erase("a");  // missing already: not a failure
    portachiavi.rifiuta = {"b"};
    try {
        aspetta(custode.dimentica({"a", "b", "c"}));
        FAIL();
    } catch (const ErroreCustode& e) {
        EXPECT_STREQ(e.what(),
                     "Non riesco a cancellare la password conservata: portachiavi bloccato");
        EXPECT_EQ(e.restano(), (std::vector<std::string>{"b", "c"}));
    }
    EXPECT_EQ(custode.conservati(), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(portachiavi.voci.contains("c"));

    portachiavi.rifiuta.clear();
    // A second pass fed from the list empties both. The key itself disappears, because
    // scriviElenco removes it instead of writing an empty array.
    aspetta(custode.dimentica(custode.conservati()));
    EXPECT_TRUE(custode.conservati().empty());
    EXPECT_FALSE(archivio.valore(Custode::kChiaveElenco));
    EXPECT_TRUE(portachiavi.voci.empty());
}

TEST_F(Custodi, NoStoreAtAllIsSaidAsSuch) {
    // An absent store makes salva fail as not available, giving the fixed not-available text. The
    // list stays empty because the store write comes first.
    portachiavi.assente = true;
    EXPECT_EQ(messaggio(custode.conserva("casa", BufferSicuro::daTesto("x"))),
              "Deposito sicuro del sistema non disponibile: nessun servizio");
    EXPECT_TRUE(custode.conservati().empty());
}

TEST_F(Custodi, TheSystemCheckIsAskedOncePerRunAndAFailureMeansNo) {
    // The failing check counts as false and is cached: the second call still says false, and the
    // fake was asked only once.
    verifica.guasta = true;
    EXPECT_FALSE(aspetta(custode.disponibile()));
    verifica.guasta = false;
    EXPECT_FALSE(aspetta(custode.disponibile()));
    EXPECT_EQ(verifica.domandeDisponibile, 1);
}

TEST_F(Custodi, AListSpoiltInTheStoreReadsAsWhatItHoldsOfIds) {
    struct Caso {
        const char* testo;
        std::vector<std::string> ids;
    };
    for (const Caso& c :
         {Caso{"non json", {}}, {R"({"a":1})", {}}, {R"(["a", 3, null, "b"])", {"a", "b"}}}) {
        archivio.impostaValore(Custode::kChiaveElenco, c.testo);
        EXPECT_EQ(custode.conservati(), c.ids) << c.testo;
    }
    // After the last case the list holds a and b; keeping "a" again appends a duplicate that is
    // collapsed, and compact JSON is written.
    conserva("a");
    EXPECT_EQ(archivio.valore(Custode::kChiaveElenco), R"(["a","b"])");
}

}  // namespace
}  // namespace tovrin
