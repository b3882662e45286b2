/*
 * Tests of restoring and duplicating. They check that aggiungiMancanti brings the missing items as
 * obsolete from now while already obsolete ones keep their date, that corpoRipristinato returns an
 * old value as a new item in use and gives a body validaLogin accepts over the current one, and
 * that duplicato copies only items in use. Bodies are built with dichiaraObsoleto and sostituisci
 * from salvataggio.h.
 */
#include "core/logins/ripristino.h"

#include <gtest/gtest.h>

#include "core/logins/salvataggio.h"

namespace tovrin {
namespace {

// Items are built at kPrima and operations run at kOra, so each assertion can tell which date an
// item got.
constexpr std::string_view kPrima = "2025-01-01T00:00:00.000Z";
constexpr std::string_view kOra = "2025-06-01T00:00:00.000Z";

Elemento elemento(std::string_view etichetta, std::string_view valore, bool obsoleto = false) {
    Elemento e = nuovoElemento(etichetta, BufferSicuro::daTesto(std::string(valore)), kPrima);
    if (obsoleto) dichiaraObsoleto(e, kPrima, kPrima);
    return e;
}

Testata nuovaTestataDescritta() {
    Testata t = nuovaTestata(kPrima);
    t.codice = "banca";
    t.attributo("descrizione").v = "Banca";
    return t;
}

TEST(Ripristino, WhatTheKeptBodyLacksComesAlongObsoleteFromNow) {
    Corpo vecchio;
    vecchio.elementi.push_back(elemento("password", "vecchia"));
    Corpo attuale;
    // Same id as the restored item, so aggiungiMancanti skips it instead of adding a duplicate.
    attuale.elementi.push_back(vecchio.elementi[0].copia());
    dichiaraObsoleto(attuale.elementi[0], kPrima, kPrima);
    attuale.elementi.push_back(elemento("password", "nuova"));
    attuale.elementi.push_back(elemento("pin", "1234", true));

    Corpo ripristinato = vecchio.copia();
    aggiungiMancanti(ripristinato, attuale, kOra);
    ASSERT_EQ(ripristinato.elementi.size(), 3u) << "nothing lost, nothing doubled";
    EXPECT_TRUE(ripristinato.elementi[0].inUso())
        << "the restored version's own items as they were";
    EXPECT_EQ(ripristinato.elementi[1].valore.testo(), "nuova");
    EXPECT_EQ(ripristinato.elementi[1].obsoletoDal, std::string(kOra));
    EXPECT_EQ(ripristinato.elementi[2].obsoletoDal, std::string(kPrima))
        << "already obsolete: kept";
}

TEST(Ripristino, AnItemObsoleteSinceComesBackAsANewCopyBesideIt) {
    Corpo passato;
    passato.elementi.push_back(elemento("pin", "1234"));
    passato.elementi.push_back(elemento("email", "a@b.it"));
    Corpo attuale = passato.copia();
    Elemento& nuovo =
        sostituisci(attuale, passato.elementi[0].id, kPrima, BufferSicuro::daTesto("5678"), kPrima);
    const std::string idNuovo = nuovo.id;

    const Corpo fatto = corpoRipristinato(passato, attuale, kOra);
    // The old pin as it stands, the email, a new copy holding "1234" and the later value marked
    // obsolete at kOra.
    ASSERT_EQ(fatto.elementi.size(), 4u);
    const auto inUso = [&](std::string_view etichetta) {
        std::vector<std::string> valori;
        for (const Elemento& e : fatto.elementi)
            if (e.inUso() && e.etichetta == etichetta) valori.emplace_back(e.valore.testo());
        return valori;
    };
    EXPECT_EQ(inUso("pin"), std::vector<std::string>{"1234"}) << "the restored value, in use";
    EXPECT_EQ(inUso("email"), std::vector<std::string>{"a@b.it"});
    for (const Elemento& e : fatto.elementi) {
        if (e.id == passato.elementi[0].id) {
            EXPECT_EQ(e.obsoletoDal, std::string(kPrima)) << "never undone";
        }
        if (e.id == idNuovo) {
            EXPECT_EQ(e.obsoletoDal, std::string(kOra)) << "the later value stays, obsolete";
        }
    }
    // The model accepts it over the current body.
    EXPECT_NO_THROW(validaLogin(nuovaTestataDescritta(), fatto, &attuale));
}

TEST(Ripristino, ADuplicateCopiesOnlyTheItemsInUseAsNewOnes) {
    Login origine;
    origine.testata = nuovaTestata(kPrima);
    origine.testata.codice = "banca";
    origine.testata.origine = "importazione: x.json";
    origine.corpo.elementi.push_back(elemento("password", "s3gr3t0"));
    origine.corpo.elementi[0].segreto = true;
    // An obsolete item, which the duplicate must leave out.
    origine.corpo.elementi.push_back(elemento("pin", "1234", true));

    // The code is used as given.
    const Login copia = duplicato(origine, "Banca (copia)", "7", kOra);
    EXPECT_EQ(copia.testata.codice, "7");
    EXPECT_EQ(copia.testata.attributo("descrizione").v, "Banca (copia)");
    EXPECT_EQ(copia.testata.creato, kOra);
    EXPECT_FALSE(copia.testata.origine);
    ASSERT_EQ(copia.corpo.elementi.size(), 1u);
    const Elemento& e = copia.corpo.elementi[0];
    // A new id shows the item was rebuilt, not copied.
    EXPECT_NE(e.id, origine.corpo.elementi[0].id);
    EXPECT_EQ(e.valore.testo(), "s3gr3t0");
    EXPECT_TRUE(e.segreto);
    EXPECT_EQ(e.inserito, kOra);
}

}  // namespace
}  // namespace tovrin
