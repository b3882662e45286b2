/*
 * Tests unisciVoce, which merges an incoming entry (Voce) into a stored login or, given no login,
 * builds a new one. It returns the new header and body with counts of what was added, ignored,
 * made obsolete or left without a label. The helpers below build the inputs: salvato gives the
 * stored login, elemento and voce give the incoming items, and righe flattens a body into text
 * that compares in one step. The table test runs each case against the same base login and
 * requires the result to pass validaLogin against the body it replaces.
 */
#include "core/logins/unione.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/logins/salvataggio.h"

namespace tovrin {
namespace {

// Three ordered times: the login is saved at t0, every incoming Voce says it was modified at t1,
// and ora is the time of the merge. The expectations tell these apart to show which time each
// field takes.
constexpr const char* t0 = "2024-01-01T00:00:00.000Z";
constexpr const char* t1 = "2024-02-01T00:00:00.000Z";
constexpr const char* ora = "2024-03-01T00:00:00.000Z";
// The origin text the merge stamps on new elements and on a new login's header.
constexpr const char* origine = "deposito: Anna";

// A login saved at t0: description "Banca", a user name and a secret password.
Login salvato() {
    Testata t = nuovaTestata(t0);
    t.attributo("descrizione").v = "Banca";
    t.codice = "1";
    Corpo c;
    c.elementi.push_back(nuovoElemento("username", BufferSicuro::daTesto("mario"), t0));
    Elemento p = nuovoElemento("password", BufferSicuro::daTesto("segreta"), t0);
    p.segreto = true;
    c.elementi.push_back(std::move(p));
    return preparaSalvataggio(std::move(t), std::move(c), nullptr, nullptr, t0);
}

// An incoming item with only a label and a value: no insertion time, obsolescence or note, so the
// defaults seen in the tests come from the merge.
ElementoVoce elemento(std::string etichetta, std::string_view valore) {
    ElementoVoce e;
    e.etichetta = std::move(etichetta);
    e.valore = BufferSicuro::daTesto(valore);
    return e;
}

// Every entry built here carries modification time t1, which the expectations show as the date
// from which a replaced element is obsolete.
Voce voce(std::vector<ElementoVoce> elementi) {
    Voce v;
    v.codice = "1";
    v.modificato = t1;
    v.elementi = std::move(elementi);
    return v;
}

// Renders each element as label=value, adding " dal " and its obsolescence date when it is no
// longer in use, so a whole body compares as one vector in stored order. The expectations list
// in-use elements before obsolete ones.
std::vector<std::string> righe(const Corpo& c) {
    std::vector<std::string> r;
    for (const auto& e : c.elementi) {
        r.push_back(e.etichetta + "=" + std::string(e.valore.testo()) +
                    (e.inUso() ? "" : " dal " + *e.obsoletoDal));
    }
    return r;
}

TEST(UnisciVoce, SuUnLoginEsistente) {
    const Login base = salvato();
    // One merge scenario: the expected counts, the attributes the merge refused to overwrite, and
    // the resulting body as righe renders it.
    struct Caso {
        const char* nome;
        std::function<Voce()> voce;
        int aggiunti, ignorati, resiObsoleti;
        std::vector<std::string> attributiIgnorati;
        std::vector<std::string> corpo;
    };
    const std::vector<Caso> casi = {
        {"stessa etichetta e stesso valore",
         [] {
             std::vector<ElementoVoce> e;
             // The label differs from the stored "password" only in case and the value is the
             // same, so the item counts as ignored and the body is unchanged.
             e.push_back(elemento("Password", "segreta"));
             return voce(std::move(e));
         },
         0,
         1,
         0,
         {},
         {"username=mario", "password=segreta"}},
        {"valore nuovo",
         [] {
             std::vector<ElementoVoce> e;
             // A different value under the same label is added and takes over; the stored one
             // stays, obsolete from t1, the entry's modification time.
             e.push_back(elemento("password", "nuova"));
             return voce(std::move(e));
         },
         1,
         0,
         1,
         {},
         {"username=mario", "password=nuova", "password=segreta dal " + std::string(t1)}},
        {"valore più vecchio di quello in uso",
         [] {
             std::vector<ElementoVoce> e;
             e.push_back(elemento("password", "vecchia"));
             // Inserted before the stored password (t0), so the incoming value goes in already
             // obsolete from t0, the stored one stays in use and nothing is made obsolete.
             e.back().inserito = "2023-06-01T00:00:00.000Z";
             return voce(std::move(e));
         },
         1,
         0,
         0,
         {},
         {"username=mario", "password=segreta", "password=vecchia dal " + std::string(t0)}},
        {"obsoleti in arrivo, uno già noto",
         [] {
             std::vector<ElementoVoce> e;
             // Two obsolete items with the same label and value: the first is added with its own
             // date, and the second matches it and counts as ignored.
             e.push_back(elemento("pin", "1"));
             e.back().obsoletoDal = "2023-01-01";
             e.push_back(elemento("pin", "1"));
             e.back().obsoletoDal = "2023-02-01";
             return voce(std::move(e));
         },
         1,
         1,
         0,
         {},
         {"username=mario", "password=segreta", "pin=1 dal 2023-01-01"}},
        {"stessa etichetta due volte in arrivo: vale l'ultima",
         [] {
             std::vector<ElementoVoce> e;
             // The label is stored in lowercase. The later "pin" wins as the value in use, and the
             // earlier item becomes obsolete from its own insertion time, so both count as added.
             e.push_back(elemento("PIN", "1"));
             e.back().inserito = "2023-05-05T00:00:00.000Z";
             e.push_back(elemento("pin", "2"));
             return voce(std::move(e));
         },
         2,
         0,
         0,
         {},
         {"username=mario", "password=segreta", "pin=2", "pin=1 dal 2023-05-05T00:00:00.000Z"}},
        {"etichetta vuota",
         [] {
             std::vector<ElementoVoce> e;
             // A space and a no-break space: blank after trimming, so the item is neither added
             // nor ignored.
             e.push_back(elemento(" \u00A0", "x"));
             return voce(std::move(e));
         },
         0,
         0,
         0,
         {},
         {"username=mario", "password=segreta"}},
        {"attributi",
         [] {
             Voce v = voce({});
             // The stored description differs, so it is kept and reported in attributiIgnorati.
             // organizzazione and paroleChiave, empty in the base, are filled, which changes the
             // header although nothing is added.
             v.attr[*indiceAttributo("descrizione")] = "Altra banca";
             v.attr[*indiceAttributo("organizzazione")] = "  ACME ";
             v.attr[*indiceAttributo("paroleChiave")] = "Casa, banca";
             return v;
         },
         0,
         0,
         0,
         {"descrizione"},
         {"username=mario", "password=segreta"}},
        {"attributo uguale dopo il rifilo",
         [] {
             Voce v = voce({});
             // Equal to the stored "Banca" once trimmed, so it is neither reported nor written.
             v.attr[*indiceAttributo("descrizione")] = " Banca ";
             return v;
         },
         0,
         0,
         0,
         {},
         {"username=mario", "password=segreta"}},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        const EsitoUnione u = unisciVoce(&base, caso.voce(), origine, ora);
        EXPECT_EQ(u.aggiunti, caso.aggiunti);
        EXPECT_EQ(u.ignorati, caso.ignorati);
        EXPECT_EQ(u.resiObsoleti, caso.resiObsoleti);
        EXPECT_EQ(u.attributiIgnorati, caso.attributiIgnorati);
        EXPECT_EQ(righe(u.corpo), caso.corpo);
        // The merged login must pass the saving checks against the body it replaces.
        EXPECT_NO_THROW(validaLogin(u.testata, u.corpo, &base.corpo));
        // With nothing added the header must be unchanged; the attributi case is left out because
        // filling empty attributes rewrites the header.
        if (caso.aggiunti == 0 && caso.nome != std::string("attributi")) {
            EXPECT_EQ(u.testata, base.testata);
        }
    }
}

TEST(UnisciVoce, DateEOrigineDegliElementi) {
    const Login base = salvato();
    std::vector<ElementoVoce> e;
    e.push_back(elemento("password", "nuova"));
    e.back().nota = "da Anna";
    e.back().segreto = true;
    e.back().modo = "mnemonico";
    Voce v = voce(std::move(e));
    v.attr[*indiceAttributo("organizzazione")] = "ACME";
    v.attr[*indiceAttributo("paroleChiave")] = "Casa, BANCA casa";
    const EsitoUnione u = unisciVoce(&base, v, origine, ora);

    // Body order is username, then the new password in use, then the replaced one.
    const Elemento& nuovo = u.corpo.elementi[1];
    // The new element is stamped with the merge time, while its note time is the entry's
    // modification time t1.
    EXPECT_EQ(nuovo.inserito, ora);
    EXPECT_EQ(nuovo.notaT, t1);
    EXPECT_EQ(nuovo.origine, origine);
    EXPECT_TRUE(nuovo.segreto);
    EXPECT_EQ(nuovo.modo, "mnemonico");
    // The replaced password keeps its id, is obsolete from t1, and records ora as the time that
    // was declared.
    const Elemento& vecchio = u.corpo.elementi[2];
    EXPECT_EQ(vecchio.id, base.corpo.elementi[1].id);
    EXPECT_EQ(vecchio.obsoletoDal, t1);
    EXPECT_EQ(vecchio.dichiarato, ora);
    EXPECT_EQ(u.testata.attributo("organizzazione"), (Attributo{"ACME", ora}));
    // Keywords are lowercased, split on commas and spaces, and kept once each: "Casa, BANCA casa"
    // gives "casa banca".
    EXPECT_EQ(u.testata.attributo("paroleChiave"), (Attributo{"casa banca", ora}));
    EXPECT_EQ(u.testata.attributo("descrizione"), base.testata.attributo("descrizione"));
    // etichette lists the labels in use, once each, in body order.
    EXPECT_EQ(u.testata.etichette, (std::vector<std::string>{"username", "password"}));
    EXPECT_EQ(u.testata.modificato, ora);
    // Merging into an existing login leaves the header's origine unset; a new login gets one (see
    // LoginNuovo).
    EXPECT_FALSE(u.testata.origine);
    // The existing login is left as it was.
    EXPECT_EQ(base.corpo.elementi.size(), 2u);
}

TEST(UnisciVoce, LoginNuovo) {
    std::vector<ElementoVoce> e;
    e.push_back(elemento("Password", "x"));
    e.back().inserito = "2023-03-03T00:00:00.000Z";
    e.push_back(elemento("vecchia", "y"));
    e.back().obsoletoDal = "2022-01-01";
    e.push_back(elemento("pin", "1"));
    e.back().nota = "n";
    Voce v = voce(std::move(e));
    v.codice = "Mio Codice";
    v.creato = "2023-01-01T00:00:00.000Z";
    v.attr[*indiceAttributo("descrizione")] = "Nuovo";
    v.obsoleto = std::string("2023-12-01");

    // No base login, so the header is built from the entry alone.
    const EsitoUnione u = unisciVoce(nullptr, v, origine, ora);
    // The code is lowercased with the space turned into a hyphen, as this example shows.
    EXPECT_EQ(u.testata.codice, "mio-codice");
    EXPECT_EQ(u.testata.origine, origine);
    EXPECT_EQ(u.testata.creato, "2023-01-01T00:00:00.000Z");
    // An obsolescence date given by the entry is kept and stamped with the entry's time t1.
    EXPECT_EQ(u.testata.obsoleto, (Obsolescenza{"2023-12-01", t1}));
    EXPECT_EQ(u.testata.attributo("descrizione"), (Attributo{"Nuovo", t1}));
    // An attribute the entry lacks, such as note, is present but empty and stamped with the
    // entry's creation time.
    EXPECT_EQ(u.testata.attributo("note"), (Attributo{"", "2023-01-01T00:00:00.000Z"}));
    EXPECT_EQ(righe(u.corpo),
              (std::vector<std::string>{"password=x", "pin=1", "vecchia=y dal 2022-01-01"}));
    // An item's own insertion time is kept; one without it gets t1, which also stamps its note
    // and, for an item already obsolete, the time that was declared.
    EXPECT_EQ(u.corpo.elementi[0].inserito, "2023-03-03T00:00:00.000Z");
    EXPECT_EQ(u.corpo.elementi[1].inserito, t1);
    EXPECT_EQ(u.corpo.elementi[1].notaT, t1);
    EXPECT_EQ(u.corpo.elementi[2].dichiarato, t1);
    // All three items count as added, the obsolete one too, but only labels in use go into
    // etichette.
    EXPECT_EQ(u.aggiunti, 3);
    EXPECT_EQ(u.testata.etichette, (std::vector<std::string>{"password", "pin"}));
    EXPECT_EQ(u.testata.modificato, t1);
    EXPECT_NO_THROW(validaLogin(u.testata, u.corpo, nullptr));

    // A bare true obsoleto has no date, and with no modification time on the entry the stamp falls
    // back to the merge time ora.
    v.obsoleto = true;
    v.modificato.reset();
    EXPECT_EQ(unisciVoce(nullptr, v, origine, ora).testata.obsoleto,
              (Obsolescenza{std::nullopt, ora}));
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

TEST(UnisciVoce, ItemsWithoutALabelAreCountedNotDropped) {
    const Login base = salvato();
    std::vector<ElementoVoce> e;
    e.push_back(elemento("", "orfano"));
    e.push_back(elemento(" \u00A0", "anche questo"));
    e.push_back(elemento("PIN", "1234"));
    const EsitoUnione u =
        unisciVoce(&base, voce(std::move(e)), "importazione", "2026-12-12T10:00:00.000Z");
    // Empty and blank labels are counted in senzaEtichetta rather than dropped unseen, and they do
    // not stop the labelled PIN from being added.
    EXPECT_EQ(u.senzaEtichetta, 2);
    EXPECT_EQ(u.aggiunti, 1);
}

}  // namespace
}  // namespace tovrin
