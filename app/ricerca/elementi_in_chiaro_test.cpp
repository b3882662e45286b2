/*
 * Exercises ElementiInChiaro through a real Gestore and Ricercatore. Each test creates a Bunch in
 * a temporary folder, saves logins and runs searches, reading the results back as login codes plus
 * their «trovato in». The fixture's cache wraps the real decryption so that every call adds to
 * decifrati and first runs primaDiDecifrare when it is set. This lets a test count decryptions
 * exactly and make every one of them fail. The tests cover the cache per version, deleted logins,
 * wiping on each kind of close, bodies that cannot be decrypted, and a very large number of
 * guarded values.
 */
#include "app/ricerca/elementi_in_chiaro.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QThreadPool>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/ricerca/confronto.h"
#include "core/crypto/errore.h"
#include "core/logins/salvataggio.h"
#include "replication/places/fabbrica.h"
#include "replication/sync/gestore.h"
#include "replication/sync/prova_gestore.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using test::aspetta;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kOra = "2026-01-01T00:00:00.000Z";
const std::string kPassword = "cavallo-batteria-graffetta-42";

class Elementi : public test::ConRegistro {
  protected:
    ~Elementi() override {
        // The engine's pending broadcasts and every task in Qt's global pool are awaited before
        // the engine stops, so nothing still running reaches members while they are destroyed.
        aspetta(gestore.attendiDiffusioni());
        QThreadPool::globalInstance()->waitForDone();
        ferma(gestore);
    }

    // A Bunch in a folder of its own, left open.
    std::string creaAperto(const std::string& nome) {
        // Each Bunch gets its own subfolder, so the second Bunch created in
        // NothingDecryptedOutlivesTheBunch shares no files with "Casa".
        const std::string cartella = dati.percorso() + "/" + nome;
        std::filesystem::create_directory(cartella);
        RiferimentoLuogo rif{"disco", cartella, cartella, {}, {}};
        // Only the id is kept; tests reopen "Casa" by this id with the same kPassword.
        return aspetta(gestore.crea(fabbrica.apri(rif), rif, nome, BufferSicuro::daTesto(kPassword),
                                    kKdfMinimo))
            .id;
    }

    // Saves a login (a new version of rec when given) with these items, label and value.
    std::string salva(std::optional<std::string> rec, const std::string& codice,
                      const std::vector<std::pair<std::string, std::string>>& elementi,
                      std::string nota = {}) {
        Testata t = nuovaTestata(kOra);
        t.codice = codice;
        // The description "Login <code>" lets trova("login") match every saved login on its header
        // alone, with no «trovato in».
        t.attributo("descrizione").v = "Login " + codice;
        Corpo corpo;
        for (const auto& [etichetta, valore] : elementi) {
            corpo.elementi.push_back(nuovoElemento(etichetta, BufferSicuro::daTesto(valore), kOra));
            // Every item of the login gets the same note, which is how "porta" finds login b with
            // the suffix "(nota)".
            corpo.elementi.back().nota = nota;
            t.etichette.push_back(etichetta);
        }
        return aspetta(gestore.salva(std::move(rec), std::move(t), std::move(corpo)));
    }

    // A new version of rec whose first item has a new value; the old one stays, obsolete.
    void sostituisciPrimo(const std::string& rec, const std::string& valore) {
        // This requires an open Bunch and an existing rec, because the header and body are
        // dereferenced without a check.
        Cassaforte& c = *gestore.aperta();
        Testata t = *c.testataLogin(rec);
        Corpo corpo = *c.corpo(rec);
        const std::string ora = "2026-02-01T00:00:00.000Z";
        // The later timestamp makes a newer version. The replaced value stays as an obsolete item,
        // which is why "alfa" is later still found with "(obsoleto)".
        sostituisci(corpo, corpo.elementi.front().id, ora, BufferSicuro::daTesto(valore), ora);
        aspetta(gestore.salva(rec, std::move(t), std::move(corpo)));
    }

    // The codes the search finds among every row of the open Bunch, with their «trovato in».
    std::vector<std::string> trova(std::string_view testo) {
        // The rows are read afresh on every call so that a new version or a deletion is seen.
        // t.indice indexes this same vector.
        const auto& voci = gestore.aperta()->elenco(true);
        std::vector<std::string> codici;
        for (const auto& t :
             ricercatore.cerca(voci, {analizzaRicerca(testo), false, {}}, &cache).righe) {
            codici.push_back(voci[t.indice].testata->codice);
            // A code with no suffix matched on its header. For example, "a trovato in «password»"
            // matched an item label.
            if (!t.trovatoIn.empty()) codici.back() += " " + t.trovatoIn;
        }
        return codici;
    }

    test::CartellaTemporanea dati;
    Fabbrica fabbrica{orario};
    Gestore gestore{registro, fabbrica, orario};
    int decifrati = 0;
    std::function<void()> primaDiDecifrare;
    // The wrapper counts and can throw before the real decryption runs, so a throwing
    // primaDiDecifrare makes every decryption fail.
    ElementiInChiaro cache{gestore, [this](Cassaforte& c, const VoceElenco& v) {
                               ++decifrati;
                               if (primaDiDecifrare) primaDiDecifrare();
                               return ElementiInChiaro::corpoDellaVersione(c, v);
                           }};
    Ricercatore ricercatore;
};

TEST_F(Elementi, EachVersionIsDecryptedOnceAndANewVersionAgain) {
    creaAperto("Casa");
    const std::string a = salva(std::nullopt, "a", {{"password", "alfa-1"}});
    salva(std::nullopt, "b", {{"pin", "4321"}}, "dietro la porta");
    salva(std::nullopt, "c", {});

    EXPECT_THAT(trova("alfa"), ElementsAre("a trovato in «password»"));
    // Three logins give three decryptions even though only a matches. Login c has no items, but
    // its body is still read once.
    EXPECT_EQ(decifrati, 3) << "each login once, as the search needed its items";
    EXPECT_THAT(trova("4321"), ElementsAre("b trovato in «pin»"));
    EXPECT_THAT(trova("porta"), ElementsAre("b trovato in «pin» (nota)"));
    EXPECT_THAT(trova("login"), ElementsAre("a", "b", "c"));
    EXPECT_EQ(decifrati, 3) << "later searches read the cache";

    // The new version changes a's row, so its entry is decrypted again and decifrati goes from 3
    // to 4. quanti stays at 3 because the entry is replaced, not added.
    sostituisciPrimo(a, "beta-2");
    EXPECT_THAT(trova("beta"), ElementsAre("a trovato in «password»"));
    EXPECT_EQ(decifrati, 4) << "only the new version";
    EXPECT_THAT(trova("alfa"), ElementsAre("a trovato in «password» (obsoleto)"))
        << "the new version's items, not the old version's";
    EXPECT_EQ(cache.quanti(), 3u) << "the new version replaced the old one's entry";
    EXPECT_EQ(decifrati, 4);
}

TEST_F(Elementi, ADeletedLoginIsSearchedAsItWasLastWritten) {
    creaAperto("Casa");
    const std::string a = salva(std::nullopt, "a", {{"password", "alfa-1"}});
    aspetta(gestore.elimina(a));
    // A deleted login's row is left out unless the search asks for deleted logins by status.
    EXPECT_THAT(trova("alfa"), IsEmpty());
    // The items found are those of the write the deletion removed, as corpoDellaVersione reads
    // them.
    EXPECT_THAT(trova("stato:eliminato alfa"), ElementsAre("a trovato in «password»"));
}

TEST_F(Elementi, NothingDecryptedOutlivesTheBunch) {
    const std::string casa = creaAperto("Casa");
    // Whoever hears of a close finds the cache already empty.
    // Kept by the listener, which the engine calls again after this body ends.
    auto visti = std::make_shared<std::vector<std::size_t>>();
    gestore.suCambio([this, visti] {
        // The size is recorded only at notifications where no Bunch is open, so what it captures
        // is what a close listener sees.
        if (gestore.aperta() == nullptr) visti->push_back(cache.quanti());
    });
    std::vector<std::size_t>& vistiChiusa = *visti;
    struct Caso {
        const char* come;
        std::function<void()> chiudi;
    };
    const std::vector<Caso> casi = {
        {"locked", [&] { gestore.chiudi(); }},
        {"another Bunch created", [&] { creaAperto("Ufficio"); }},
        {"opened again",
         [&] {
             OpzioniApertura solo;
             solo.soloApertura = true;
             aspetta(gestore.apri(casa, BufferSicuro::daTesto(kPassword), std::nullopt, solo));
         }},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.come);
        // Each case starts from "Casa" open: it is reopened if the previous case left nothing
        // open.
        if (!gestore.aperta()) aspetta(gestore.apri(casa, BufferSicuro::daTesto(kPassword)));
        // A new code per round comes from the counter, which is 0 on the first round and so gives
        // "x0".
        const std::string codice = std::string("x") + std::to_string(decifrati);
        salva(std::nullopt, codice, {{"password", "segreto"}});
        ASSERT_FALSE(trova("segreto").empty());
        ASSERT_GT(cache.quanti(), 0u);
        // Cleared only after the search, so only notifications caused by caso.chiudi are checked.
        vistiChiusa.clear();

        caso.chiudi();
        EXPECT_EQ(cache.quanti(), 0u);
        EXPECT_THAT(vistiChiusa, ::testing::Each(0u));
        // Each(0u) also passes on an empty vector, so this line proves that at least one close
        // notification arrived.
        EXPECT_FALSE(vistiChiusa.empty());
    }

    // Decrypted anew from the Bunch open now, never served from before.
    const int prima = decifrati;
    // After the last case "Casa" is open again, but its entries were wiped when it was reopened.
    // This search must therefore decrypt again.
    EXPECT_FALSE(trova("segreto").empty());
    EXPECT_GT(decifrati, prima);
    // With nothing open there is nothing to decrypt from, nor anything kept.
    const VoceElenco voce = gestore.aperta()->elenco(true).front();
    // The row is taken while the Bunch is open. After closing, elementi must answer empty without
    // calling the decryption.
    const int aperto = decifrati;
    gestore.chiudi();
    EXPECT_THAT(cache.elementi(voce), IsEmpty());
    EXPECT_EQ(decifrati, aperto);
    EXPECT_EQ(cache.quanti(), 0u);
}

// The throw comes before corpoDellaVersione, so the only decryption fails. Three searches still
// leave decifrati at 1, because the empty result is kept.
TEST_F(Elementi, ABodyThatCannotBeDecryptedGivesNothingAndIsNotTriedAgain) {
    creaAperto("Casa");
    salva(std::nullopt, "a", {{"password", "alfa-1"}});
    primaDiDecifrare = [] { throw ErroreCifratura(); };
    EXPECT_THAT(trova("alfa"), IsEmpty());
    // "-alfa" drops logins whose items contain "alfa". With no items readable, a stays in the
    // results.
    EXPECT_THAT(trova("-alfa"), ElementsAre("a"));
    EXPECT_THAT(trova("login"), ElementsAre("a")) << "the header still matches";
    EXPECT_EQ(decifrati, 1);
}

// A large Bunch's values all fit: guarded memory is taken in blocks, not per value, which would
// run the process out of memory mappings (some 65,000) before 10,000 logins of five items.
TEST_F(Elementi, ThirtyThousandValuesStayReadable) {
    // A Bunch is opened only so that elementi, which answers empty with nothing open, calls the
    // decryption. The custom decryption never reads that Bunch.
    creaAperto("Casa");
    constexpr int kLogin = 20;
    constexpr int kPerLogin = 1500;
    // Every hundredth value (i = 0, 100, … 1400) gets 70,000 extra 'x' characters: 15 large values
    // per login, 300 in all. The blocks must therefore hold large values as well as short ones.
    const auto valore = [](const std::string& rec, int i) {
        return rec + "-" + std::to_string(i) + (i % 100 == 0 ? std::string(70'000, 'x') : "");
    };
    // This separate cache builds each body from v.rec alone: 20 logins of 1500 items make 30,000
    // values.
    ElementiInChiaro molti(gestore, [&](Cassaforte&, const VoceElenco& v) {
        Corpo corpo;
        for (int i = 0; i < kPerLogin; ++i)
            corpo.elementi.push_back(
                nuovoElemento("e", BufferSicuro::daTesto(valore(v.rec, i)), kOra));
        return std::optional(std::move(corpo));
    });
    std::vector<VoceElenco> voci(kLogin);
    for (int r = 0; r < kLogin; ++r) {
        voci[r].rec = "r" + std::to_string(r);
        // The rows are built by hand. Distinct rec values keep 20 separate entries.
        voci[r].versione = "1";
        ASSERT_EQ(molti.elementi(voci[r]).size(), static_cast<std::size_t>(kPerLogin));
    }
    // The second pass runs after all 20 logins are loaded, so earlier values must survive later
    // allocations. Indices 0 and 100 are large values; 1, 99 and 1499 are short ones.
    for (const auto& v : voci) {
        const auto elementi = molti.elementi(v);
        for (int i : {0, 1, 99, 100, kPerLogin - 1})
            EXPECT_TRUE(elementi[i].valore.testo() == valore(v.rec, i)) << v.rec << " " << i;
    }
}

}  // namespace
}  // namespace tovrin
