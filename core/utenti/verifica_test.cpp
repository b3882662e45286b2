/*
 * Exercises verificaUtenti through the Registro fixture, where each test builds a register of
 * signed entries from a fixed cast and checks the resulting StatoUtenti: who is in, with which
 * permissions, which removals and leavings count, and which segments stay. Table-driven tests
 * build a fresh Registro for each case, so no case can affect another. Later tests take the
 * register's raw voci and call verificaUtenti directly, reordering, duplicating, padding with junk
 * or dropping segments, and check that the outcome does not move. The last test calls permessiAl
 * on hand-built histories, with no register at all.
 */
#include "core/utenti/verifica.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "core/utenti/banco_utenti.h"

namespace tovrin {
namespace {

using namespace test;

// The same people for every test: making them costs a derivation each.
const Persona& fondatrice() {
    // Function-local statics build each persona on the first call and return the same object
    // afterwards, so every test sees the same keys and ids.
    static const Persona p = persona("Franca", true);
    return p;
}
const Persona& anna() {
    static const Persona p = persona("Anna");
    return p;
}
const Persona& bruno() {
    static const Persona p = persona("Bruno");
    return p;
}
const Persona& carla() {
    static const Persona p = persona("Carla");
    return p;
}
const Persona& dario() {
    static const Persona p = persona("Dario");
    return p;
}

// Builds a removal of chi, signed by da at test time t, listing chi's segments and entries that
// still count. The epoch defaults to 1 because a removal with epoch 0 does not count, as
// WhatMakesARemovalCount shows.
VoceUtenti revoca(const Persona& da, const Persona& chi, int t, std::vector<std::string> segmenti,
                  std::vector<std::string> voci = {}, std::uint64_t epoca = 1) {
    return voceRevoca(kBunch, ora(t), chi.id, epoca, std::move(segmenti), std::move(voci),
                      da.firmatario());
}

// Name to permissions of everyone present (the founder included).
std::map<std::string, Permessi> permessiPerNome(const StatoUtenti& s) {
    // Keyed by display name so that tables can list the expected people readably; two users with
    // the same name would collapse into one key.
    std::map<std::string, Permessi> m;
    for (const Utente& u : s.utenti)
        m[u.nome] = u.permessi;
    return m;
}

// A plain function pointer is enough because the filters below are captureless lambdas, which
// convert to it.
std::set<std::string> nomi(const StatoUtenti& s, bool (*filtro)(const Utente&)) {
    std::set<std::string> n;
    for (const Utente& u : s.utenti) {
        if (filtro(u)) n.insert(u.nome);
    }
    return n;
}
std::set<std::string> nomiRevocati(const StatoUtenti& s) {
    return nomi(s, [](const Utente& u) { return u.revocato; });
}
std::set<std::string> nomiUsciti(const StatoUtenti& s) {
    return nomi(s, [](const Utente& u) { return u.uscito; });
}

TEST(Fondatore, TheFoundersEntryAnchorsTheList) {
    Registro r(fondatrice());
    const StatoUtenti s = r.stato();
    ASSERT_EQ(s.utenti.size(), 1U);
    const Utente& f = s.utenti[0];
    EXPECT_EQ(f.id, "fondatore");
    EXPECT_TRUE(f.fondatore);
    EXPECT_EQ(f.nome, "Franca");
    EXPECT_EQ(f.chiave, fondatrice().chiave());
    EXPECT_EQ(f.box, fondatrice().richiesta.pubBox);
    EXPECT_EQ(f.permessi, kAmministra);
    // The founder's register key is u:fondatore: followed by the first 16 characters of the root
    // key, while other users' keys end in the entry's time.
    EXPECT_EQ(f.voce, "u:fondatore:" + fondatrice().chiave().substr(0, 16));
    EXPECT_EQ(f.improntaVoce, "");
    // No list of earlier segments was signed, so the optional is empty rather than holding an
    // empty set.
    EXPECT_FALSE(s.prima);
    EXPECT_EQ(s.epoca, 0U);

    // Of two founder entries, the earlier counts, whatever order they come in.
    r.aggiungi(voceFondatore(kBunch, "2025-01-01T00:00:00.000Z", "Franca B.",
                             fondatrice().richiesta.pubBox, fondatrice().firmatario()));
    // The added founder entry carries an earlier time than the one the fixture started with, so
    // its name wins even though it arrived second.
    EXPECT_EQ(r.stato().utenti.at(0).nome, "Franca B.");
}

TEST(Fondatore, WithoutAValidFounderNobodyCounts) {
    // Lets Anna in as administrator, countersigned by whichever founder entry is already in the
    // register.
    const auto conAnna = [](Registro& r) { r.entra(anna(), fondatrice(), 1, kAmministra); };
    // A founder entry made by someone else for the same Bunch: the root decides.
    Registro altro(anna());
    conAnna(altro);
    // This register's founder entry is signed with Anna's key, so against the real root it anchors
    // nothing, and Anna's entry then hangs from nobody.
    EXPECT_TRUE(verificaUtenti(kBunch, altro.voci, fondatrice().chiave()).utenti.empty());

    Registro r(fondatrice());
    conAnna(r);
    EXPECT_EQ(r.stato().utenti.size(), 2U);
    // The same valid entries with an empty root, or checked for a different Bunch id, leave no
    // founder and therefore nobody at all.
    EXPECT_TRUE(verificaUtenti(kBunch, r.voci, "").utenti.empty());
    EXPECT_TRUE(verificaUtenti("un altro Bunch", r.voci, fondatrice().chiave()).utenti.empty());
}

TEST(Ingresso, WhoMayLetWhomIn) {
    struct Caso {
        const char* cosa;
        std::function<void(Registro&)> prepara;
        std::map<std::string, Permessi> attesi;
    };
    // Each case starts from a register holding only the founder; the map lists everyone expected
    // to be present, so a name missing from it means that person was not let in.
    const Caso casi[] = {
        {"the founder lets in without permissions",
         [](Registro& r) { r.entra(anna(), fondatrice(), 1, kNessuno); },
         {{"Franca", kAmministra}, {"Anna", kNessuno}}},
        {"an inviter grants invita",
         [](Registro& r) {
             r.entra(anna(), fondatrice(), 1, kInvita);
             r.entra(bruno(), anna(), 2, kInvita);
         },
         {{"Franca", kAmministra}, {"Anna", kInvita}, {"Bruno", kInvita}}},
        {"an inviter granting amministra lets nobody in",
         [](Registro& r) {
             r.entra(anna(), fondatrice(), 1, kInvita);
             // An inviter may grant no more than they hold: granting amministra drops the whole
             // entry rather than trimming it down to invita.
             r.entra(bruno(), anna(), 2, kAmministra);
         },
         {{"Franca", kAmministra}, {"Anna", kInvita}}},
        {"someone without permissions lets nobody in",
         [](Registro& r) {
             r.entra(anna(), fondatrice(), 1, kNessuno);
             r.entra(bruno(), anna(), 2, kNessuno);
         },
         {{"Franca", kAmministra}, {"Anna", kNessuno}}},
        {"an administrator grants amministra, down a chain",
         [](Registro& r) {
             // Added out of order, so when Carla's entry is first read her countersigner is not
             // yet in; only a later round, after Anna and then Bruno settle, lets her in.
             r.entra(carla(), bruno(), 3, kNessuno);  // before Bruno is in: settles in a pass
             r.entra(bruno(), anna(), 2, kAmministra);
             r.entra(anna(), fondatrice(), 1, kAmministra);
         },
         {{"Franca", kAmministra},
          {"Anna", kAmministra},
          {"Bruno", kAmministra},
          {"Carla", kNessuno}}},
        {"someone outside the Bunch lets nobody in",
         [](Registro& r) { r.entra(bruno(), anna(), 2, kNessuno); },
         {{"Franca", kAmministra}}},
        {"nobody countersigns their own entry",
         [](Registro& r) {
             r.entra(anna(), fondatrice(), 1, kAmministra);
             // Even a later entry countersigned by an administrator is ignored when the
             // countersigner is its own subject, so Anna keeps the founder's grant.
             r.entra(anna(), anna(), 2, kNessuno);  // later, and by an administrator
         },
         {{"Franca", kAmministra}, {"Anna", kAmministra}}},
    };
    for (const Caso& c : casi) {
        Registro r(fondatrice());
        c.prepara(r);
        EXPECT_EQ(permessiPerNome(r.stato()), c.attesi) << c.cosa;
    }
}

TEST(Ingresso, EntriesThatDoNotCheckOutAreIgnored) {
    struct Caso {
        const char* cosa;
        std::function<void(Json&)> altera;
    };
    // Re-signs the altered entry as the founder, so the case tests the field's own check and not
    // just a broken countersignature.
    const auto firmaFondatrice = [](Json& v) { firmaDiNuovo(v, fondatrice()); };
    // Builds a request of Anna's with one field changed and signs it properly as her, so only the
    // value itself can make the entry fail.
    const auto richiestaDiAnnaCon = [](const char* campo, Json valore) {
        Json q = anna().richiesta.json();
        q[campo] = std::move(valore);
        return richiestaFirmata(q, anna());
    };
    const Caso casi[] = {
        {"the id is not the id of the key",
         [&](Json& v) {
             v["id"] = bruno().id;
             firmaFondatrice(v);
         }},
        {"the request's signature is another's",
         [&](Json& v) {
             v["firmaRichiesta"] = bruno().richiesta.firma;
             firmaFondatrice(v);
         }},
        {"the name was altered", [](Json& v) { v["nome"] = "Mallory"; }},
        {"the name was altered and countersigned again",
         [&](Json& v) {
             v["nome"] = "Mallory";
             firmaFondatrice(v);
         }},
        {"the permissions were altered", [](Json& v) { v["amministra"] = true; }},
        {"a request with a cost no opening would try",
         [&](Json& v) {
             // Both Anna's request and the entry are re-signed with the changed cost, so any
             // rejection must come from the value's range.
             v["ops"] = 7;
             v["firmaRichiesta"] = richiestaDiAnnaCon("ops", 7)["firma"];
             firmaFondatrice(v);
         }},
        {"a request with more memory than an opening would give",
         [&](Json& v) {
             v["mem"] = 268435457;
             v["firmaRichiesta"] = richiestaDiAnnaCon("mem", 268435457)["firma"];
             firmaFondatrice(v);
         }},
        {"permissions that are not booleans",
         [&](Json& v) {
             v["invita"] = "true";
             firmaFondatrice(v);
         }},
        {"a countersigner's key that is not a key",
         [&](Json& v) {
             v["chiaveDa"] = "AAAA";
             firmaFondatrice(v);
         }},
        {"a time that is not a text",
         [&](Json& v) {
             v["t"] = 1;
             firmaFondatrice(v);
         }},
        {"countersigned for another Bunch",
         [](Json& v) {
             // A well-formed entry countersigned for a different Bunch id, placed in this Bunch's
             // register.
             v = voceUtente("un altro Bunch", ora(1), anna().richiesta, kInvita,
                            fondatrice().firmatario())
                     .valore;
         }},
        {"a text that is not UTF-8", [](Json& v) { v["nome"] = std::string("Ann\xff"); }},
    };
    {
        // A control run: the entry as made does count, so each failure in the loop below is caused
        // by its alteration alone.
        Registro r(fondatrice());
        r.entra(anna(), fondatrice(), 1, kInvita);
        ASSERT_TRUE(utente(r.stato(), anna().id)) << "the entry as made counts";
    }
    for (const Caso& c : casi) {
        Registro r(fondatrice());
        r.entra(anna(), fondatrice(), 1, kInvita);
        // Alters the last entry in place, which is Anna's entry just added.
        c.altera(r.voci.back().valore);
        // Whatever the alteration, only the founder remains, and nothing reports why: a bad entry
        // is simply dropped.
        EXPECT_EQ(presenti(r.stato()), std::set<std::string>{"fondatore"}) << c.cosa;
    }
}

TEST(Permessi, WhichEntryIsInForce) {
    // Anna and Bruno invite, Franca and Dario administer; entries for Carla.
    struct Voce {
        const Persona* da;
        int t;
        Permessi permessi;
    };
    struct Caso {
        const char* cosa;
        std::vector<Voce> voci;
        // Which of the case's entries should end up in force; the expected permissions,
        // countersigner, fingerprint and key are all read from it.
        std::size_t inVigore;  // index in voci
    };
    // The administrator's entry beats the inviter's whatever the times: in the third case Dario's
    // at 8 is in force over Anna's at 5, even though Anna's is earlier.
    const Caso casi[] = {
        {"an administrator's later entry beats an inviter's",
         {{&anna(), 5, kInvita}, {&dario(), 8, kNessuno}},
         1},
        {"an inviter's later entry does not overwrite an administrator's",
         {{&dario(), 5, kInvita}, {&anna(), 8, kNessuno}},
         0},
        {"an inviter's entry before an administrator's still loses",
         {{&dario(), 8, kNessuno}, {&anna(), 5, kInvita}},
         0},
        {"of two inviters' entries the earlier counts",
         {{&bruno(), 8, kInvita}, {&anna(), 5, kNessuno}},
         1},
        {"of two administrators' entries the later counts",
         {{&fondatrice(), 9, kNessuno}, {&dario(), 5, kAmministra}},
         0},
    };
    for (const Caso& c : casi) {
        // Anna and Bruno invite and Dario administers, all let in at time 1; Carla's entries then
        // follow in table order, which is not always time order.
        Registro r(fondatrice());
        r.entra(anna(), fondatrice(), 1, kInvita);
        r.entra(bruno(), fondatrice(), 1, kInvita);
        r.entra(dario(), fondatrice(), 1, kAmministra);
        std::vector<std::string> impronte;
        for (const Voce& v : c.voci)
            impronte.push_back(r.entra(carla(), *v.da, v.t, v.permessi));
        const StatoUtenti s = r.stato();
        const Utente* u = utente(s, carla().id);
        ASSERT_TRUE(u) << c.cosa;
        const Voce& attesa = c.voci[c.inVigore];
        // Permissions alone could match by chance, so the countersigner, the fingerprint returned
        // by entra and the register key, which is u:, Carla's id, a colon and the entry's time,
        // are checked as well.
        EXPECT_EQ(u->permessi, attesa.permessi) << c.cosa;
        EXPECT_EQ(u->da, attesa.da->id) << c.cosa;
        EXPECT_EQ(u->improntaVoce, impronte[c.inVigore]) << c.cosa;
        EXPECT_EQ(u->voce, "u:" + carla().id + ":" + ora(attesa.t)) << c.cosa;
    }
}

TEST(Permessi, TheViewCarriesTheRequestForANewEntry) {
    Registro r(fondatrice());
    r.entra(anna(), fondatrice(), 1, kInvita);
    const StatoUtenti s = r.stato();
    const Utente* u = utente(s, anna().id);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->nome, "Anna");
    EXPECT_EQ(u->box, anna().richiesta.pubBox);
    // richiestaDi rebuilds Anna's original request from the fields kept in Utente, and it must
    // equal the request she signed.
    EXPECT_EQ(richiestaDi(*u), anna().richiesta);
    // A change of permissions: the stored request countersigned again.
    r.aggiungi(voceUtente(kBunch, ora(4), richiestaDi(*u), kAmministra, fondatrice().firmatario()));
    EXPECT_EQ(utente(r.stato(), anna().id)->permessi, kAmministra);
}

TEST(Revoche, ARemovedCountersignersEntriesStayOnlyWhereTheRemovalKeepsThem) {
    // Anna invites Bruno at 2 and Carla at 6; Franca removes Anna at 4.
    struct Caso {
        const char* cosa;
        std::function<std::vector<std::string>(const std::string& improntaBruno)> voci;
        std::function<void(Registro&)> altro;
        bool brunoResta;
    };
    // Bruno's register key, built from his id and time 2; in the fourth case a second entry with
    // the same id and time makes this key name two entries.
    const std::string chiaveBruno = "u:" + bruno().id + ":" + ora(2);
    // Bruno stays only when the removal pins exactly his entry: by its fingerprint, or by a key
    // naming nothing else. A key shared by two entries, or one naming a later entry at 5 (after
    // the removal at 4), keeps nothing.
    const Caso casi[] = {
        {"listed by fingerprint", [](const std::string& i) { return std::vector{i}; }, {}, true},
        {"not listed", [](const std::string&) { return std::vector<std::string>{}; }, {}, false},
        {"listed by register key",
         [&](const std::string&) { return std::vector{chiaveBruno}; },
         {},
         true},
        {"listed by a register key that named another entry too",
         [&](const std::string&) { return std::vector{chiaveBruno}; },
         [](Registro& r) { r.entra(bruno(), anna(), 2, kNessuno); }, false},
        {"listed by the key of a different entry written later",
         [&](const std::string&) { return std::vector{"u:" + bruno().id + ":" + ora(5)}; },
         [](Registro& r) { r.entra(bruno(), anna(), 5, kInvita); }, false},
    };
    for (const Caso& c : casi) {
        Registro r(fondatrice());
        r.entra(anna(), fondatrice(), 1, kInvita);
        const std::string improntaBruno = r.entra(bruno(), anna(), 2, kInvita);
        // Carla is countersigned by Anna at 6, after the removal at 4, and no case lists her
        // entry, so she is always out.
        r.entra(carla(), anna(), 6, kNessuno);
        if (c.altro) c.altro(r);
        // The founder removes Anna at time 4, keeping segment sA1 and whatever entries the case
        // lists.
        r.aggiungi(revoca(fondatrice(), anna(), 4, {"sA1"}, c.voci(improntaBruno)));
        const StatoUtenti s = r.stato();
        EXPECT_EQ(nomiRevocati(s), std::set<std::string>{"Anna"}) << c.cosa;
        EXPECT_EQ(utente(s, bruno().id) != nullptr, c.brunoResta) << c.cosa;
        EXPECT_FALSE(utente(s, carla().id)) << c.cosa << ": countersigned after the removal";
        // esclusi maps the removed user to exactly the segments the removal listed, and the epoch
        // is the removal's default 1.
        EXPECT_EQ(s.esclusi,
                  (std::map<std::string, NomiSegmenti, std::less<>>{{anna().id, {"sA1"}}}))
            << c.cosa;
        EXPECT_EQ(s.epoca, 1U) << c.cosa;
    }
}

TEST(Revoche, WhatMakesARemovalCount) {
    // Anna administers, Bruno invites, Carla is a plain user; someone removes Carla (or another).
    struct Caso {
        const char* cosa;
        std::function<VoceRaccolta(Registro&)> scrivi;
        bool conta;
    };
    // Captures the personas by reference, which holds because each accessor returns a static that
    // lives for the whole run; the removal is at time 5 with epoch 1.
    const auto da = [](const Persona& chi, const Persona& tolto, std::vector<OrigineVoce> origini) {
        return [&chi, &tolto, origini](Registro& r) {
            return r.aggiungi(revoca(chi, tolto, 5, {}, {}, 1), origini);
        };
    };
    // Origins come from in(segment, signer, epochs). The removal creates epoch 1, so when origins
    // are known, at least one must be a segment signed by the remover with a key trusted for epoch
    // 1.
    const Caso casi[] = {
        {"by the founder, without known segments", da(fondatrice(), carla(), {}), true},
        {"by the founder, written with the new epoch's key",
         da(fondatrice(), carla(), {in("s1", &fondatrice(), {0, 1})}), true},
        {"by an administrator", da(anna(), carla(), {in("s1", &anna(), {1})}), true},
        {"written with a key of an older epoch only",
         da(fondatrice(), carla(), {in("s1", &fondatrice(), {0})}), false},
        {"read only from someone else's segment",
         da(fondatrice(), carla(), {in("s1", &anna(), {1})}), false},
        {"read only from an unsigned segment", da(fondatrice(), carla(), {in("s1", nullptr, {1})}),
         false},
        {"by an inviter", da(bruno(), carla(), {}), false},
        {"of the founder", da(anna(), fondatrice(), {}), false},
        {"of oneself", da(anna(), anna(), {}), false},
        {"of someone not in the Bunch", da(anna(), dario(), {}), false},
        {"with another key than the remover's",
         [](Registro& r) {
             // The entry names Bruno's key as the remover's and is signed by Bruno, so the
             // signature checks against the key it names, but that key is not the remover's.
             VoceUtenti v = revoca(anna(), carla(), 5, {});
             v.valore["chiaveDa"] = bruno().chiave();
             firmaDiNuovo(v.valore, bruno());
             return r.aggiungi(std::move(v));
         },
         false},
        {"with an epoch that is not at least 1",
         [](Registro& r) { return r.aggiungi(revoca(anna(), carla(), 5, {}, {}, 0)); }, false},
    };
    for (const Caso& c : casi) {
        Registro r(fondatrice());
        r.entra(anna(), fondatrice(), 1, kAmministra);
        r.entra(bruno(), fondatrice(), 1, kInvita);
        r.entra(carla(), fondatrice(), 1, kNessuno);
        // The returned gathered entry supplies the register key and signature to compare with the
        // removal that counted.
        const VoceRaccolta v = c.scrivi(r);
        const StatoUtenti s = r.stato();
        EXPECT_EQ(s.revoche.size(), c.conta ? 1U : 0U) << c.cosa;
        EXPECT_EQ(nomiRevocati(s),
                  c.conta ? std::set<std::string>{"Carla"} : std::set<std::string>{})
            << c.cosa;
        if (c.conta) {
            EXPECT_EQ(s.revoche[0].voce, v.chiave) << c.cosa;
            EXPECT_EQ(s.revoche[0].firma, v.valore["firma"]) << c.cosa;
            EXPECT_EQ(s.epoca, 1U) << c.cosa;
        }
    }
}

TEST(Revoche, ARemovalWrittenBySomeoneAlreadyRemovedDoesNotCount) {
    // Franca removes Anna listing Anna's segment sA1; Anna then removes Bruno from sA2, which
    // Franca's removal did not list.
    Registro r(fondatrice());
    // Each user entry records its origin, here segment s0 signed by the founder.
    r.entra(anna(), fondatrice(), 1, kAmministra, {in("s0", &fondatrice())});
    r.entra(bruno(), fondatrice(), 1, kAmministra, {in("s0", &fondatrice())});
    r.aggiungi(revoca(fondatrice(), anna(), 5, {"sA1"}), {in("sF", &fondatrice(), {1})});
    // Anna's removal of Bruno has an earlier time (3) than her own removal (5), but it is read
    // from sA2, a segment of hers that the founder's removal does not keep, so it is dropped.
    r.aggiungi(revoca(anna(), bruno(), 3, {}), {in("sA2", &anna(), {1})});
    const StatoUtenti s = r.stato();
    EXPECT_EQ(nomiRevocati(s), std::set<std::string>{"Anna"});
    ASSERT_EQ(s.revoche.size(), 1U);
    EXPECT_EQ(s.revoche[0].da, "fondatore");

    // Written in a segment Franca's removal lists, it was there before: both count.
    r.voci.back().origini = {in("sA1", &anna(), {1})};
    EXPECT_EQ(nomiRevocati(r.stato()), (std::set<std::string>{"Anna", "Bruno"}));
}

// Anna and Bruno administer and remove each other, each unaware of the other's removal. Anna
// let Bruno in, so Bruno's removal keeps his own entry.
Registro rimozioneReciproca(int tAnna, int tBruno) {
    Registro r(fondatrice());
    r.entra(anna(), fondatrice(), 1, kAmministra, {in("s0", &fondatrice())});
    // Bruno is countersigned by Anna, so if Anna is removed his entry survives only because
    // Bruno's own removal of her lists it.
    const std::string bruno1 = r.entra(bruno(), anna(), 2, kAmministra, {in("sA0", &anna())});
    // Each removal has epoch 1 and is read from its author's own signed segment, so both pass
    // every check except the conflict between them.
    r.aggiungi(revoca(anna(), bruno(), tAnna, {"sB0"}), {in("sA1", &anna(), {1})});
    r.aggiungi(revoca(bruno(), anna(), tBruno, {"sA0"}, {bruno1}), {in("sB1", &bruno(), {1})});
    return r;
}

TEST(Revoche, OfTwoAdministratorsRemovingEachOtherTheEarlierRemovalCounts) {
    struct Caso {
        int tAnna, tBruno;
    };
    // Three orders: Anna's removal earlier, Bruno's earlier, and a tie in time.
    for (const Caso c : {Caso{5, 6}, Caso{6, 5}, Caso{5, 5}}) {
        const Registro r = rimozioneReciproca(c.tAnna, c.tBruno);
        std::string tolto = c.tAnna < c.tBruno ? "Bruno" : "Anna";
        if (c.tAnna == c.tBruno) {
            // Same time: the smaller signature as text.
            tolto = r.voci[3].valore["firma"] < r.voci[4].valore["firma"] ? "Bruno" : "Anna";
        }
        const StatoUtenti s = r.stato();
        EXPECT_EQ(nomiRevocati(s), std::set<std::string>{tolto}) << c.tAnna << " " << c.tBruno;
        ASSERT_EQ(s.revoche.size(), 1U);
        EXPECT_EQ(s.revoche[0].id, (tolto == "Anna" ? anna() : bruno()).id);
        // Only the counted removal creates epoch 1 and an esclusi entry; the losing one leaves no
        // trace in the state.
        EXPECT_EQ(s.esclusi.size(), 1U);
        EXPECT_EQ(s.epoca, 1U);
    }
}

TEST(Revoche, TheOutcomeHoldsOnceTheRemovedUsersLaterSegmentsAreDropped) {
    // What the segment store does with the state: a removed user's segments count only when the
    // removal lists them, so the entries read only from the others are gone at the next pass.
    const auto senzaEsclusi = [](std::vector<VoceRaccolta> voci, const StatoUtenti& s) {
        std::vector<VoceRaccolta> restano;
        for (VoceRaccolta& v : voci) {
            std::erase_if(v.origini, [&](const OrigineVoce& o) {
                return std::any_of(s.utenti.begin(), s.utenti.end(), [&](const Utente& u) {
                    // chiaveFirma is optional, so an unsigned origin never equals a user's key and
                    // is never dropped here.
                    return u.revocato && o.chiaveFirma == u.chiave &&
                           !s.esclusi.at(u.id).contains(o.segmento);
                });
            });
            if (!v.origini.empty()) restano.push_back(std::move(v));
        }
        return restano;
    };
    for (const auto& [tAnna, tBruno] : {std::pair{5, 6}, {6, 5}}) {
        const Registro r = rimozioneReciproca(tAnna, tBruno);
        std::vector<VoceRaccolta> voci = r.voci;
        // Gives the first entry an origin; otherwise the filter, which drops entries with no
        // origin left, would discard it on the first pass.
        voci[0].origini = {in("s0", &fondatrice())};
        StatoUtenti s = verificaUtenti(kBunch, voci, fondatrice().chiave());
        const std::set<std::string> primi = nomiRevocati(s);
        EXPECT_EQ(primi.size(), 1U);
        // Three further passes, each feeding back the previous state; the set of removed users
        // must stay as first computed, so the result is a fixed point.
        for (int passo = 0; passo < 3; ++passo) {
            voci = senzaEsclusi(std::move(voci), s);
            s = verificaUtenti(kBunch, voci, fondatrice().chiave());
            EXPECT_EQ(nomiRevocati(s), primi) << "pass " << passo;
        }
    }
}

TEST(Uscite, ALeaversEntriesStayWhenWrittenBeforeLeaving) {
    // Anna invites Bruno (segment sA1, time 2) and Carla (sA2, time 6) and leaves at 4 listing
    // sA1: by the segments when they are known, else by time.
    for (const bool conOrigini : {true, false}) {
        // With conOrigini false no entry has a known segment, so the leaving keeps entries by time
        // instead: Bruno at 2 is before the leaving at 4, and Carla at 6 is after it.
        const auto o = [&](const char* seg, const Persona& chi) {
            return conOrigini ? std::vector{in(seg, &chi)} : std::vector<OrigineVoce>{};
        };
        Registro r(fondatrice());
        r.entra(anna(), fondatrice(), 1, kInvita, o("s0", fondatrice()));
        r.entra(bruno(), anna(), 2, kNessuno, o("sA1", anna()));
        r.entra(carla(), anna(), 6, kNessuno, o("sA2", anna()));
        r.aggiungi(voceUscita(kBunch, ora(4), {"sA1"}, anna().firmatario()), o("sA3", anna()));
        const StatoUtenti s = r.stato();
        EXPECT_EQ(nomiUsciti(s), std::set<std::string>{"Anna"}) << conOrigini;
        EXPECT_TRUE(utente(s, bruno().id)) << conOrigini;
        EXPECT_FALSE(utente(s, carla().id)) << conOrigini;
        ASSERT_EQ(s.uscite.size(), 1U);
        EXPECT_EQ(s.uscite[0].segmenti, NomiSegmenti{"sA1"});
        // A leaving counts in uscite but puts nobody in esclusi.
        EXPECT_TRUE(s.esclusi.empty()) << "leaving removes nobody";
    }
}

TEST(Uscite, OnlyTheUserThemselvesLeaves) {
    Registro r(fondatrice());
    r.entra(anna(), fondatrice(), 1, kInvita);
    // Bruno signs Anna's leaving with his own key; Franca tries to leave.
    VoceUtenti finta = voceUscita(kBunch, ora(3), {}, bruno().firmatario());
    finta.valore["id"] = anna().id;
    firmaDiNuovo(finta.valore, bruno());
    r.aggiungi(std::move(finta));
    // The founder's own leaving does not count either, so uscite stays empty.
    r.aggiungi(voceUscita(kBunch, ora(3), {}, fondatrice().firmatario()));
    const StatoUtenti s = r.stato();
    EXPECT_TRUE(nomiUsciti(s).empty());
    EXPECT_TRUE(s.uscite.empty());
}

TEST(Uscite, AnAdministratorsRemovalsCountUpToLeaving) {
    // Anna's removal of Bruno at 5 comes after her leaving at 3, yet it counts when read from sA1,
    // a segment her leaving keeps, and not when read from sA2.
    for (const auto& [segmento, conta] : {std::pair{"sA1", true}, {"sA2", false}}) {
        Registro r(fondatrice());
        r.entra(anna(), fondatrice(), 1, kAmministra);
        r.entra(bruno(), fondatrice(), 1, kNessuno);
        r.aggiungi(revoca(anna(), bruno(), 5, {}), {in(segmento, &anna(), {1})});
        r.aggiungi(voceUscita(kBunch, ora(3), {"sA1"}, anna().firmatario()),
                   {in("sA3", &anna(), {1})});
        EXPECT_EQ(nomiRevocati(r.stato()).contains("Bruno"), conta) << segmento;
    }
}

TEST(Prima, TheSignedListsOfSegmentsFromBeforeUsers) {
    Registro r(fondatrice());
    EXPECT_FALSE(r.stato().prima);
    // Lists signed by the founder merge into one set, ordered by the set itself whatever the order
    // inside each list.
    r.aggiungi(vocePrima(kBunch, ora(1), {"s2", "s1"}, fondatrice().firmatario()));
    r.aggiungi(vocePrima(kBunch, ora(2), {"s3"}, fondatrice().firmatario()));
    // Signed by anyone but the founder, a list counts for nothing.
    r.entra(anna(), fondatrice(), 1, kAmministra);
    // Signed by Anna, an administrator, and still ignored: only the founder's signature makes a
    // list count.
    VoceUtenti finta = vocePrima(kBunch, ora(3), {"s9"}, anna().firmatario());
    r.aggiungi(std::move(finta));
    EXPECT_EQ(r.stato().prima, (NomiSegmenti{"s1", "s2", "s3"}));
}

TEST(Prima, SegmentNamesAreReadAsTheSegmentStoreKeysThem) {
    // Lists signed with the folder in their names still name the segments as they are keyed.
    const auto conCartella = [](VoceUtenti v, const char* nome, const Persona& chi) {
        // Replaces the list with a single name carrying the seg/ prefix and re-signs, so the
        // stored name differs from the store's key only by the folder.
        v.valore["segmenti"] = Json::array({std::string("seg/") + nome});
        firmaDiNuovo(v.valore, chi);
        return v;
    };
    Registro r(fondatrice());
    r.aggiungi(
        conCartella(vocePrima(kBunch, ora(1), {}, fondatrice().firmatario()), "s1", fondatrice()));
    r.entra(anna(), fondatrice(), 1, kInvita, {in("s0", &fondatrice())});
    r.entra(bruno(), fondatrice(), 1, kInvita, {in("s0", &fondatrice())});
    r.entra(carla(), bruno(), 2, kNessuno, {in("sB1", &bruno())});
    r.aggiungi(conCartella(revoca(fondatrice(), anna(), 4, {}), "sA1", fondatrice()),
               {in("sF", &fondatrice(), {1})});
    r.aggiungi(conCartella(voceUscita(kBunch, ora(5), {}, bruno().firmatario()), "sB1", bruno()),
               {in("sB2", &bruno())});

    const StatoUtenti s = r.stato();
    // Each list comes back with the folder stripped: prima, esclusi and the leaving's segments all
    // name s1, sA1 and sB1.
    EXPECT_EQ(s.prima, NomiSegmenti{"s1"});
    EXPECT_EQ(s.esclusi.at(anna().id), NomiSegmenti{"sA1"});
    ASSERT_EQ(s.uscite.size(), 1U);
    EXPECT_EQ(s.uscite[0].segmenti, NomiSegmenti{"sB1"});
    // Carla was countersigned by Bruno in sB1, which his leaving keeps, so she stays after he
    // leaves.
    EXPECT_TRUE(utente(s, carla().id)) << "written in a segment the leaving lists";
}

// A register with a bit of everything: chains, a change of permissions, a removal that keeps
// one entry, a leaving, lists from before users, junk.
Registro registroCompleto() {
    Registro r(fondatrice());
    r.aggiungi(vocePrima(kBunch, ora(1), {"p1", "p2"}, fondatrice().firmatario()));
    r.entra(anna(), fondatrice(), 2, kInvita, {in("s0", &fondatrice())});
    const std::string bruno1 = r.entra(bruno(), anna(), 3, kInvita, {in("sA1", &anna())});
    r.entra(carla(), bruno(), 4, kNessuno, {in("sB1", &bruno())});
    r.entra(dario(), fondatrice(), 5, kAmministra, {in("s1", &fondatrice())});
    // Dario administers, so this later entry overrides Bruno's inviter-level entry for Carla.
    r.entra(carla(), dario(), 6, kInvita, {in("sD1", &dario())});
    // Dario removes Anna, keeping sA1 and Bruno's entry by fingerprint, so Bruno stays despite
    // Anna's removal.
    r.aggiungi(revoca(dario(), anna(), 7, {"sA1"}, {bruno1}), {in("sD2", &dario(), {1})});
    r.aggiungi(voceUscita(kBunch, ora(8), {"sB1"}, bruno().firmatario()),
               {in("sB2", &bruno(), {1})});
    // Two junk values, one that is not an object and one with no time, which must both be ignored.
    r.aggiungi({"spazzatura", Json::array({1, 2})});
    r.aggiungi({"u:senza-tempo", Json{{"tipo", "utente"}}});
    return r;
}

TEST(Verifica, TheOrderOfTheEntriesChangesNothing) {
    const Registro r = registroCompleto();
    const StatoUtenti atteso = r.stato();
    // Five users: the founder, Anna (removed), Bruno (departed), Carla and Dario; removed and
    // departed users stay listed with their flags set.
    ASSERT_EQ(atteso.utenti.size(), 5U);
    EXPECT_EQ(nomiRevocati(atteso), std::set<std::string>{"Anna"});
    EXPECT_EQ(nomiUsciti(atteso), std::set<std::string>{"Bruno"});
    EXPECT_EQ(atteso.utenti.front().id, "fondatore");
    EXPECT_TRUE(std::is_sorted(atteso.utenti.begin() + 1, atteso.utenti.end(),
                               [](const Utente& a, const Utente& b) { return a.id < b.id; }));

    // A fixed seed, so a failing shuffle can be repeated exactly.
    std::mt19937 caso(20250301);
    for (int i = 0; i < 20; ++i) {
        std::vector<VoceRaccolta> voci = r.voci;
        // Entries gathered twice (from two segments) are one entry.
        voci.push_back(voci[static_cast<std::size_t>(i) % voci.size()]);
        std::shuffle(voci.begin(), voci.end(), caso);
        for (VoceRaccolta& v : voci)
            std::shuffle(v.origini.begin(), v.origini.end(), caso);
        EXPECT_EQ(verificaUtenti(kBunch, voci, fondatrice().chiave()), atteso) << "shuffle " << i;
    }
}

TEST(Verifica, ValuesThatAreNotEntriesChangeNothing) {
    const Registro r = registroCompleto();
    const StatoUtenti atteso = r.stato();
    std::vector<VoceRaccolta> voci = r.voci;
    // Each value is malformed differently: not an object, no time, a non-text time, a non-text or
    // unknown tipo, or lists of the wrong shape.
    for (Json v : {Json(nullptr), Json("testo"), Json::object(), Json{{"t", 5}},
                   Json{{"t", ora(1)}, {"tipo", 3}}, Json{{"t", ora(1)}, {"tipo", "altro"}},
                   Json{{"t", ora(1)}, {"fondatore", "sì"}},
                   Json{{"t", ora(1)}, {"tipo", "revoca"}, {"segmenti", "s1"}},
                   Json{{"t", ora(1)}, {"tipo", "prima"}, {"segmenti", {1, 2}}}}) {
        voci.push_back({"x", v, {}});
    }
    for (const char* campo : {"segmenti", "voci"}) {
        // A twin of the removal whose list holds a nested array; the state still equals the
        // original, so the twin neither counts nor spoils the valid removal.
        VoceRaccolta v = r.voci[7];  // the removal, with a list of another shape
        v.valore[campo] = Json::array({Json::array({"sA1"})});
        voci.push_back(v);
    }
    EXPECT_EQ(verificaUtenti(kBunch, voci, fondatrice().chiave()), atteso);
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

TEST(PermessiAl, TheEntryInForceAtThatMoment) {
    Utente u;
    // Entries of a history in time order, each with its time, permissions and whether an
    // administrator countersigned it.
    u.storia = {{100, {true, false}, false},   // let in by an inviter
                {200, {false, false}, false},  // an inviter's later entry does not override
                {300, {true, true}, true},     // an administrator's does
                {400, {false, false}, true}};  // and the last of those wins
    // At 99 nothing is in force yet; at 250 both inviter entries exist and the earlier one, at
    // 100, rules; at 399 the administrator's entry at 300 rules; at 400 the later administrator's
    // entry wins and grants nothing.
    const std::vector<std::pair<std::int64_t, Permessi>> casi = {
        {99, {}},
        {100, {true, false}},
        {250, {true, false}},
        {300, {true, true}},
        {399, {true, true}},
        {400, {}},
    };
    for (const auto& [ms, attesi] : casi)
        EXPECT_EQ(permessiAl(u, ms), attesi) << ms;
    Utente fondatore;
    fondatore.fondatore = true;
    // The founder has an empty history and still holds every permission at any moment.
    EXPECT_EQ(permessiAl(fondatore, 0), (Permessi{true, true}));
}

}  // namespace
}  // namespace tovrin
