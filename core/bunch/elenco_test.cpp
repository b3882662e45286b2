/*
 * Tests folding, listing, history and maps on one or two devices built by Banco. The helpers let a
 * test read rows by record or by description, craft an operation with any encrypted header and
 * body, or deliver the same blocks to two devices and fold on both. Each test writes through a
 * device and then checks the listed rows, versions, attribute history, bodies or maps against
 * values it works out from its own inputs. Those values include rows that must stay hidden or
 * count as unreadable.
 */
#include <gtest/gtest.h>

#include "core/bunch/banco_prova.h"
#include "core/bunch/errori.h"
#include "core/bunch/identificativi.h"
#include "core/crypto/json_canonico.h"

namespace tovrin {
namespace {

using namespace test;
using Json = nlohmann::ordered_json;

// Row descriptions in the order elenco gave them, so a whole sort can be compared as one vector.
std::vector<std::string> descrizioni(const std::vector<VoceElenco>& righe) {
    std::vector<std::string> d;
    for (const auto& r : righe)
        d.push_back(r.testata->attributo("descrizione").v);
    return d;
}

// Linear search by record; returns nullptr when no row has it.
const VoceElenco* riga(const std::vector<VoceElenco>& righe, std::string_view rec) {
    for (const auto& r : righe) {
        if (r.rec == rec) return &r;
    }
    return nullptr;
}

// An operation with any header and body texts, under a login key of the test's choice.
Operazione opGrezza(Segmenti& s, std::string rec, std::string_view testata, std::string_view corpo,
                    const BufferSicuro& chiaveLogin, VistaByte chiaveBunch) {
    Operazione op;
    op.id = nuovoRec();
    op.rec = std::move(rec);
    op.hlc = s.orologio().avanza();
    // The login key is sealed under the given bunch key, bound to the bunch and the record.
    // Passing a foreign bunch key gives a record whose login key the device cannot open.
    op.chiave = aBase64Url(cifra(chiaveBunch, chiaveLogin, legameChiaveRec(kIdBunch, op.rec)));
    // Header and body are sealed under the login key and bound to the record and this op id. Any
    // text, JSON or not, therefore arrives through a valid encryption.
    op.testata =
        aBase64Url(cifra(chiaveLogin, testoInByte(testata), legameTestataRec(op.rec, op.id)));
    op.corpo = aBase64Url(cifra(chiaveLogin, testoInByte(corpo), legameCorpoRec(op.rec, op.id)));
    return op;
}

// Both devices receive every block, then each folds once, so both judge the same set of versions.
void scambia(Segmenti& a, Segmenti& b, const std::vector<BloccoNominato>& blocchi) {
    for (const auto& x : blocchi) {
        porta(a, x);
        porta(b, x);
    }
    a.elabora();
    b.elabora();
}

TEST(Piega, ConcurrentEditsStayAsVersionsInConflictUntilMerged) {
    Banco banco;
    auto a = banco.dispositivo("aaaaaaaa");
    auto b = banco.dispositivo("bbbbbbbb");
    const auto [rec, w1] = salva(*a, std::nullopt, "posta");
    scambia(*a, *b, {w1});

    // Both edit the same version, B a moment later.
    const auto [ra, w2a] = salva(*a, rec, "posta di A");
    // B saves after the clock has moved on, so B's version is the one the fold makes current.
    banco.adesso += 5;
    const auto [rb, w2b] = salva(*b, rec, "posta di B");
    scambia(*a, *b, {w2a, w2b});
    for (Segmenti* s : {a.get(), b.get()}) {
        const auto righe = s->elenco();
        ASSERT_EQ(righe.size(), 1U);
        EXPECT_EQ(righe[0].testata->attributo("descrizione").v, "posta di B");
        // The one conflict is A's version, left off the current line.
        EXPECT_EQ(righe[0].conflitti, 1U);
        const auto v = s->versioni(rec);
        // Newest first: B's current version, A's version in conflict, then the shared first write.
        ASSERT_EQ(v.size(), 3U);
        EXPECT_TRUE(v[0].corrente);
        EXPECT_FALSE(v[0].inConflitto);
        EXPECT_TRUE(v[1].inConflitto);  // A's version
        EXPECT_EQ(s->testataLogin(rec, v[1].op)->attributo("descrizione").v, "posta di A");
        EXPECT_FALSE(v[2].inConflitto);
    }

    // A resolves it: the new version merges the one left out.
    const std::string fuori = a->versioni(rec)[1].op;
    // Listing A's left-out version makes the new write merge it.
    const auto [r3, w3] = salva(*a, rec, "posta unita", "1", {fuori});
    scambia(*a, *b, {w3});
    for (Segmenti* s : {a.get(), b.get()}) {
        const auto st = s->stato(rec);
        ASSERT_TRUE(st);
        // The line now holds all four versions, so none counts as a conflict.
        EXPECT_EQ(st->linea.size(), 4U);
        EXPECT_EQ(s->elenco()[0].conflitti, 0U);
        EXPECT_EQ(s->elenco()[0].testata->attributo("descrizione").v, "posta unita");
    }
}

TEST(Piega, DeleteThenRestore) {
    Banco banco;
    auto s = banco.dispositivo("aaaaaaaa");
    const auto [rec, w1] = salva(*s, std::nullopt, "banca", "7");
    // Once the delete is current, the row leaves the default list. trovaCodice searches that list,
    // so it no longer finds the code.
    scrivi(*s, {s->opElimina(rec)});
    EXPECT_TRUE(s->elenco().empty());
    EXPECT_FALSE(s->trovaCodice("7"));
    const auto eliminati = s->elenco(true);
    ASSERT_EQ(eliminati.size(), 1U);
    EXPECT_TRUE(eliminati[0].eliminato);
    EXPECT_EQ(eliminati[0].testata->attributo("descrizione").v, "banca");  // the last write
    EXPECT_EQ(eliminati[0].versione, s->stato(rec)->corrente->op.id);      // the delete
    // codiceDoppio is counted only among rows that are not deleted, so a deleted row never has it.
    EXPECT_FALSE(eliminati[0].codiceDoppio);
    EXPECT_TRUE(s->testataLogin(rec));  // the last write, still readable

    const std::string eliminazione = s->stato(rec)->corrente->op.id;
    salva(*s, rec, "banca", "7");
    const auto st = s->stato(rec);
    EXPECT_FALSE(st->eliminato());
    // The restoring write is based on the delete, so it continues the same line without a
    // conflict.
    EXPECT_EQ(st->corrente->op.base, eliminazione);
    ASSERT_EQ(s->elenco().size(), 1U);
    EXPECT_EQ(s->elenco()[0].conflitti, 0U);
    EXPECT_EQ(s->trovaCodice("7"), rec);
    std::vector<std::string> tipi;
    for (const auto& v : s->versioni(rec))
        tipi.push_back(v.tipo);
    // versioni lists newest first: the restore, the delete, then the first write.
    EXPECT_EQ(tipi, (std::vector<std::string>{"scrivi", "elimina", "scrivi"}));
    // A record that does not exist cannot be deleted.
    EXPECT_THROW(s->opElimina("nessuno"), ErroreCassaforte);
}

TEST(Piega, EqualClocksAreOrderedById) {
    Banco banco;
    auto s = banco.dispositivo("aaaaaaaa");
    const auto [rec, w1] = salva(*s, std::nullopt, "uno");
    Operazione x = s->preparaOp(rec, testataCon("x", "1"), corpoCon("x"));
    Operazione y = s->preparaOp(rec, testataCon("y", "1"), corpoCon("y"));
    // x and y share a base; with equal clocks the fold must choose between them by id alone.
    y.hlc = x.hlc;
    scrivi(*s, {x, y});
    // The larger id wins, and the other version is the one conflict.
    const std::string atteso = std::max(x.id, y.id) == x.id ? "x" : "y";
    EXPECT_EQ(s->elenco()[0].testata->attributo("descrizione").v, atteso);
    EXPECT_EQ(s->elenco()[0].conflitti, 1U);
}

TEST(Elenco, RowsSortedByDescriptionIgnoringCaseAndAccents) {
    Banco banco;
    auto s = banco.dispositivo("aaaaaaaa");
    std::vector<std::string> recPosta;
    for (const auto& [d, c] : std::vector<std::pair<std::string, std::string>>{{"zeta", "1"},
                                                                               {"Posta", "2"},
                                                                               {"àncora", "3"},
                                                                               {"banca", "3"},
                                                                               {"posta", "5"},
                                                                               {"Albero", "6"}}) {
        const auto [rec, b] = salva(*s, std::nullopt, d, c);
        if (d == "Posta" || d == "posta") recPosta.push_back(rec);
    }
    const auto righe = s->elenco();
    // At primary strength, case and accents do not count: "Albero" < "àncora" < "banca" < the two
    // "posta" < "zeta". Slots 3 and 4 are filled below.
    std::vector<std::string> attese = {"Albero", "àncora", "banca", "", "", "zeta"};
    // Equal descriptions keep a fixed order, the same on every replica: by record.
    std::sort(recPosta.begin(), recPosta.end());
    // Ties follow record order, so the smaller record's description fills slot 3.
    attese[3] = riga(righe, recPosta[0])->testata->attributo("descrizione").v;
    attese[4] = riga(righe, recPosta[1])->testata->attributo("descrizione").v;
    EXPECT_EQ(descrizioni(righe), attese);
    for (const auto& r : righe) {
        // "àncora" and "banca" share code 3, so only those two rows are flagged.
        EXPECT_EQ(r.codiceDoppio, r.testata->codice == "3") << r.rec;
        EXPECT_EQ(r.versione, s->stato(r.rec)->corrente->op.id);
        EXPECT_EQ(r.hlc, s->stato(r.rec)->corrente->op.hlc);
        EXPECT_FALSE(r.eliminato);
    }
    // Codes form a set, so the shared 3 appears once.
    EXPECT_EQ(s->codici(), (std::set<std::string>{"1", "2", "3", "5", "6"}));
}

TEST(Elenco, OneUnreadableHeaderCostsOnlyItsOwnRow) {
    Banco banco;
    auto s = banco.dispositivo("aaaaaaaa");
    const auto [buono, b] = salva(*s, std::nullopt, "leggibile");
    const BufferSicuro chiaveLogin = BufferSicuro::casuale(32);
    const BufferSicuro estranea = BufferSicuro::casuale(32);
    // The header decrypts to a text that is not JSON.
    const Operazione nonJson =
        opGrezza(*s, nuovoRec(), "non è JSON", "{}", chiaveLogin, banco.chiave());
    // The login key is sealed under a bunch key the device lacks.
    const Operazione altraChiave =
        opGrezza(*s, nuovoRec(), "{\"v\":2}", "{}", chiaveLogin, estranea);
    Operazione nonBase64 = opGrezza(*s, nuovoRec(), "{\"v\":2}", "{}", chiaveLogin, banco.chiave());
    // The header is not base64url at all.
    nonBase64.testata = "***";
    // A private record: its unreadable header is counted as hidden rather than listed as
    // unreadable.
    const Operazione privato = opGrezza(*s, recPrivato("u0123456789abcdef0123"), "{\"v\":2}", "{}",
                                        chiaveLogin, banco.chiave());
    std::vector<Operazione> ops{nonJson, altraChiave, nonBase64, privato};
    std::set<std::string> illeggibili{nonJson.rec, altraChiave.rec, nonBase64.rec};
    // JSON, but no object: not an empty login of the earlier version.
    for (const char* testata : {"[]", "[{\"v\":2}]", "7", "\"login\"", "null", "true"}) {
        // Each header decrypts to valid JSON that is not an object, which testataDi rejects as
        // unreadable.
        ops.push_back(opGrezza(*s, nuovoRec(), testata, "{}", chiaveLogin, banco.chiave()));
        illeggibili.insert(ops.back().rec);
    }
    scrivi(*s, ops);

    const auto righe = s->elenco();
    ASSERT_EQ(righe.size(), 1U);
    EXPECT_EQ(righe[0].rec, buono);
    // Exactly the non-private unreadable records: three, plus the six that are not objects.
    EXPECT_EQ(s->illeggibili(), illeggibili);
    for (std::size_t i = 4; i < ops.size(); ++i)
        EXPECT_THROW(s->testataLogin(ops[i].rec), ErroreCifratura) << i;
    // The one hidden login is the private record.
    EXPECT_EQ(s->loginNascosti(), 1U);
    EXPECT_THROW(s->testataLogin(nonJson.rec), ErroreCifratura);
    EXPECT_THROW(s->testataLogin(altraChiave.rec), ErroreCifratura);
    // For a private record, testataLogin catches the error and returns nullptr, so corpo then
    // returns nothing.
    EXPECT_EQ(s->testataLogin(privato.rec), nullptr);
    EXPECT_FALSE(s->corpo(privato.rec));
}

TEST(Elenco, AHeaderOfAnEarlierVersionIsCompletedFromItsBody) {
    Banco banco;
    auto s = banco.dispositivo("aaaaaaaa");
    const BufferSicuro chiaveLogin = BufferSicuro::casuale(32);
    // Written without "v", so the header alone does not suffice and the body is decrypted to
    // complete it.
    const Operazione vecchia =
        opGrezza(*s, nuovoRec(),
                 R"({"descrizione":"Banca Più","proprietario":"Anna","url":"https://b.example",)"
                 R"("creato":"2020-01-01T00:00:00.000Z","modificato":"2020-02-01T00:00:00.000Z"})",
                 R"({"urlDocumentazione":"https://d.example","elementi":[)"
                 R"({"etichetta":"PIN","valore":"1234"}]})",
                 chiaveLogin, banco.chiave());
    scrivi(*s, {vecchia});
    const auto t = s->testataLogin(vecchia.rec);
    ASSERT_TRUE(t);
    // The old "proprietario" field is read as the "utente" attribute, and "urlDocumentazione"
    // comes from the body.
    EXPECT_EQ(t->attributo("utente").v, "Anna");
    EXPECT_EQ(t->attributo("urlDocumentazione").v, "https://d.example");
    // The code expected from the description "Banca Più" is "banca-piu", and the label "PIN"
    // becomes "pin".
    EXPECT_EQ(t->codice, "banca-piu");
    EXPECT_EQ(t->etichette, (std::vector<std::string>{"pin"}));
    const auto c = s->corpo(vecchia.rec);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->elementi.size(), 1U);
    EXPECT_EQ(c->elementi[0].valore.testo(), "1234");
    // The element had no time of its own, so it takes the header's "modificato", which corpo
    // passes to normalizzaCorpo.
    EXPECT_EQ(c->elementi[0].inserito, "2020-02-01T00:00:00.000Z");
}

TEST(Versioni, BodiesHistoryAndChangedAttributes) {
    Banco banco;
    auto s = banco.dispositivo("aaaaaaaa");
    Testata t1 = testataCon("uno", "1", "2025-01-01T00:00:00.000Z");
    // "note" is "n" in the first two versions and empty in the third.
    t1.attributo("note").v = "n";
    Operazione o1 = s->preparaOp(std::nullopt, t1, corpoCon("prima"));
    const std::string rec = o1.rec;
    scrivi(*s, {o1});
    banco.adesso += 1000;
    Testata t2 = testataCon("due", "1", "2025-01-02T00:00:00.000Z");
    t2.attributo("note").v = "n";
    scrivi(*s, {s->preparaOp(rec, t2, corpoCon("seconda"))});
    banco.adesso += 1000;
    Testata t3 = testataCon("uno", "1", "2025-01-03T00:00:00.000Z");
    scrivi(*s, {s->preparaOp(rec, t3, corpoCon("terza"))});
    const auto v = s->versioni(rec);
    ASSERT_EQ(v.size(), 3U);

    EXPECT_EQ(s->corpo(rec)->elementi[0].valore.testo(), "terza");
    // v[2] is the oldest version, so its body is the first one written.
    EXPECT_EQ(s->corpo(rec, v[2].op)->elementi[0].valore.testo(), "prima");
    EXPECT_EQ(s->trovaOp(rec, v[1].op)->op.id, v[1].op);
    EXPECT_EQ(s->trovaOp(rec, "nessuna"), nullptr);
    EXPECT_FALSE(s->corpo(rec, "nessuna"));

    // Descriptions uno, due, uno each differ from the one before, so all three stay; the list
    // comes newest first.
    const auto storia = s->storiaAttributo(rec, "descrizione");
    ASSERT_EQ(storia.size(), 3U);
    EXPECT_EQ(storia[0].v, "uno");
    EXPECT_EQ(storia[0].op, v[0].op);
    EXPECT_TRUE(storia[0].corrente);
    EXPECT_EQ(storia[1].v, "due");
    EXPECT_FALSE(storia[1].corrente);
    EXPECT_EQ(storia[2].v, "uno");
    EXPECT_FALSE(storia[2].corrente);  // only the last with the current value
    const auto note = s->storiaAttributo(rec, "note");
    ASSERT_EQ(note.size(), 2U);  // unchanged values are one entry
    EXPECT_EQ(note[0].v, "");
    // The empty current note marks the newest entry.
    EXPECT_TRUE(note[0].corrente);
    EXPECT_EQ(note[1].v, "n");

    const auto cambi = s->attributiCambiati(rec);
    ASSERT_EQ(cambi.size(), 3U);
    // The first version has nothing to compare with, so it lists no changes. The third version
    // changes the description and clears the note.
    EXPECT_TRUE(cambi[0].attributi.empty());
    EXPECT_EQ(cambi[1].attributi, (std::vector<std::string>{"descrizione"}));
    EXPECT_EQ(cambi[2].attributi, (std::vector<std::string>{"descrizione", "note"}));
}

TEST(Scrittura, NewVersionsKeepTheLoginKeyUnlessANewOneIsAsked) {
    Banco banco;
    auto s = banco.dispositivo("aaaaaaaa");
    // Opens a version's login key with the bunch key, so keys can be compared across versions.
    const auto chiaveDi = [&](const Operazione& op) {
        const BufferSicuro k =
            decifra(banco.chiave(), daBase64Url(op.chiave), legameChiaveRec(kIdBunch, op.rec));
        return Byte(k.vista().begin(), k.vista().end());
    };
    const Operazione o1 = s->preparaOp(std::nullopt, testataCon("uno", "1"), corpoCon("x"));
    scrivi(*s, {o1});
    const Operazione o2 = s->preparaOp(o1.rec, testataCon("uno", "1"), corpoCon("y"));
    // nuovaChiave asks for a fresh login key instead of reusing the record's key.
    const Operazione o3 = s->preparaOp(o1.rec, testataCon("uno", "1"), corpoCon("z"), {},
                                       {.nuovaChiave = true, .accesso = {}});
    EXPECT_EQ(chiaveDi(o2), chiaveDi(o1));
    EXPECT_NE(chiaveDi(o3), chiaveDi(o1));
    // A new version is based on the one current when it was prepared; the first version has no
    // base.
    EXPECT_EQ(o2.base, o1.id);
    EXPECT_FALSE(o1.base);
    // o2 is never written, so o3 alone follows o1 and its body becomes current.
    scrivi(*s, {o3});
    EXPECT_EQ(s->corpo(o1.rec)->elementi[0].valore.testo(), "z");
    EXPECT_THROW(s->preparaOp(recPrivato("fondatore"), testataCon("p", "2"), corpoCon("x")),
                 ErroreCassaforte);
}

TEST(Elenco, CodesAreFoundInTheirNormalForm) {
    Banco banco;
    auto s = banco.dispositivo("aaaaaaaa");
    const auto [rec, b] = salva(*s, std::nullopt, "posta", "conto-casa");
    // The query is normalised before an exact comparison. Spacing and case do not matter, but a
    // prefix does not match.
    EXPECT_EQ(s->trovaCodice("  Conto Casa "), rec);
    EXPECT_FALSE(s->trovaCodice("conto"));
}

TEST(Mappe, EntriesMergeOneByOneAndTiesGoToTheLaterVersion) {
    Banco banco;
    auto a = banco.dispositivo("aaaaaaaa");
    auto b = banco.dispositivo("bbbbbbbb");
    const auto voce = [](std::string t, bool preferita) {
        return Json{{"t", std::move(t)}, {"preferita", preferita}};
    };
    // A's entries: pin and otp, both marked preferred.
    const BloccoNominato da =
        scrivi(*a, {a->opMappa("preferenze", {
                                                 {"etichetta:pin", voce("2025-01-02", true)},
                                                 {"etichetta:otp", voce("2025-01-01", true)},
                                             })});
    banco.adesso += 10;
    // B writes later: pin with the same time, otp with an older time, and an entry that is not an
    // object, which the fold skips.
    const BloccoNominato db =
        scrivi(*b, {b->opMappa("preferenze", {
                                                 {"etichetta:pin", voce("2025-01-02", false)},
                                                 {"etichetta:otp", voce("2024-12-31", false)},
                                                 {"etichetta:nota", Json("non un oggetto")},
                                             })});
    scambia(*a, *b, {da, db});
    const Json atteso = {{"etichetta:pin", voce("2025-01-02", false)},  // tie: B wrote later
                         {"etichetta:otp", voce("2025-01-01", true)}};
    // Both devices fold the same two versions in the same order, so they agree entry by entry.
    EXPECT_EQ(a->mappa("preferenze"), atteso);
    EXPECT_EQ(b->mappa("preferenze"), atteso);
    // Both map writes stay as versions of one record.
    EXPECT_EQ(a->stato("~preferenze")->ops.size(), 2U);
    EXPECT_TRUE(a->elenco().empty());  // maps are not logins

    // A new write lays its entries over the merged map and keeps the rest; readers still take
    // each entry's latest time.
    scrivi(*a, {a->opMappa("preferenze", {{"etichetta:pin", voce("2025-01-03", true)},
                                          {"etichetta:otp", voce("2024-01-01", false)}})});
    // The new write stores otp at 2024-01-01. The fold keeps the earlier version's otp, whose time
    // is later.
    const Json ora = a->mappa("preferenze");
    EXPECT_EQ(ora["etichetta:pin"], voce("2025-01-03", true));
    EXPECT_EQ(ora["etichetta:otp"], voce("2025-01-01", true));
    // The header stores the merged map with the new entries laid over it: only pin and otp, since
    // the non-object entry was already dropped.
    EXPECT_EQ(a->testataGrezza(*a->stato("~preferenze")->corrente)->at("voci").size(), 2U);
}

TEST(Mappe, AdministratorsMapsCountOnlyTheirWritesOnceThereAreUsers) {
    Banco banco;
    RegoleProva regole;
    auto s = banco.dispositivo("aaaaaaaa", &regole);
    const BloccoNominato d = scrivi(*s, {s->opMappa("depositi", {{"d1", {{"t", "1"}}}})});
    const BloccoNominato p = scrivi(*s, {s->opMappa("preferenze", {{"p1", {{"t", "1"}}}})});
    EXPECT_EQ(s->mappa("depositi").size(), 1U);
    // Seen where the founder is not among those allowed to write the deposits' map.
    struct Multi : RegoleProva {
        bool multiutente(Segmenti&) override { return true; }
        bool scrittaDaAmministratore(const OpAccolta& op, Segmenti&) override {
            // Only writes whose author is "u1" count as an administrator's here.
            return op.autore == "u1";
        }
    } multi;
    auto lettore = banco.dispositivo("bbbbbbbb", &multi);
    porta(*lettore, d);
    porta(*lettore, p);
    lettore->elabora();
    EXPECT_EQ(lettore->mappa("preferenze").size(), 1U);
    // With these rules the deposits map shows none of the entries carried from the first device,
    // while the preferences map keeps its entry.
    EXPECT_TRUE(lettore->mappa("depositi").empty());
}

}  // namespace
}  // namespace tovrin
