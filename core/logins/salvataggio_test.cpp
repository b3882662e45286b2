/*
 * Tests the save rules with gtest, starting from a login saved at t0 with a user name and a secret
 * password. The rejection cases copy a saved login, edit it and compare the exact ErroreLogin
 * message from validaLogin; other tests check which times preparaSalvataggio keeps or sets. Later
 * tests run sostituisci and rimettiInUso over several saves and check item order, ids and doubled
 * labels.
 */
#include "core/logins/salvataggio.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tovrin {
namespace {

// Fixed-width ISO times in rising order, so string comparison matches time order.
constexpr const char* t0 = "2024-01-01T00:00:00.000Z";
constexpr const char* t1 = "2024-02-01T00:00:00.000Z";
constexpr const char* t2 = "2024-03-01T00:00:00.000Z";
constexpr const char* t3 = "2024-04-01T00:00:00.000Z";

BufferSicuro testo(std::string_view s) {
    return BufferSicuro::daTesto(s);
}

// The body goes through Corpo::copia, so each case edits its own copy.
Login copia(const Login& l) {
    return {l.testata, l.corpo.copia()};
}

// A login saved at t0 with a user name and a secret password.
Login salvato() {
    Testata t = nuovaTestata(t0);
    t.attributo("descrizione").v = "Banca";
    t.codice = "1";
    Corpo c;
    c.elementi.push_back(nuovoElemento("username", testo("mario"), t0));
    Elemento p = nuovoElemento("password", testo("segreta"), t0);
    p.segreto = true;
    c.elementi.push_back(std::move(p));
    return preparaSalvataggio(std::move(t), std::move(c), nullptr, nullptr, t0);
}

// Only an item in use matches, so after a replacement this finds the new item rather than the
// obsolete one with the same label; a miss throws logic_error and fails the test.
Elemento& cerca(Corpo& c, std::string_view etichetta) {
    for (auto& e : c.elementi) {
        if (e.etichetta == etichetta && e.inUso()) return e;
    }
    throw std::logic_error("manca " + std::string(etichetta));
}

// Empty when nothing is raised; an exception other than ErroreLogin escapes and fails the test.
std::string messaggio(const std::function<void()>& azione) {
    try {
        azione();
    } catch (const ErroreLogin& e) {
        EXPECT_EQ(e.nome(), "ErroreLogin");
        return e.what();
    }
    return "";
}

TEST(ValidaLogin, Rifiuti) {
    const Login base = salvato();
    // A login whose password item was replaced and saved, for the rules on obsolete items.
    Login sostituito = copia(base);
    // The saved body becomes username, the new password at 1 and the old one, obsolete since t1,
    // at 2; cases below use these indexes.
    sostituisci(sostituito.corpo, cerca(sostituito.corpo, "password").id, t1, testo("nuova"), t1);
    sostituito = preparaSalvataggio(sostituito.testata, sostituito.corpo.copia(), &base.testata,
                                    &base.corpo, t1);

    // Each case edits a copy of precedente; an empty atteso means the login is accepted.
    struct Caso {
        const char* nome;
        const Login* precedente;
        std::function<void(Login&)> modifica;
        std::string atteso;
    };
    const std::vector<Caso> casi = {
        {"valido", &base, [](Login&) {}, ""},
        {"nota di un elemento in uso", &base,
         [](Login& l) { cerca(l.corpo, "password").nota = "nuova nota"; }, ""},
        {"dichiarato obsoleto", &base,
         [](Login& l) { dichiaraObsoleto(cerca(l.corpo, "password"), t1, t1); }, ""},
        {"descrizione vuota", &base,
         [](Login& l) { l.testata.attributo("descrizione").v = " \u00A0"; },
         "Manca la descrizione."},
        {"prima la descrizione, poi il codice", &base,
         [](Login& l) {
             // Both rules fail; the description check runs first, so its message alone comes back.
             l.testata.attributo("descrizione").v = "";
             l.testata.codice = "!";
         },
         "Manca la descrizione."},
        {"codice", &base, [](Login& l) { l.testata.codice = ".x"; },
         "Codice non valido: «.x». Usa lettere minuscole, cifre e . _ - @ + (al massimo 80)."},
        {"etichetta vuota", &base,
         [](Login& l) { l.corpo.elementi.push_back(nuovoElemento("", testo("v"), t1)); },
         "Un elemento è senza etichetta."},
        {"etichetta non normalizzata", &base,
         [](Login& l) {
             Elemento e = nuovoElemento("x", testo("v"), t1);
             // The doubled space makes this differ from its normalised form, so it is refused, not
             // fixed.
             e.etichetta = "Codice  PIN";
             l.corpo.elementi.push_back(std::move(e));
         },
         "Etichetta non normalizzata: «Codice  PIN»."},
        {"etichette doppie", &base,
         [](Login& l) {
             // "password" clashes with the saved item and "pin" with itself; they are listed in
             // the order each is found repeated.
             l.corpo.elementi.push_back(nuovoElemento("password", testo("v"), t1));
             l.corpo.elementi.push_back(nuovoElemento("pin", testo("1"), t1));
             l.corpo.elementi.push_back(nuovoElemento("pin", testo("2"), t1));
         },
         "Due elementi in uso con la stessa etichetta: «password», «pin». Dichiara obsoleto "
         "quello vecchio."},
        {"identificativo doppio", &base,
         [](Login& l) {
             Elemento e = nuovoElemento("altro", testo("v"), t1);
             // A fresh label passes the label checks, so the shared id is what gets refused.
             e.id = l.corpo.elementi[0].id;
             l.corpo.elementi.push_back(std::move(e));
         },
         "Due elementi con lo stesso identificativo."},
        {"elemento cancellato", &base, [](Login& l) { l.corpo.elementi.clear(); },
         "Gli elementi non si cancellano: dichiara obsoleto «username», «password»."},
        {"valore modificato", &base,
         [](Login& l) { cerca(l.corpo, "password").valore = testo("cambiata"); },
         "Gli elementi salvati non si modificano: per «password» usa Sostituisci."},
        {"etichetta modificata", &base,
         [](Login& l) { cerca(l.corpo, "password").etichetta = "pwd"; },
         "Gli elementi salvati non si modificano: per «password» usa Sostituisci."},
        {"segreto modificato", &base, [](Login& l) { cerca(l.corpo, "password").segreto = false; },
         "I contrassegni di un elemento salvato (segreto, mnemonico) non si cambiano: per "
         "«password» usa Sostituisci."},
        {"modo modificato", &base, [](Login& l) { cerca(l.corpo, "username").modo = "mnemonico"; },
         "I contrassegni di un elemento salvato (segreto, mnemonico) non si cambiano: per "
         "«username» usa Sostituisci."},
        {"data d'obsolescenza modificata", &sostituito,
         [](Login& l) { l.corpo.elementi[2].obsoletoDal = t2; },
         "La data d'obsolescenza di «password» non si cambia; per riprenderlo usa Rimetti in uso "
         "(crea una copia in uso)."},
        {"obsoleto rimesso in uso a mano", &sostituito,
         [](Login& l) {
             // Item 1 going out of use keeps labels unique; clearing item 2's date is what fails.
             dichiaraObsoleto(l.corpo.elementi[1], t2, t2);
             l.corpo.elementi[2].obsoletoDal.reset();
         },
         "La data d'obsolescenza di «password» non si cambia; per riprenderlo usa Rimetti in uso "
         "(crea una copia in uso)."},
        {"nota di un obsoleto", &sostituito, [](Login& l) { l.corpo.elementi[2].nota = "x"; },
         "La nota di un elemento obsoleto («password») non si cambia."},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        Login l = copia(*caso.precedente);
        caso.modifica(l);
        EXPECT_EQ(messaggio([&] { validaLogin(l.testata, l.corpo, &caso.precedente->corpo); }),
                  caso.atteso);
    }
}

// With no previous version, the description keeps its given t0 while keywords, given no time, take
// t1; the note gets t1, the stray declaration goes because the item is in use, and modificato is
// the latest, t1.
TEST(PreparaSalvataggio, NuovoLogin) {
    Testata t = nuovaTestata(t0);
    t.codice = "  Banca Uno ";
    t.attributo("descrizione") = {"  Banca  ", t0};
    t.attributo("paroleChiave") = {"Casa, BANCA;casa", ""};
    Corpo c;
    Elemento e = nuovoElemento("x", testo("v"), "");
    e.etichetta = "  Codice   PIN ";
    e.nota = "una nota";
    e.dichiarato = t0;  // not obsolete: dropped
    c.elementi.push_back(std::move(e));

    const Login l = preparaSalvataggio(std::move(t), std::move(c), nullptr, nullptr, t1);
    EXPECT_EQ(l.testata.codice, "banca-uno");
    EXPECT_EQ(l.testata.attributo("descrizione"), (Attributo{"Banca", t0}));
    EXPECT_EQ(l.testata.attributo("paroleChiave"), (Attributo{"casa banca", t1}));
    EXPECT_EQ(l.testata.etichette, std::vector<std::string>{"codice pin"});
    const Elemento& s = l.corpo.elementi[0];
    EXPECT_EQ(s.etichetta, "codice pin");
    EXPECT_EQ(s.inserito, t1);
    EXPECT_EQ(s.notaT, t1);
    EXPECT_FALSE(s.dichiarato);
    EXPECT_EQ(l.testata.modificato, t1);
}

// Resaving at t2 changes nothing: the trimmed description equals the saved one, so the whole
// attribute is kept and modificato stays t0.
TEST(PreparaSalvataggio, LoginInvariatoTieneOgniData) {
    const Login base = salvato();
    Login l = copia(base);
    l.testata.attributo("descrizione").v = " Banca ";  // trims to the same value
    const Login dopo =
        preparaSalvataggio(l.testata, l.corpo.copia(), &base.testata, &base.corpo, t2);
    EXPECT_EQ(dopo.testata, base.testata);
    ASSERT_EQ(dopo.corpo.elementi.size(), base.corpo.elementi.size());
    for (std::size_t i = 0; i < base.corpo.elementi.size(); ++i) {
        EXPECT_TRUE(stessoElemento(dopo.corpo.elementi[i], base.corpo.elementi[i])) << i;
    }
    EXPECT_EQ(dopo.testata.modificato, t0);
}

// Only what changed takes t2: the note attribute, the username's note time, the password's
// declaration and the new pin.
TEST(PreparaSalvataggio, DateDiCioCheCambia) {
    const Login base = salvato();
    Login l = copia(base);
    l.testata.attributo("note").v = "nuova";
    cerca(l.corpo, "username").nota = "nota";
    // An empty declaration time is filled with ora on saving, while obsoletoDal stays t1.
    dichiaraObsoleto(cerca(l.corpo, "password"), t1, "");
    l.corpo.elementi.push_back(nuovoElemento("pin", testo("1"), ""));

    const Login dopo =
        preparaSalvataggio(l.testata, l.corpo.copia(), &base.testata, &base.corpo, t2);
    EXPECT_EQ(dopo.testata.attributo("note"), (Attributo{"nuova", t2}));
    EXPECT_EQ(dopo.testata.attributo("descrizione"), base.testata.attributo("descrizione"));
    const auto& [utente, password, pin] =
        std::tie(dopo.corpo.elementi[0], dopo.corpo.elementi[1], dopo.corpo.elementi[2]);
    EXPECT_EQ(utente.inserito, t0);
    EXPECT_EQ(utente.notaT, t2);
    EXPECT_EQ(password.inserito, t0);
    EXPECT_EQ(password.obsoletoDal, t1);
    EXPECT_EQ(password.dichiarato, t2);
    EXPECT_EQ(pin.inserito, t2);
    EXPECT_EQ(dopo.testata.etichette, (std::vector<std::string>{"username", "pin"}));
    EXPECT_EQ(dopo.testata.modificato, t2);
    // The prepared result must pass validation against the saved body.
    validaLogin(dopo.testata, dopo.corpo, &base.corpo);
}

// With the same date the saved declaration t1 stands over the edited t2; with a new date the given
// t2 is kept.
TEST(PreparaSalvataggio, LoginObsoleto) {
    Login base = salvato();
    base.testata.obsoleto = Obsolescenza{"2024-01-15", t1};
    Login l = copia(base);
    l.testata.obsoleto->dichiarato = t2;
    // The same date: the earlier declaration stands.
    Login dopo = preparaSalvataggio(l.testata, l.corpo.copia(), &base.testata, &base.corpo, t3);
    EXPECT_EQ(dopo.testata.obsoleto, (Obsolescenza{"2024-01-15", t1}));
    EXPECT_EQ(dopo.testata.modificato, t1);
    // Another date: a new declaration.
    l.testata.obsoleto = Obsolescenza{"2024-02-15", t2};
    dopo = preparaSalvataggio(l.testata, l.corpo.copia(), &base.testata, &base.corpo, t3);
    EXPECT_EQ(dopo.testata.obsoleto, (Obsolescenza{"2024-02-15", t2}));
    EXPECT_EQ(dopo.testata.modificato, t2);
}

TEST(OperazioniSugliElementi, SostituisciDueVolteERimettiInUso) {
    Login l = salvato();
    const std::string primaPassword = cerca(l.corpo, "password").id;

    Corpo c = l.corpo.copia();
    // The id is copied at once because the returned reference points into c, which is moved below.
    const std::string id1 = sostituisci(c, primaPassword, t1, testo("nuova1"), t1).id;
    validaLogin(l.testata, c, &l.corpo);
    l = preparaSalvataggio(l.testata, std::move(c), &l.testata, &l.corpo, t1);

    c = l.corpo.copia();
    const Elemento& nuovo = sostituisci(c, id1, t2, testo("nuova2"), t2);
    EXPECT_EQ(nuovo.valore.testo(), "nuova2");
    EXPECT_TRUE(nuovo.segreto);
    EXPECT_EQ(nuovo.inserito, t2);
    // A replacement takes label, mode and secrecy but not the note.
    EXPECT_EQ(nuovo.nota, "");
    const std::string id2 = nuovo.id;
    validaLogin(l.testata, c, &l.corpo);
    l = preparaSalvataggio(l.testata, std::move(c), &l.testata, &l.corpo, t2);

    auto valori = [](const std::vector<const Elemento*>& elementi) {
        std::vector<std::string> v;
        for (const Elemento* e : elementi)
            v.emplace_back(e->valore.testo());
        return v;
    };
    // Each new value stands right before the one it replaced.
    EXPECT_EQ(l.corpo.elementi[1].id, id2);
    EXPECT_EQ(l.corpo.elementi[2].id, id1);
    EXPECT_EQ(l.corpo.elementi[3].id, primaPassword);
    EXPECT_EQ(valori(ordinaElementi(l.corpo.elementi)),
              (std::vector<std::string>{"mario", "nuova2", "nuova1", "segreta"}));
    EXPECT_EQ(l.testata.etichette, (std::vector<std::string>{"username", "password"}));

    c = l.corpo.copia();
    // segreta taken back makes nuova2 obsolete from t3, and the copy goes before the first
    // obsolete item, giving five items.
    const Elemento& ripreso = rimettiInUso(c, primaPassword, t3);
    EXPECT_EQ(ripreso.valore.testo(), "segreta");
    EXPECT_EQ(ripreso.inserito, t3);
    EXPECT_TRUE(ripreso.segreto);
    EXPECT_NE(ripreso.id, primaPassword);
    ASSERT_EQ(c.elementi.size(), 5u);
    // nuova2 gave way, and the copy took its place in front of the obsolete items.
    EXPECT_EQ(c.elementi[1].valore.testo(), "segreta");
    EXPECT_EQ(c.elementi[2].id, id2);
    EXPECT_EQ(c.elementi[2].obsoletoDal, t3);
    EXPECT_EQ(c.elementi[2].dichiarato, t3);
    EXPECT_TRUE(stessoElemento(c.elementi[4], l.corpo.elementi[3]));
    // Declaring nuova2 obsolete is allowed because it was in use in the saved body.
    validaLogin(l.testata, c, &l.corpo);
}

TEST(OperazioniSugliElementi, Errori) {
    Login l = salvato();
    Corpo c = l.corpo.copia();
    const std::string id = cerca(c, "password").id;
    sostituisci(c, id, t1, testo("x"), t1);
    const std::size_t prima = c.elementi.size();
    EXPECT_EQ(messaggio([&] { sostituisci(c, "nessuno", t1, testo("y"), t1); }),
              "Elemento inesistente.");
    // id now names the obsolete item the replacement left behind.
    EXPECT_EQ(messaggio([&] { sostituisci(c, id, t2, testo("y"), t2); }),
              "L'elemento è già obsoleto.");
    EXPECT_EQ(messaggio([&] { rimettiInUso(c, "nessuno", t2); }), "Elemento inesistente.");
    EXPECT_EQ(messaggio([&] { rimettiInUso(c, c.elementi[0].id, t2); }),
              "L'elemento è già in uso.");
    // Each refused call throws before touching the body.
    EXPECT_EQ(c.elementi.size(), prima);
}

TEST(OperazioniSugliElementi, EtichetteDoppieEOrdine) {
    std::vector<Elemento> elementi;
    for (const char* e : {"a", "b", "c", "a", "b", "c", "c"}) {
        elementi.push_back(nuovoElemento(e, testo(e), t0));
    }
    // Item 4 is a "b", so "b" stays in use only once.
    dichiaraObsoleto(elementi[4], t1, t1);
    elementi[3].etichetta = "A";
    // "a" is found repeated at index 3 and "c" at index 5; the third "c" adds nothing.
    EXPECT_EQ(etichetteDoppie(elementi), (std::vector<std::string>{"a", "c"}));

    dichiaraObsoleto(elementi[0], t1, t1);
    dichiaraObsoleto(elementi[5], t2, t2);
    const auto ordine = ordinaElementi(elementi);
    // In use in stored order, then 5 (t2), then 0 before 4, whose equal t1 dates keep stored
    // order.
    const std::vector<const Elemento*> atteso = {&elementi[1], &elementi[2], &elementi[3],
                                                 &elementi[6], &elementi[5], &elementi[0],
                                                 &elementi[4]};
    EXPECT_EQ(ordine, atteso);
}

}  // namespace
}  // namespace tovrin
