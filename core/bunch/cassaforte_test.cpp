/*
 * Exercises Cassaforte end to end against LuogoProva: creating and opening a Bunch, password
 * forms, costly key derivation, saving, conflicts, deleting, maps, closing and switching replicas,
 * then the multi-user flows of approving, changing permissions, removing, leaving, private logins
 * and forged segments. Two engines on one place stand for two devices, and a ricarica or a new
 * apri is how one sees what the other wrote. `aspetta` runs each coroutine to its end, and errors
 * are compared as text of the form "kind: message" as `erroreDi` gives them.
 */
#include "core/bunch/cassaforte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>
#include <map>
#include <utility>

#include "core/bunch/cassaforte_prova.h"
#include "core/bunch/identificativi.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/logins/tempo.h"
#include "core/utenti/richieste.h"
#include "testing/aspetta.h"
#include "testing/errore_di.h"

namespace tovrin {
namespace {

using test::aspetta;
using test::corpoCon;
using test::erroreDi;
using test::kOra;
using test::kPavimento;
using test::LuogoProva;
using test::opzioni;
using test::pw;
using test::testataCon;
using test::valoreDi;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Long and varied enough to pass the strength check that refuses "corta" (at least 12 characters).
const std::string kPassword = "Tr3no-Viola-Lampada!";

// Each test gets a fresh LuogoProva; `crea` always uses device "dispaaaa" through opzioni(), while
// `apri` defaults to "dispbbbb", so a later founder opening acts as a second device.
struct Banco : ::testing::Test {
    std::shared_ptr<LuogoProva> luogo = std::make_shared<LuogoProva>();

    // The password buffer lives until `aspetta` returns, because crea holds it by reference across
    // its suspensions.
    std::unique_ptr<Cassaforte> crea(std::string_view password = kPassword) {
        const BufferSicuro p = pw(password);
        return aspetta(Cassaforte::crea(luogo, p, opzioni()));
    }
    std::unique_ptr<Cassaforte> apri(std::string_view password = kPassword,
                                     std::string dispositivo = "dispbbbb") {
        const BufferSicuro p = pw(password);
        return aspetta(Cassaforte::apri(luogo, p, std::move(dispositivo)));
    }
};

// Creation must write one block only, the header, and the same password must later rebuild the
// same founder and contents on another device.
TEST_F(Banco, CreaScriveSoloLaTestataEApreConLaStessaPassword) {
    auto c = crea();
    EXPECT_EQ(luogo->scritture, 1);
    ASSERT_TRUE(luogo->blocchi.contains("tovrin.json"));
    const auto testata = aspetta(Cassaforte::leggiTestata(*luogo));
    ASSERT_TRUE(testata);
    EXPECT_EQ((*testata)["etichetta"], "Casa");
    EXPECT_EQ((*testata)["kdf"]["ops"], 1);
    EXPECT_EQ((*testata)["kdf"]["mem"], 8192);
    EXPECT_EQ(c->id(), (*testata)["id"]);
    EXPECT_EQ(c->io(), "fondatore");
    EXPECT_EQ(c->epoca(), 0u);
    // The founder fingerprint is the key fingerprint of the trust root's public key.
    EXPECT_EQ(c->improntaFondatore(), improntaChiave(c->radiceFiducia()));
    EXPECT_TRUE(c->elenco().empty());

    const auto salvato =
        aspetta(c->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("1234")));
    EXPECT_THAT(salvato.segmento.nome, ::testing::StartsWith("seg/"));
    EXPECT_TRUE(luogo->blocchi.contains(salvato.segmento.nome));

    auto d = apri();
    EXPECT_EQ(d->id(), c->id());
    // The same password gives the same founder on every device.
    EXPECT_EQ(d->radiceFiducia(), c->radiceFiducia());
    const auto righe = d->elenco();
    ASSERT_EQ(righe.size(), 1u);
    EXPECT_EQ(righe[0].rec, salvato.rec);
    EXPECT_EQ(righe[0].testata->codice, "banca");
    EXPECT_EQ(valoreDi(*d, salvato.rec), "1234");
    // The lookup by "BANCA" finds the login saved with code "banca": codes match regardless of
    // case.
    EXPECT_EQ(d->trovaCodice("BANCA"), salvato.rec);
}

TEST_F(Banco, AprireLeggeOgniBloccoUnaVolta) {
    auto c = crea();
    aspetta(c->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("1234")));
    aspetta(c->salva(std::nullopt, testataCon("Posta", "posta"), corpoCon("5678")));
    // Counters reset here so that only the opening's own reads and listings are counted, not those
    // of creation and the two saves.
    luogo->letture = 0;
    luogo->elenchi = 0;
    auto d = apri();
    EXPECT_EQ(d->elenco().size(), 2u);
    // The header and the two segments, seg/ listed once and acc/ right after: a container
    // file is read whole for a listing, and only a listing at once comes from that reading.
    EXPECT_EQ(luogo->letture, 3);
    EXPECT_EQ(luogo->elenchi, 2);
}

TEST_F(Banco, NomeVuotoDiventaBunch) {
    const BufferSicuro p = pw(kPassword);
    // A label of spaces only is trimmed to nothing and replaced with "Bunch".
    auto c = aspetta(Cassaforte::crea(luogo, p, opzioni("   ")));
    EXPECT_EQ(c->testata()["etichetta"], "Bunch");
}

// Every refused creation must leave the place byte for byte as it was and count no write; each
// case gets its own place so one case's blocks cannot reach another.
TEST_F(Banco, CreazioneRifiutataNonScriveNulla) {
    struct Caso {
        const char* nome;
        std::function<void(LuogoProva&)> prepara;
        std::string password;
        std::string atteso;
        std::string dispositivo = "dispaaaa";
    };
    const std::vector<Caso> casi = {
        {"password debole", [](LuogoProva&) {}, "corta",
         "ErroreCassaforte: La password non è abbastanza forte: almeno 12 caratteri e "
         "robustezza ≥ 60 bit."},
        {"testata presente",
         [](LuogoProva& l) {
             // Any existing header, even an empty JSON object, is enough to refuse.
             l.blocchi["tovrin.json"] = Byte{'{', '}'};
         },
         kPassword, "ErroreCassaforte: In questo luogo c'è già un Bunch."},
        {"segmenti presenti", [](LuogoProva& l) { l.blocchi["seg/x"] = Byte{1}; }, kPassword,
         "ErroreCassaforte: Il luogo non è vuoto."},
        {"dispositivo non valido", [](LuogoProva&) {}, kPassword,
         "Error: Identificativo del dispositivo non valido (8 caratteri a-z0-9).", ""},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        auto l = std::make_shared<LuogoProva>();
        caso.prepara(*l);
        const auto prima = l->blocchi;
        const BufferSicuro p = pw(caso.password);
        EXPECT_EQ(
            erroreDi([&] { aspetta(Cassaforte::crea(l, p, opzioni("Casa", caso.dispositivo))); }),
            caso.atteso);
        // Map equality compares every path and every byte, so even a partial write would fail
        // here.
        EXPECT_EQ(l->blocchi, prima);
        EXPECT_EQ(l->scritture, 0);
    }
}

// Each pair creates with one Unicode form and opens with the other; both must reach the same
// founder.
TEST_F(Banco, FormeNfcENfdDellaPasswordApronoLoStessoBunch) {
    const std::string composta = "Caff\u00e8-Gi\u00e0-Per\u00f2-Lampada7";
    const std::string scomposta = "Caffe\u0300-Gia\u0300-Pero\u0300-Lampada7";
    for (const auto& [creata, digitata] :
         {std::pair{composta, scomposta}, std::pair{scomposta, composta}}) {
        // A new place per pair, since crea refuses a place that already holds a header.
        luogo = std::make_shared<LuogoProva>();
        auto c = crea(creata);
        auto d = apri(digitata);
        EXPECT_EQ(d->radiceFiducia(), c->radiceFiducia());
    }
}

TEST_F(Banco, UnBunchDiPrimaSenzaNormalizzazioneSiApreComeDigitato) {
    // Written with the decomposed bytes as they were typed, as earlier versions did.
    const std::string scomposta = "Caffe\u0300-Gia\u0300-Pero\u0300-Lampada7";
    // The header is built straight from the decomposed bytes, skipping any normalisation, so only
    // the as-typed attempt can match it.
    NuovaTestata nuova = creaTestata(testoInByte(scomposta), "Vecchio", kPavimento, kOra);
    luogo->blocchi["tovrin.json"] = testataInByte(nuova.testata);
    auto d = apri(scomposta);
    EXPECT_EQ(d->testata()["etichetta"], "Vecchio");
    const BufferSicuro p = pw(scomposta);
    // The key sblocca returns must equal the Bunch key creation produced, byte for byte.
    const BufferSicuro chiave = aspetta(Cassaforte::sblocca(nuova.testata, p));
    EXPECT_TRUE(std::equal(chiave.vista().begin(), chiave.vista().end(),
                           nuova.chiaveBunch.vista().begin(), nuova.chiaveBunch.vista().end()));
    // With a composed password the NFC form matches nothing and neither does the typed one.
    EXPECT_EQ(erroreDi([&] { apri("Caff\u00e8-Gi\u00e0-Per\u00f2-Lampada7"); }),
              "ErroreCassaforte: Password sbagliata.");
}

TEST_F(Banco, KekDaDaLaChiaveCheApreLaTestata) {
    auto c = crea();
    const TestataBunch testata = c->testata();
    const BufferSicuro giusta = pw(kPassword);
    // kekDa followed by sbloccaDaKek must rebuild the founder whose public signing key is the
    // trust root.
    const BufferSicuro kek = aspetta(Cassaforte::kekDa(testata, giusta));
    const Sblocco s = Cassaforte::sbloccaDaKek(testata, kek);
    EXPECT_EQ(aBase64Url(s.identita.firma.pubblica), c->radiceFiducia());
    const BufferSicuro sbagliata = pw("Altra-Password-99!");
    EXPECT_EQ(erroreDi([&] { aspetta(Cassaforte::kekDa(testata, sbagliata)); }),
              "ErroreCassaforte: Password sbagliata.");
    // A key of the right length that derives nothing is reported the same way as a wrong password.
    EXPECT_EQ(erroreDi([&] { Cassaforte::sbloccaDaKek(testata, Byte(32, 7)); }),
              "ErroreCassaforte: Password sbagliata.");
}

// For every refused opening the place keeps all blocks and its write count: an opening that fails
// changes nothing.
TEST_F(Banco, AperturaRifiutataNonCambiaNullaSulLuogo) {
    struct Caso {
        const char* nome;
        std::function<void(LuogoProva&)> prepara;
        std::string password;
        std::string atteso;
    };
    const std::vector<Caso> casi = {
        {"password sbagliata", [](LuogoProva&) {}, "Sbagliata-Davvero-42!",
         "ErroreCassaforte: Password sbagliata."},
        {"nessun Bunch", [](LuogoProva& l) { l.blocchi.clear(); }, kPassword,
         "ErroreCassaforte: In questo luogo non c'è un Bunch tovrin."},
        {"testata rovinata",
         [](LuogoProva& l) { l.blocchi["tovrin.json"] = testoInByte("{\"formato\":"); }, kPassword,
         "ErroreCassaforte: Il file tovrin.json non è leggibile."},
        {"testata di altro formato",
         [](LuogoProva& l) { l.blocchi["tovrin.json"] = testoInByte("{\"formato\":\"x/2\"}"); },
         kPassword, "Error: Formato non riconosciuto: x/2."},
        {"luogo irraggiungibile", [](LuogoProva& l) { l.guasto = true; }, kPassword,
         "Error: luogo irraggiungibile (rete)"},
    };
    // Each case starts from a fresh Bunch with one saved login, then damages the place before
    // opening it.
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        luogo = std::make_shared<LuogoProva>();
        auto c = crea();
        aspetta(c->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("1234")));
        caso.prepara(*luogo);
        const auto prima = luogo->blocchi;
        const int scritture = luogo->scritture;
        EXPECT_EQ(erroreDi([&] { apri(caso.password); }), caso.atteso);
        EXPECT_EQ(luogo->blocchi, prima);
        EXPECT_EQ(luogo->scritture, scritture);
    }
}

// Records the parameters each confirmation was asked with and answers `si`, so a test can count
// the prompts and check what they showed.
QCoro::Task<bool> rispondi(std::vector<ParametriKdf>* chieste, ParametriKdf kdf, bool si) {
    chieste->push_back(kdf);
    co_return si;
}

// A header asking for more than any request may is derived only once the caller said yes, and
// two such derivations never run at once in one process. 13 passes over 8 KiB: above the
// limit, yet cheap here.
TEST_F(Banco, UnaDerivazioneInsolitamenteCostosaSoloConConferma) {
    constexpr ParametriKdf kCostosa{13, 8192};
    const BufferSicuro p = pw(kPassword);
    std::vector<ParametriKdf> chieste;
    // The confirmation captures `chieste` by reference, so it must not outlive this test.
    const auto conRisposta = [&](bool si) -> ConfermaKdfAlto {
        return [&chieste, si](ParametriKdf kdf) { return rispondi(&chieste, kdf, si); };
    };
    const auto apriCon = [&](ConfermaKdfAlto conferma, std::string_view password = kPassword) {
        OpzioniApri o;
        o.confermaKdfAlto = std::move(conferma);
        const BufferSicuro digitata = pw(password);
        return aspetta(Cassaforte::apri(luogo, digitata, "dispbbbb", std::move(o)));
    };
    const std::string richiesta =
        "ErroreCassaforte: La testata del Bunch chiede una derivazione della chiave "
        "insolitamente costosa (13 passaggi, 8 KiB)";

    // At the limit nothing is asked.
    OpzioniCrea alLimite = opzioni();
    // Exactly at the limit: the answer "no" is never consulted and `chieste` stays empty.
    alLimite.kdf = {kKdfMassimoRichieste.ops, 8192};
    aspetta(Cassaforte::crea(luogo, p, alLimite));
    EXPECT_TRUE(apriCon(conRisposta(false)));
    EXPECT_TRUE(chieste.empty());

    luogo = std::make_shared<LuogoProva>();
    OpzioniCrea costosa = opzioni();
    costosa.kdf = kCostosa;
    auto c = aspetta(Cassaforte::crea(luogo, p, costosa));
    aspetta(c->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("1234")));
    // Each refused opening reads the header alone, one read apiece, so two refusals add exactly 2:
    // no segment was reached.
    const int letture = luogo->letture;
    EXPECT_EQ(erroreDi([&] { apriCon({}); }), richiesta + ": senza una conferma non la eseguo.");
    EXPECT_EQ(erroreDi([&] { apriCon(conRisposta(false)); }), richiesta + ": non confermata.");
    // Refused before any segment was read.
    EXPECT_EQ(luogo->letture, letture + 2);
    // kekDa without a confirmation refuses in the same words, before deriving.
    EXPECT_EQ(erroreDi([&] { aspetta(Cassaforte::kekDa(c->testata(), p)); }),
              richiesta + ": senza una conferma non la eseguo.");
    // With a yes the derivation runs and the password simply fails to match.
    EXPECT_EQ(erroreDi([&] { apriCon(conRisposta(true), "Sbagliata-Davvero-42!"); }),
              "ErroreCassaforte: Password sbagliata.");
    EXPECT_EQ(valoreDi(*apriCon(conRisposta(true)), c->elenco().front().rec), "1234");
    // Three prompts: the "no", the wrong password and the right one; the opening without a
    // callback asked nothing, and each opening asked once.
    ASSERT_EQ(chieste.size(), 3u);
    EXPECT_EQ(chieste.front(), kCostosa);

    // A second opening asked for while the first holds the turn (it reads the segments after
    // taking it) is refused; once the first is over the turn is free again.
    std::optional<QCoro::Task<std::unique_ptr<Cassaforte>>> seconda;
    // The first opening answers yes and arms a hook that, at its next read, starts a second
    // opening; the second task is kept, not awaited, so its refusal shows only when awaited after
    // the first ends.
    ConfermaKdfAlto siEAncora = [&](ParametriKdf kdf) {
        luogo->primaDiLeggere = [&] {
            OpzioniApri o;
            o.confermaKdfAlto = conRisposta(true);
            seconda.emplace(Cassaforte::apri(luogo, p, "dispcccc", std::move(o)));
        };
        return rispondi(&chieste, kdf, true);
    };
    EXPECT_TRUE(apriCon(siEAncora));
    ASSERT_TRUE(seconda);
    EXPECT_EQ(erroreDi([&] { aspetta(std::move(*seconda)); }),
              "ErroreCassaforte: È già in corso un'altra derivazione della chiave insolitamente "
              "costosa: riprova quando sarà finita.");
    // Once the first opening finished, its turn is released and another costly opening goes
    // through.
    EXPECT_TRUE(apriCon(conRisposta(true)));
}

TEST_F(Banco, UnSegmentoIlleggibileCostaSoloSeStesso) {
    auto c = crea();
    const auto buono =
        aspetta(c->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("1234")));
    const auto guasto =
        aspetta(c->salva(std::nullopt, testataCon("Posta", "posta"), corpoCon("5678")));
    // Flipping one bit at the end of a stored segment is enough for it to be discarded as altered.
    luogo->blocchi[guasto.segmento.nome].back() ^= 1;
    luogo->blocchi["seg/non-un-segmento"] = Byte{1, 2};
    const int scritture = luogo->scritture;

    auto d = apri();
    ASSERT_EQ(d->elenco().size(), 1u);
    EXPECT_EQ(d->elenco()[0].rec, buono.rec);
    // scartati is keyed by the segment name without its "seg/" prefix.
    const std::string nomeGuasto = guasto.segmento.nome.substr(4);
    EXPECT_THAT(d->scartati(),
                ::testing::UnorderedElementsAre(
                    std::pair(nomeGuasto, "file incompleto o alterato (impronta diversa)"),
                    std::pair(std::string("non-un-segmento"), "nome non riconosciuto")));
    // Discarding bad segments writes nothing to the place.
    EXPECT_EQ(luogo->scritture, scritture);
}

// A batch with any bad entry must write nothing, so the failing case also leaves the valid entry
// beside it unsaved.
TEST_F(Banco, UnLottoConCodiciDoppiNonScriveNulla) {
    auto c = crea();
    const auto esistente =
        aspetta(c->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("1234")));
    struct Caso {
        const char* nome;
        std::vector<std::pair<std::optional<std::string>, std::pair<std::string, std::string>>>
            voci;  // rec, description, code
        std::string atteso;
    };
    // Codes compare regardless of case: "Posta" clashes with "posta" earlier in the same batch.
    const std::vector<Caso> casi = {
        {"due nuovi con lo stesso codice",
         {{std::nullopt, {"Posta", "posta"}}, {std::nullopt, {"Poste", "Posta"}}},
         "ErroreCassaforte: Il codice «posta» esiste già in questo Bunch."},
        {"il codice di un altro login",
         {{std::nullopt, {"Posta", "posta"}}, {std::nullopt, {"Altra banca", "banca"}}},
         "ErroreCassaforte: Il codice «banca» esiste già in questo Bunch."},
        {"un login senza descrizione",
         {{std::nullopt, {"Posta", "posta"}}, {std::nullopt, {"", "x"}}},
         "ErroreCassaforte: «x»: Manca la descrizione."},
        {"un codice non valido",
         {{std::nullopt, {"Posta", "?"}}},
         "ErroreCassaforte: «Posta»: Codice non valido: "},
    };
    for (const auto& caso : casi) {
        SCOPED_TRACE(caso.nome);
        std::vector<VoceSalvataggio> voci;
        for (const auto& [rec, dc] : caso.voci)
            voci.push_back({rec, testataCon(dc.first, dc.second), corpoCon("x"), {}, {}});
        const auto prima = luogo->blocchi;
        // Only the start of each message is checked, because the rest comes from the login model.
        const std::string errore = erroreDi([&] { aspetta(c->salvaMolti(std::move(voci))); });
        // The login model words its own texts: only their frame is this engine's.
        EXPECT_THAT(errore, ::testing::StartsWith(caso.atteso));
        EXPECT_EQ(luogo->blocchi, prima);
    }
    // Saving a login again under its own code is no clash.
    std::vector<VoceSalvataggio> voci;
    voci.push_back(
        {esistente.rec, testataCon("Banca nuova", "banca"), *c->corpo(esistente.rec), {}, {}});
    voci.push_back({std::nullopt, testataCon("Posta", "posta"), corpoCon("9"), {}, {}});
    // An existing login saved under its own code plus a new one go through together in one
    // segment.
    const EsitoSalvaMolti esiti = aspetta(c->salvaMolti(std::move(voci)));
    ASSERT_EQ(esiti.rec.size(), 2u);
    EXPECT_EQ(esiti.rec[0], esistente.rec);
    EXPECT_FALSE(esiti.segmento.nome.empty());
    // Two segments in all: the first save, and this batch; none of the refused batches wrote one.
    EXPECT_EQ(c->numeroSegmenti(), 2u);
}

// Device B edits from the first version while A has written a second; after both reload they must
// agree on three versions, B's current and A's kept as one conflict.
TEST_F(Banco, UnAggiornamentoConcorrenteRestaComeVersioneInConflitto) {
    auto a = crea();
    const auto primo =
        aspetta(a->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("uno")));
    auto b = apri();
    // B's editor starts from the first version.
    const std::string base = b->elenco()[0].versione;

    auto suA = a->testataLogin(primo.rec);
    Testata ta = *suA;
    ta.attributo("note").v = "da A";
    aspetta(a->salva(primo.rec, ta, *a->corpo(primo.rec)));

    // B reloads and so knows A's version, yet still saves from `base`, the version its editor
    // started from.
    aspetta(b->ricarica());
    Testata tb = *b->testataLogin(primo.rec, base);
    tb.attributo("note").v = "da B";
    aspetta(b->salva(primo.rec, tb, *b->corpo(primo.rec, base), {}, base));

    aspetta(a->ricarica());
    for (Cassaforte* c : {a.get(), b.get()}) {
        const auto versioni = c->versioni(primo.rec);
        ASSERT_EQ(versioni.size(), 3u);
        EXPECT_TRUE(versioni[0].corrente);
        EXPECT_FALSE(versioni[0].inConflitto);
        EXPECT_TRUE(versioni[1].inConflitto);
        EXPECT_EQ(c->elenco()[0].conflitti, 1u);
        EXPECT_EQ(c->testataLogin(primo.rec)->attributo("note").v, "da B");
        EXPECT_EQ(c->testataLogin(primo.rec, versioni[1].op)->attributo("note").v, "da A");
    }
    // A save that names the conflicting version resolves it.
    const auto versioni = b->versioni(primo.rec);
    // Listing the conflicting version in `unisce` folds it in and clears the conflict count.
    aspetta(
        b->salva(primo.rec, *b->testataLogin(primo.rec), *b->corpo(primo.rec), {versioni[1].op}));
    EXPECT_EQ(b->elenco()[0].conflitti, 0u);

    // A starting version unknown to this Bunch is refused, with the login's description in the
    // message.
    const std::string sconosciuta = "nessunaVersione";
    EXPECT_EQ(erroreDi([&] {
                  aspetta(b->salva(primo.rec, *b->testataLogin(primo.rec), *b->corpo(primo.rec), {},
                                   sconosciuta));
              }),
              "ErroreCassaforte: «Banca»: la versione di partenza non è in questo Bunch.");
}

TEST_F(Banco, UnCodiceInScritturaNonSiPuoPrendereDaUnAltroSalvataggio) {
    auto c = crea();
    // Each write now waits 20 ms, so the first save stays suspended with its code reserved while
    // the second runs.
    luogo->scritturaLenta = true;
    auto primo = c->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("1"));
    EXPECT_EQ(erroreDi([&] {
                  aspetta(c->salva(std::nullopt, testataCon("Banca bis", "banca"), corpoCon("2")));
              }),
              "ErroreCassaforte: Il codice «banca» esiste già in questo Bunch.");
    // Once the first write ends its reservation is released, and saving that login again under
    // "banca" is no clash.
    const auto s = aspetta(std::move(primo));
    // Written, the code is the list's: its own login keeps it.
    aspetta(c->salva(s.rec, *c->testataLogin(s.rec), *c->corpo(s.rec)));
    ASSERT_EQ(c->elenco().size(), 1u);
    EXPECT_EQ(c->elenco()[0].testata->codice, "banca");
}

// A deleted login leaves the plain list, shows in elenco(true) as deleted and frees its code;
// saving its record again restores it with its old value.
TEST_F(Banco, EliminareERipristinare) {
    auto c = crea();
    const auto s = aspetta(c->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("1")));
    EXPECT_EQ(erroreDi([&] { aspetta(c->elimina("nessuno")); }),
              "ErroreCassaforte: Login inesistente.");
    const auto blocco = aspetta(c->elimina(s.rec));
    EXPECT_TRUE(luogo->blocchi.contains(blocco.nome));
    EXPECT_TRUE(c->elenco().empty());
    ASSERT_EQ(c->elenco(true).size(), 1u);
    EXPECT_TRUE(c->elenco(true)[0].eliminato);
    EXPECT_THAT(c->codici(), ::testing::IsEmpty());

    aspetta(c->salva(s.rec, *c->testataLogin(s.rec), *c->corpo(s.rec)));
    ASSERT_EQ(c->elenco().size(), 1u);
    EXPECT_EQ(valoreDi(*c, s.rec), "1");

    // Restored from the deleted row, whose version is the delete: the write it deleted is the
    // starting point, so its items stay, and the restoring write follows the delete.
    aspetta(c->elimina(s.rec));
    // The deleted row's version is the delete itself, used as the base of the restoring save.
    const std::string cancellazione = c->elenco(true)[0].versione;
    EXPECT_THAT(
        erroreDi([&] {
            // An empty body from that base would drop the deleted write's items, which is refused.
            aspetta(c->salva(s.rec, testataCon("Banca", "banca"), Corpo{}, {}, cancellazione));
        }),
        HasSubstr("Gli elementi non si cancellano"));
    aspetta(c->salva(s.rec, *c->testataLogin(s.rec), *c->corpo(s.rec), {}, cancellazione));
    ASSERT_EQ(c->elenco().size(), 1u);
    EXPECT_EQ(c->elenco()[0].conflitti, 0u);
    EXPECT_EQ(valoreDi(*c, s.rec), "1");
}

// A map written by one device is read back identical by another, and does not show as a login.
TEST_F(Banco, MappeScritteERilette) {
    auto c = crea();
    nlohmann::ordered_json voci = {{"etichetta:pin", {{"t", kOra}, {"preferita", true}}}};
    const auto blocco = aspetta(c->scriviMappa("preferenze", voci));
    EXPECT_TRUE(luogo->blocchi.contains(blocco.nome));
    auto d = apri();
    EXPECT_EQ(d->mappa("preferenze"), voci);
    EXPECT_TRUE(d->elenco().empty());
}

// After chiudi every entry point, read-outs and cambiaLuogo included, refuses with kChiuso; a
// second chiudi changes nothing.
TEST_F(Banco, ChiudereAzzeraLeChiaviEUnSecondoChiudiNonFaNulla) {
    auto c = crea();
    const auto s = aspetta(c->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("1")));
    ASSERT_EQ(valoreDi(*c, s.rec), "1");
    EXPECT_FALSE(c->chiaviAzzerate());
    c->chiudi();
    EXPECT_TRUE(c->chiaviAzzerate());
    EXPECT_FALSE(c->aperta());
    c->chiudi();
    EXPECT_TRUE(c->chiaviAzzerate());
    const std::string chiuso = "ErroreCassaforte: Il Bunch è chiuso.";
    EXPECT_EQ(erroreDi([&] { c->elenco(); }), chiuso);
    EXPECT_EQ(erroreDi([&] { c->corpo(s.rec); }), chiuso);
    EXPECT_EQ(erroreDi([&] { c->radiceFiducia(); }), chiuso);
    EXPECT_EQ(erroreDi([&] { aspetta(c->ricarica()); }), chiuso);
    EXPECT_EQ(erroreDi([&] {
                  aspetta(c->salva(std::nullopt, testataCon("Posta", "posta"), corpoCon("2")));
              }),
              chiuso);
    EXPECT_EQ(erroreDi([&] { aspetta(c->elimina(s.rec)); }), chiuso);
    EXPECT_EQ(erroreDi([&] { c->cambiaLuogo(luogo); }), chiuso);

    // Wiping the keys alone closes it just the same, and a later chiudi still goes through.
    auto d = apri();
    ASSERT_EQ(valoreDi(*d, s.rec), "1");
    // azzeraChiavi alone already makes reads refuse, and a later chiudi still runs without error.
    d->azzeraChiavi();
    EXPECT_TRUE(d->chiaviAzzerate());
    EXPECT_EQ(erroreDi([&] { d->corpo(s.rec); }), chiuso);
    d->chiudi();
    EXPECT_TRUE(d->chiaviAzzerate());
}

TEST_F(Banco, CambiaLuogoScriveSulNuovo) {
    auto c = crea();
    auto altro = std::make_shared<LuogoProva>();
    // The other place starts as a full copy, header and segments included, so the engine can go on
    // writing there.
    altro->blocchi = luogo->blocchi;
    c->cambiaLuogo(altro);
    const auto s = aspetta(c->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("1")));
    EXPECT_TRUE(altro->blocchi.contains(s.segmento.nome));
    EXPECT_FALSE(luogo->blocchi.contains(s.segmento.nome));
}

TEST_F(Banco, RicaricaPortaISegmentiArrivatiDopo) {
    auto a = crea();
    auto b = apri();
    aspetta(a->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("1")));
    aspetta(a->salva(std::nullopt, testataCon("Posta", "posta"), corpoCon("2")));
    // `nuovi` counts the segments folded in by this call: A's two saves, then none on the next
    // call.
    const auto esito = aspetta(b->ricarica());
    EXPECT_EQ(esito.nuovi, 2u);
    EXPECT_EQ(esito.scartati, 0u);
    EXPECT_EQ(b->elenco().size(), 2u);
    EXPECT_EQ(aspetta(b->ricarica()).nuovi, 0u);
}

TEST_F(Banco, IlLuogoLasciatoMentreSiRicaricaVivePerTuttaLaLettura) {
    auto a = crea();
    auto b = apri();
    aspetta(a->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("1")));
    // The engine moves b to another replica while b reads from a place only b holds.
    auto lasciato = std::make_shared<LuogoProva>();
    lasciato->blocchi = luogo->blocchi;
    // At its first read the hook moves b back to the shared place, dropping b's only pointer to
    // `lasciato`; the reload must keep that place alive until its reading ends.
    lasciato->primaDiLeggere = [&] { b->cambiaLuogo(luogo); };
    b->cambiaLuogo(std::move(lasciato));
    EXPECT_EQ(aspetta(b->ricarica()).nuovi, 1u);
    EXPECT_EQ(b->elenco().size(), 1u);
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

TEST_F(Banco, AnInvitedPasswordFindsItsBlockAmongThePlacesOwn) {
    crea();
    const auto testata = aspetta(Cassaforte::leggiTestata(*luogo));
    ASSERT_TRUE(testata);
    const std::string idBunch = testata->at("id").get<std::string>();
    // The invited user's identity, from their own password at the cheapest parameters.
    const Byte sale(16, 9);
    const BufferSicuro kek =
        derivaChiave(std::string_view("Mia-Password-Propria!"), sale, {1, 8192});
    const Identita io = identitaDaKek(kek);
    const Identita fondatore = identitaDaKek(BufferSicuro::casuale(32));
    const BufferSicuro k = BufferSicuro::casuale(32);
    const std::string firma = aBase64Url(io.firma.pubblica);
    const std::string radice = aBase64Url(fondatore.firma.pubblica);
    // An access block for the invited identity, sealing Bunch key `k` for epoch 0 and signed by a
    // founder built from a random key.
    BloccoNominato b = creaBloccoAccesso(
        idBunch, {idUtenteDi(firma), aBase64Url(io.box.pubblica), firma, aBase64Url(sale), 1, 8192},
        {{0, {k}}}, radice, {"fondatore", radice, fondatore.firma.privata});
    luogo->blocchi.emplace(b.nome, std::move(b.dati));
    // A file under acc/ that is no block must simply be skipped.
    luogo->blocchi.emplace("acc/" + std::string(32, 'a') + ".json", testoInByte("non un blocco"));

    const auto trova = [&](std::string_view password) {
        const BufferSicuro p = pw(password);
        return aspetta(Cassaforte::sbloccaCandidati(*luogo, *testata, p, {}));
    };
    // Only the right password yields a candidate: the same key `k` and the root that signed the
    // block.
    const auto candidati = trova("Mia-Password-Propria!");
    ASSERT_EQ(candidati.size(), 1u);
    EXPECT_EQ(aBase64Url(candidati[0].chiave), aBase64Url(k));
    EXPECT_EQ(candidati[0].radice, radice);
    EXPECT_TRUE(trova("un'altra password").empty());
    // With the place failing, the search returns nothing instead of throwing.
    luogo->guasto = true;
    EXPECT_TRUE(trova("Mia-Password-Propria!").empty()) << "an unreachable folder has no block";
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// The first approval switches users on, admits the person and records the segments written before,
// so that login still counts on later openings.
TEST_F(Banco, TheFirstApprovalTurnsUsersOnAndLetsThePersonIn) {
    auto c = crea();
    const std::string prima =
        aspetta(c->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("s3gr3ta")))
            .segmento.nome;
    const RichiestaCreata r =
        creaRichiesta("Anna", testoInByte("Password-di-Anna-2024"), ParametriKdf{1, 8192});
    // The fingerprint as the approver typed it after hearing it.
    std::string sentita = r.impronta;
    // Through unsigned char, since std::tolower on a negative char is undefined.
    for (char& ch : sentita)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // A fingerprint that does not match the request's is refused before anything is written.
    EXPECT_THAT(test::erroreDi([&] { aspetta(c->approva(r.codice, "AAAA-AAAA-AAAA-AAAA", {})); }),
                ::testing::HasSubstr("L'impronta non corrisponde"));

    const auto scritti = aspetta(c->approva(r.codice, sentita, {true, false}));
    // The founder's entry, then the access block and the entries with the list of before.
    ASSERT_EQ(scritti.size(), 3u);
    EXPECT_TRUE(scritti[1].nome.starts_with("acc/"));
    EXPECT_TRUE(luogo->blocchi.contains(scritti[1].nome));

    const StatoUtenti& stato = c->statoUtenti();
    ASSERT_EQ(stato.utenti.size(), 2u);
    EXPECT_TRUE(stato.utenti[0].fondatore);
    EXPECT_EQ(stato.utenti[0].nome, "Proprietario");
    EXPECT_EQ(stato.utenti[1].nome, "Anna");
    EXPECT_EQ(stato.utenti[1].permessi, (Permessi{true, false}));
    ASSERT_TRUE(stato.prima);
    // The list of before holds the earlier segment's name without its "seg/" prefix.
    EXPECT_TRUE(stato.prima->contains(std::string_view(prima).substr(4))) << prima;
    EXPECT_TRUE(c->utentiAttivi());
    EXPECT_TRUE(c->multiutente());

    // Approving the same request again is refused: the person is already in.
    EXPECT_THAT(test::erroreDi([&] { aspetta(c->approva(r.codice, r.impronta, {})); }),
                ::testing::HasSubstr("«Anna» è già nel Bunch."));

    // Signed from now on; on another opening the register and the login before users hold.
    aspetta(c->salva(std::nullopt, testataCon("Posta", "posta"), corpoCon("altra")));
    c->chiudi();
    auto di_nuovo = apri();
    EXPECT_EQ(di_nuovo->utenti().size(), 2u);
    EXPECT_EQ(di_nuovo->elenco().size(), 2u) << "the login from before users still counts";
    EXPECT_TRUE(di_nuovo->scartati().empty());
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// An invited user opens with her own password, reads the founder's login and saves a login private
// to her; the founder then sees it only as hidden.
TEST_F(Banco, AnInvitedUserOpensWithTheirOwnPasswordReadsAndWrites) {
    auto c = crea();
    aspetta(c->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("s3gr3ta")));
    const RichiestaCreata r =
        creaRichiesta("Anna", testoInByte("Password-di-Anna-2024"), ParametriKdf{1, 8192});
    aspetta(c->approva(r.codice, r.impronta, {}));
    const std::string impronta = c->improntaFondatore();
    c->chiudi();

    // A device that has never seen this founder asks to compare the fingerprint.
    std::string chiesta;
    OpzioniApri opzioni;
    // Records the fingerprint shown and confirms it, as a user comparing it would.
    opzioni.confermaFondatore = [&](std::string i) -> QCoro::Task<bool> {
        chiesta = i;
        co_return true;
    };
    const BufferSicuro p = pw("Password-di-Anna-2024");
    auto anna = aspetta(Cassaforte::apri(luogo, p, "dispanna", opzioni));
    EXPECT_EQ(chiesta, impronta);
    EXPECT_EQ(anna->io(), r.richiesta.pubFirma.empty() ? "" : idUtenteDi(r.richiesta.pubFirma));
    ASSERT_EQ(anna->elenco().size(), 1u);
    EXPECT_EQ(valoreDi(*anna, anna->elenco().front().rec), "s3gr3ta");
    // Approved with empty permissions, she has none.
    EXPECT_EQ(anna->mieiPermessi(), Permessi{});

    // Her save is signed by her and counts on the founder's next opening, private to her.
    const std::string sua =
        aspetta(anna->salva(std::nullopt, testataCon("Posta", "posta"), corpoCon("sua"))).rec;
    // Her new login's record is private and carries her id.
    EXPECT_TRUE(sua.starts_with("~p." + anna->io() + ".")) << sua;
    EXPECT_EQ(valoreDi(*anna, sua), "sua");
    anna->chiudi();
    auto fondatore = apri();
    EXPECT_EQ(fondatore->elenco().size(), 1u);
    EXPECT_EQ(fondatore->loginNascosti(), 1u);
    EXPECT_TRUE(fondatore->scartati().empty());
    EXPECT_TRUE(fondatore->inSospeso().empty());
    fondatore->chiudi();

    // Refused: the fingerprint not confirmed, or a device that trusts another founder.
    opzioni.confermaFondatore = [](std::string) -> QCoro::Task<bool> { co_return false; };
    // A refused confirmation, a device that expects another root, and a demand for a known root
    // with none given each stop the opening.
    EXPECT_THAT(test::erroreDi([&] { aspetta(Cassaforte::apri(luogo, p, "dispanna", opzioni)); }),
                ::testing::HasSubstr("Impronta del fondatore non confermata"));
    OpzioniApri altro;
    altro.radiceAttesa = aBase64Url(Byte(32, 1));
    EXPECT_THAT(test::erroreDi([&] { aspetta(Cassaforte::apri(luogo, p, "dispanna", altro)); }),
                ::testing::HasSubstr("non è quello che questo dispositivo conosce"));
    OpzioniApri pretende;
    pretende.pretendiRadice = true;
    EXPECT_THAT(test::erroreDi([&] { aspetta(Cassaforte::apri(luogo, p, "dispanna", pretende)); }),
                ::testing::HasSubstr("ErroreFondatoreDaConfermare"));
    const BufferSicuro sbagliata = pw("Password-di-nessuno-2024");
    EXPECT_THAT(test::erroreDi([&] { aspetta(Cassaforte::apri(luogo, sbagliata, "dispanna")); }),
                ::testing::HasSubstr("Password sbagliata."));
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// Taking invite away from the user who invited must keep the person she let in, countersigned by
// the founder.
TEST_F(Banco, TakingInviteAwayKeepsEveryoneTheInviterLetIn) {
    auto c = crea();
    const RichiestaCreata anna =
        creaRichiesta("Anna", testoInByte("Password-di-Anna-2024"), ParametriKdf{1, 8192});
    // The first permission lets her invite and nothing else.
    aspetta(c->approva(anna.codice, anna.impronta, {true, false}));
    const std::string radice = c->radiceFiducia();
    c->chiudi();

    // Anna, who may invite, lets Bruno in.
    OpzioniApri opzioni;
    opzioni.radiceAttesa = radice;
    const BufferSicuro p = pw("Password-di-Anna-2024");
    auto a = aspetta(Cassaforte::apri(luogo, p, "dispanna", opzioni));
    const RichiestaCreata bruno =
        creaRichiesta("Bruno", testoInByte("Password-di-Bruno-2024"), ParametriKdf{1, 8192});
    // She may not grant administering, which she lacks.
    EXPECT_THAT(test::erroreDi([&] {
                    aspetta(a->approva(bruno.codice, bruno.impronta, {false, true}));
                }),
                ::testing::HasSubstr("Non puoi dare permessi che non hai."));
    aspetta(a->approva(bruno.codice, bruno.impronta, {}));
    const std::string idAnna = a->io();
    // Without administering she may not change permissions, her own included.
    EXPECT_THAT(test::erroreDi([&] {
                    aspetta(a->cambiaPermessi(idAnna, {true, true}));
                }),
                ::testing::HasSubstr("Solo chi amministra cambia i permessi."));
    a->chiudi();

    auto f = apri();
    ASSERT_EQ(f->utenti().size(), 3u);
    aspetta(f->cambiaPermessi(idAnna, {}));
    const auto utenti = f->utenti();
    ASSERT_EQ(utenti.size(), 3u) << "Bruno stays";
    for (const Utente& u : utenti) {
        if (u.nome == "Anna") {
            EXPECT_EQ(u.permessi, Permessi{});
        }
        // Still there, the founder's countersignature now stands in place of hers.
        if (u.nome == "Bruno") {
            EXPECT_EQ(u.da, "fondatore") << "countersigned anew";
        }
    }
    // The founder is not in the register as a user whose permissions change.
    EXPECT_THAT(test::erroreDi([&] { aspetta(f->cambiaPermessi("fondatore", {})); }),
                ::testing::HasSubstr("Utente non trovato"));
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// A Bunch with Anna (no permissions) and Bruno (administers), and one login from before them.
struct BancoTre : Banco {
    RichiestaCreata anna =
        creaRichiesta("Anna", testoInByte("Password-di-Anna-2024"), ParametriKdf{1, 8192});
    RichiestaCreata bruno =
        creaRichiesta("Bruno", testoInByte("Password-di-Bruno-2024"), ParametriKdf{1, 8192});
    std::string radice;

    // The founder approves one user with no permissions and one who administers; the root is kept
    // so later openings can pass it as expected and skip the fingerprint prompt.
    void SetUp() override {
        auto c = crea();
        aspetta(c->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("s3gr3ta")));
        aspetta(c->approva(anna.codice, anna.impronta, {}));
        aspetta(c->approva(bruno.codice, bruno.impronta, {false, true}));
        radice = c->radiceFiducia();
    }
    std::unique_ptr<Cassaforte> apriCome(std::string_view password, std::string dispositivo) {
        OpzioniApri opzioni;
        opzioni.radiceAttesa = radice;
        const BufferSicuro p = pw(password);
        return aspetta(Cassaforte::apri(luogo, p, std::move(dispositivo), opzioni));
    }
    std::unique_ptr<Cassaforte> apriAnna() { return apriCome("Password-di-Anna-2024", "dispanna"); }
    std::unique_ptr<Cassaforte> apriBruno() {
        return apriCome("Password-di-Bruno-2024", "dispbrun");
    }
    // A new version of the login: its note changes.
    static void cambia(Cassaforte& c, const std::string& rec, std::string_view nota) {
        // Copies the current header, changes only its note and saves with the same body, making a
        // new version.
        Testata t = *c.testataLogin(rec);
        t.attributo("note").v = nota;
        aspetta(c.salva(rec, std::move(t), *c.corpo(rec)));
    }
    static std::string notaDi(Cassaforte& c, const std::string& rec) {
        return c.testataLogin(rec)->attributo("note").v;
    }
    static std::set<std::string> codiciDi(Cassaforte& c) {
        std::set<std::string> codici;
        for (const auto& riga : c.elenco())
            codici.insert(riga.testata->codice);
        return codici;
    }
};

// Removing a user moves the Bunch to epoch 1: she keeps what she saw but reads nothing newer and
// can no longer write, while the administrator who stays reads and writes with the new key.
TEST_F(BancoTre, ARemovedUserNeitherReadsWhatComesAfterNorWrites) {
    const std::string idAnna = idUtenteDi(anna.richiesta.pubFirma);
    auto f = apri();
    for (const auto& [chi, errore] : std::vector<std::pair<std::string, std::string>>{
             {"fondatore", "Il fondatore non si può togliere."},
             {"u00000000000000000000", "Utente non trovato."}}) {
        EXPECT_THAT(test::erroreDi([&, chi = chi] { aspetta(f->revoca(chi)); }),
                    ::testing::HasSubstr(errore))
            << chi;
    }
    // Two access blocks, one for the founder and one for the administrator who stays, then the
    // signed removal that rotates the shared logins.
    const auto scritti = aspetta(f->revoca(idAnna));
    // A block for the founder and one for Bruno, then the signed removal with the rotation.
    ASSERT_EQ(scritti.size(), 3u);
    EXPECT_EQ(f->epoca(), 1u);
    EXPECT_THAT(test::erroreDi([&] { aspetta(f->revoca(idAnna)); }),
                ::testing::HasSubstr("«Anna» è già stato tolto."));
    const std::string banca = f->elenco().front().rec;
    cambia(*f, banca, "nuova");
    f->chiudi();

    auto a = apriAnna();
    EXPECT_EQ(codiciDi(*a), std::set<std::string>{"banca"});
    EXPECT_EQ(valoreDi(*a, banca), "s3gr3ta") << "what she saw stays";
    EXPECT_EQ(notaDi(*a, banca), "") << "nothing written after";
    EXPECT_EQ(a->epoca(), 1u);
    // She reaches epoch 1 yet has no key for it, so her save is refused.
    EXPECT_THAT(test::erroreDi([&] {
                    aspetta(a->salva(std::nullopt, testataCon("Sua", "sua"), corpoCon("x")));
                }),
                ::testing::HasSubstr("Non hai la chiave attuale del Bunch"));
    a->chiudi();

    // Bruno stays: he reads everything and writes with the new key.
    auto b = apriBruno();
    EXPECT_EQ(b->epoca(), 1u);
    EXPECT_EQ(notaDi(*b, banca), "nuova");
    cambia(*b, banca, "di Bruno");
    // Removing oneself is refused, and the message points to leaving the Bunch instead.
    EXPECT_THAT(test::erroreDi([&] { aspetta(b->revoca(b->io())); }),
                ::testing::HasSubstr("«Esci dal Bunch»"));
    b->chiudi();

    auto di_nuovo = apri();
    EXPECT_EQ(notaDi(*di_nuovo, banca), "di Bruno");
    EXPECT_TRUE(di_nuovo->scartati().empty());
    for (const Utente& u : di_nuovo->utenti())
        EXPECT_EQ(u.revocato, u.id == idAnna) << u.nome;
    // A single removal leaves one key for the epoch, so there is nothing to merge.
    EXPECT_TRUE(aspetta(di_nuovo->fondiEpoche()).empty()) << "one key for the epoch";
}

TEST_F(BancoTre, TwoAdministratorsRemovingAtOnceEndWithOneKeyAgain) {
    const std::string idAnna = idUtenteDi(anna.richiesta.pubFirma);
    // Both devices opened before either removal: each makes its own key for epoch 1.
    auto f = apri();
    // Both engines open before either removal, so each makes its own key for epoch 1.
    auto b = apriBruno();
    const std::string banca = f->elenco().front().rec;
    aspetta(f->revoca(idAnna));
    aspetta(b->revoca(idAnna));
    cambia(*b, banca, "b");
    f->chiudi();
    b->chiudi();

    auto di_nuovo = apri();
    EXPECT_EQ(di_nuovo->epoca(), 1u);
    EXPECT_EQ(notaDi(*di_nuovo, banca), "b");
    // Merging the two epoch-1 keys creates epoch 2; a second call finds nothing left to merge.
    const auto fusi = aspetta(di_nuovo->fondiEpoche());
    EXPECT_FALSE(fusi.empty());
    EXPECT_EQ(di_nuovo->epoca(), 2u);
    EXPECT_TRUE(aspetta(di_nuovo->fondiEpoche()).empty());
    cambia(*di_nuovo, banca, "d");
    di_nuovo->chiudi();

    // The administrator then opens at epoch 2 and writes with its key, and the founder reads that
    // write with nothing discarded or pending.
    b = apriBruno();
    EXPECT_EQ(b->epoca(), 2u);
    EXPECT_EQ(notaDi(*b, banca), "d");
    cambia(*b, banca, "a");
    b->chiudi();
    auto ultimo = apri();
    EXPECT_EQ(notaDi(*ultimo, banca), "a");
    EXPECT_TRUE(ultimo->scartati().empty());
    EXPECT_TRUE(ultimo->inSospeso().empty());
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// A private login is seen by its owner and by the users she lists, reading or editing; dropping a
// reader gives later versions a new key, while what he read stays readable to him.
TEST_F(BancoTre, APrivateLoginIsSeenByWhomItsOwnerChooses) {
    const std::string idBruno = idUtenteDi(bruno.richiesta.pubFirma);
    auto a = apriAnna();
    const std::string rec =
        aspetta(a->salva(std::nullopt, testataCon("Posta", "posta"), corpoCon("v1"))).rec;
    ChiLoVede chi = a->chiLoVede(rec);
    EXPECT_TRUE(chi.privato);
    EXPECT_TRUE(chi.mio);
    EXPECT_EQ(chi.posso, "proprietario");
    EXPECT_EQ(chi.nomeProprietario, "Anna");
    // Only "lettura" and "modifica" are accepted as access.
    for (const auto& [accesso, errore] : std::vector<std::pair<std::string, std::string>>{
             {"scrittura", "Accesso non valido."},
         }) {
        EXPECT_THAT(test::erroreDi([&, accesso = accesso] {
                        aspetta(a->condividi(rec, {{idBruno, accesso}}));
                    }),
                    ::testing::HasSubstr(errore));
    }
    // Only users of the Bunch may be listed.
    EXPECT_THAT(test::erroreDi([&] {
                    aspetta(a->condividi(rec, {{"u1234", "lettura"}}));
                }),
                ::testing::HasSubstr("Puoi condividere solo con utenti del Bunch."));
    // Whichever row is not the new login is the whole-Bunch one, whatever order the list has.
    const std::string banca =
        a->elenco().front().rec == rec ? a->elenco().back().rec : a->elenco().front().rec;
    EXPECT_THAT(test::erroreDi([&] { aspetta(a->condividi(banca, {})); }),
                ::testing::HasSubstr("rendilo privato prima"));
    // The administrator reads her login only because it was shared with him.
    aspetta(a->condividi(rec, {{idBruno, "lettura"}}));
    a->chiudi();

    // Bruno reads it and may not change it; the founder does not even see it.
    auto b = apriBruno();
    EXPECT_EQ(valoreDi(*b, rec), "v1");
    chi = b->chiLoVede(rec);
    EXPECT_EQ(chi.posso, "lettura");
    ASSERT_EQ(chi.accesso.size(), 1u);
    EXPECT_EQ(chi.accesso[0].nome, "Bruno");
    EXPECT_FALSE(b->puoModificare(rec));
    // Listed as a reader, he may not write a new version.
    EXPECT_THAT(test::erroreDi([&] { cambia(*b, rec, "di Bruno"); }),
                ::testing::HasSubstr("puoi solo leggerlo"));
    EXPECT_THAT(test::erroreDi([&] { aspetta(b->condividi(rec, {})); }),
                ::testing::HasSubstr("Solo il proprietario"));
    b->chiudi();
    // The founder is not on the list, so the login counts only as hidden for the founder.
    auto f = apri();
    EXPECT_EQ(codiciDi(*f), std::set<std::string>{"banca"});
    EXPECT_EQ(f->loginNascosti(), 1u);
    f->chiudi();

    // Dropped from the list: the next version has a new key; what Bruno read stays his.
    a = apriAnna();
    // The current version, the last one the reader saw before being dropped.
    const std::string letta = a->versioni(rec).front().op;
    aspetta(a->condividi(rec, {}));
    cambia(*a, rec, "dopo");
    a->chiudi();
    b = apriBruno();
    // After being dropped he sees the login neither as current nor newer: only the founder's
    // login, with one hidden.
    EXPECT_TRUE(b->elenco().size() == 1u && b->loginNascosti() == 1u) << "nothing newer";
    // The version he read before is still open to him.
    EXPECT_EQ(b->corpo(rec, letta)->elementi.front().valore.testo(), "v1");
    b->chiudi();
    a = apriAnna();
    EXPECT_EQ(notaDi(*a, rec), "dopo");
    EXPECT_TRUE(a->scartati().empty());
}

// Only the founder may make the whole-Bunch logins private; each becomes the founder's, under a
// record that names the founder.
TEST_F(BancoTre, TheFounderMakesEveryWholeBunchLoginTheirs) {
    auto a = apriAnna();
    EXPECT_THAT(test::erroreDi([&] { aspetta(a->rendiPrivati()); }),
                ::testing::HasSubstr("Solo il fondatore"));
    a->chiudi();
    auto f = apri();
    // One login was whole-Bunch, so one is made private.
    const EsitoRendiPrivati esito = aspetta(f->rendiPrivati());
    EXPECT_EQ(esito.resi, 1u);
    ASSERT_EQ(f->elenco().size(), 1u) << "the same number of logins for the founder";
    const std::string rec = f->elenco().front().rec;
    EXPECT_TRUE(rec.starts_with("~p.fondatore.")) << rec;
    EXPECT_EQ(valoreDi(*f, rec), "s3gr3ta");
    // Nothing is left to make private on a second call.
    EXPECT_EQ(aspetta(f->rendiPrivati()).resi, 0u);
    f->chiudi();
    // The user without a place on the list now sees nothing, the login counting as hidden.
    a = apriAnna();
    EXPECT_TRUE(a->elenco().empty());
    EXPECT_EQ(a->loginNascosti(), 1u);
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// The epoch key made by an administrator stays trusted after he leaves; leaving deletes his own
// logins and marks him as gone.
TEST_F(BancoTre, TheRemoversLeavingKeepsTheEpochTheyMade) {
    const std::string idAnna = idUtenteDi(anna.richiesta.pubFirma);
    auto b = apriBruno();
    const std::string banca = b->elenco().front().rec;
    aspetta(b->revoca(idAnna));
    const std::string suo =
        aspetta(b->salva(std::nullopt, testataCon("Di Bruno", "bruno"), corpoCon("b"))).rec;
    EXPECT_EQ(b->loginMiei().size(), 1u);
    // He owned one login, which goes when he leaves.
    aspetta(b->esci());
    b->chiudi();

    auto f = apri();
    // Still epoch 1, and the founder's later change is accepted under it.
    EXPECT_EQ(f->epoca(), 1u) << "the key Bruno made while he administered stays trusted";
    cambia(*f, banca, "dopo Bruno");
    EXPECT_TRUE(f->scartati().empty());
    for (const Utente& u : f->utenti()) {
        EXPECT_EQ(u.uscito, u.nome == "Bruno") << u.nome;
    }
    // The founder cannot leave.
    EXPECT_THAT(test::erroreDi([&] { aspetta(f->esci()); }),
                ::testing::HasSubstr("Il fondatore non esce"));
    f->chiudi();

    // Bruno's own login went with him; Anna, removed, reads nothing written since.
    b = apriBruno();
    // He can still open, but his own login was deleted on leaving.
    EXPECT_FALSE(b->trovaCodice("bruno").has_value()) << suo;
    b->chiudi();
    // The user he removed still reads nothing written after her removal.
    auto a = apriAnna();
    EXPECT_EQ(notaDi(*a, banca), "");
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// Writes made while a user administered stay valid after he loses administering, yet afterwards he
// may no longer edit shared logins.
TEST_F(Banco, WhatAnAdministratorWroteStaysWhenTheyAreDemoted) {
    OrarioManuale orario;
    // Advances the shared manual clock by one second between phases, so his writes carry earlier
    // times than the founder's demotion.
    const auto un = [&] { orario.avanza(std::chrono::seconds(1)); };
    OpzioniCrea o = opzioni();
    o.orario = &orario;
    const BufferSicuro p = pw(kPassword);
    auto f = aspetta(Cassaforte::crea(luogo, p, o));
    const std::string banca =
        aspetta(f->salva(std::nullopt, testataCon("Banca", "banca"), corpoCon("s3gr3ta"))).rec;
    const RichiestaCreata bruno =
        creaRichiesta("Bruno", testoInByte("Password-di-Bruno-2024"), ParametriKdf{1, 8192});
    aspetta(f->approva(bruno.codice, bruno.impronta, {false, true}));
    OpzioniApri suo;
    suo.radiceAttesa = f->radiceFiducia();
    suo.orario = &orario;
    f->chiudi();

    un();
    const BufferSicuro pb = pw("Password-di-Bruno-2024");
    auto b = aspetta(Cassaforte::apri(luogo, pb, "dispbrun", suo));
    Testata t = *b->testataLogin(banca);
    t.attributo("note").v = "di Bruno";
    aspetta(b->salva(banca, t, *b->corpo(banca)));
    // Only administrators may write this map, so it tests that his earlier right still counts.
    aspetta(b->scriviMappa("depositi", {{"d1", {{"t", "2025-01-01T00:00:00.000Z"}}}}));
    b->chiudi();

    un();
    OpzioniApri mio;
    mio.orario = &orario;
    f = aspetta(Cassaforte::apri(luogo, p, "dispaaaa", mio));
    // Empty permissions take administering away.
    aspetta(f->cambiaPermessi(idUtenteDi(bruno.richiesta.pubFirma), {}));
    f->chiudi();

    un();
    f = aspetta(Cassaforte::apri(luogo, p, "dispaaaa", mio));
    EXPECT_EQ(f->testataLogin(banca)->attributo("note").v, "di Bruno")
        << "written while he administered";
    EXPECT_TRUE(f->mappa("depositi").contains("d1")) << "an administrators' map too";
    f->chiudi();
    b = aspetta(Cassaforte::apri(luogo, pb, "dispbrun", suo));
    // Now demoted, he may not edit the shared login.
    EXPECT_FALSE(b->puoModificare(banca));
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// A founder device that opened before users were switched on writes unsigned; the founder's next
// opening holds that segment pending instead of discarding it, until accogliTardivi signs it in.
TEST_F(Banco, ChangesFromADeviceThatMissedUsersWaitForTheFounder) {
    auto c = crea();
    // This device of the founder has not heard of users yet: what it writes is unsigned.
    auto via = apri(kPassword, "dispcccc");
    // Approval on the first engine switches users on; the second engine is not reloaded and still
    // sees none.
    const RichiestaCreata anna =
        creaRichiesta("Anna", testoInByte("Password-di-Anna-2024"), ParametriKdf{1, 8192});
    aspetta(c->approva(anna.codice, anna.impronta, {}));
    const std::string radice = c->radiceFiducia();
    c->chiudi();
    // Written unsigned by the device that missed the approval.
    aspetta(via->salva(std::nullopt, testataCon("Tardi", "tardi"), corpoCon("t")));
    via->chiudi();

    auto f = apri();
    // Held aside, the late login is not listed yet.
    EXPECT_TRUE(f->elenco().empty());
    EXPECT_TRUE(f->scartati().empty()) << "held, not refused";
    ASSERT_EQ(f->segmentiTardivi().size(), 1u);
    // Accepting writes one block and folds the late login in.
    const auto scritti = aspetta(f->accogliTardivi());
    EXPECT_EQ(scritti.size(), 1u);
    EXPECT_TRUE(f->segmentiTardivi().empty());
    ASSERT_EQ(f->elenco().size(), 1u);
    f->chiudi();

    // Everyone counts it now, as a login from before users.
    OpzioniApri opzioni;
    opzioni.radiceAttesa = radice;
    const BufferSicuro p = pw("Password-di-Anna-2024");
    auto a = aspetta(Cassaforte::apri(luogo, p, "dispanna", opzioni));
    EXPECT_EQ(a->elenco().size(), 1u);
    // Only the founder may accept late segments.
    EXPECT_THAT(test::erroreDi([&] { aspetta(a->accogliTardivi()); }),
                ::testing::HasSubstr("Solo il fondatore"));
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// A private login still naming a removed user gets a version without him at its owner's next
// opening, under a new key, and only once.
TEST_F(BancoTre, AnOwnersLoginsDropWhoeverWasRemovedAtTheirNextOpening) {
    const std::string idBruno = idUtenteDi(bruno.richiesta.pubFirma);
    auto a = apriAnna();
    // Her own access block is kept by name, and that name is a block in the place.
    ASSERT_EQ(a->blocchiAccessoMiei().size(), 1u) << "her own block, kept for next time";
    EXPECT_TRUE(luogo->blocchi.contains(a->blocchiAccessoMiei().begin()->first));
    const std::string rec =
        aspetta(a->salva(std::nullopt, testataCon("Posta", "posta"), corpoCon("v1"))).rec;
    aspetta(a->condividi(rec, {{idBruno, "lettura"}}));
    // Nobody on her list has been removed, so nothing is written.
    EXPECT_FALSE(aspetta(a->ruotaDopoRevoche()).has_value()) << "nobody to drop yet";
    a->chiudi();

    auto f = apri();
    // The founder's root first, then the administering user's public signing key.
    EXPECT_EQ(f->amministratori(), (std::vector<std::string>{radice, bruno.richiesta.pubFirma}));
    EXPECT_TRUE(f->blocchiAccessoMiei().empty()) << "the founder needs none";
    aspetta(f->revoca(idBruno));
    EXPECT_EQ(f->amministratori(), std::vector<std::string>{radice});
    f->chiudi();

    a = apriAnna();
    // After his removal, her next rotation writes a version without him.
    EXPECT_TRUE(aspetta(a->ruotaDopoRevoche()).has_value());
    EXPECT_TRUE(a->chiLoVede(rec).accesso.empty());
    EXPECT_EQ(valoreDi(*a, rec), "v1");
    // A second rotation finds nothing left to do.
    EXPECT_FALSE(aspetta(a->ruotaDopoRevoche()).has_value());
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// Someone who writes past the engine's own checks, with their real keys: the segments they
// forge reach every device, which must judge them by the rules alone.
struct Falsario {
    // His real signing and box keys, rebuilt from his password and the salt and parameters of his
    // request.
    Identita identita;
    std::string id;
    RegoleUtenti regole;
    Segmenti segmenti;

    // Builds its own rules and segments for his id, bypassing Cassaforte, so whatever it writes is
    // judged only by the readers' rules.
    Falsario(LuogoProva& luogo, const std::string& radice, const RichiestaCreata& r,
             std::string_view password, VistaByte chiaveBunch, const std::string& idBunch)
        : identita(identitaDaKek(derivaChiave(password, daBase64Url(r.richiesta.sale),
                                              {r.richiesta.ops, r.richiesta.mem}))),
          id(idUtenteDi(r.richiesta.pubFirma)),
          regole(radice, id, true),
          segmenti(idBunch, Orologio("dispfals", [] { return orarioDiSistema().adessoMs(); }),
                   regole) {
        regole.usaIdentita(&identita);
        // Holds the epoch-0 Bunch key as the engine would, so it can open and seal logins.
        segmenti.anello().aggiungi(0, chiaveBunch, true);
        // Takes every segment under seg/ and folds it in, so the ops it prepares build on the
        // latest versions, earlier forgeries included.
        for (const auto& [nome, dati] : luogo.blocchi) {
            if (nome.starts_with("seg/")) segmenti.aggiungi(std::string_view(nome).substr(4), dati);
        }
        segmenti.elabora();
    }
    // A new version of the login with this note and access list, sealed as `buste` says.
    void scrivi(LuogoProva& luogo, const std::string& rec, std::string_view nota,
                AccessoLogin accesso, const std::function<void(Operazione&)>& ritocca = nullptr) {
        Testata t = *segmenti.testataLogin(rec);
        t.attributo("note").v = nota;
        // Keeps the login's current key, so only the note and access list change.
        Operazione op = segmenti.preparaOp(rec, t, *segmenti.corpo(rec), {},
                                           {.nuovaChiave = false, .accesso = std::move(accesso)});
        // Tampering happens after the op is prepared and before signing, so the altered op still
        // carries his valid signature.
        if (ritocca) ritocca(op);
        const Firmatario io{id, aBase64Url(identita.firma.pubblica), identita.firma.privata};
        BloccoNominato b = segmenti.preparaSegmento({op}, &io);
        luogo.blocchi.emplace(b.nome, std::move(b.dati));
    }
};

// Each forged write, though signed with real keys, must be ignored on the owner's and the reader's
// devices alike: no note, no forged login, and nothing listed as discarded.
TEST_F(BancoTre, VersionsNobodyWasEntitledToWriteAreIgnoredEverywhere) {
    const std::string idBruno = idUtenteDi(bruno.richiesta.pubFirma);
    const std::string idAnna = idUtenteDi(anna.richiesta.pubFirma);
    auto a = apriAnna();
    const std::string rec =
        aspetta(a->salva(std::nullopt, testataCon("Posta", "posta"), corpoCon("v1"))).rec;
    aspetta(a->condividi(rec, {{idBruno, "lettura"}}));
    a->chiudi();
    const auto testata = aspetta(Cassaforte::leggiTestata(*luogo));
    // The epoch-0 key from the founder's password, the same key the forger holds as a member.
    const BufferSicuro k0 = aspetta(Cassaforte::sblocca(*testata, pw(kPassword)));
    const std::string idBunch = testata->at("id").get<std::string>();
    // The access list as the owner last wrote it: she owns it, he reads.
    const AccessoLogin lista{idAnna, {{idBruno, "lettura"}}};

    struct Caso {
        const char* cosa;
        std::function<void(Falsario&)> forgia;
    };
    const Caso casi[] = {
        {"a reader writes", [&](Falsario& b) { b.scrivi(*luogo, rec, "lettore", lista); }},
        {"a reader adds someone",
         [&](Falsario& b) {
             AccessoLogin altra = lista;
             altra.accesso["fondatore"] = "modifica";
             b.scrivi(*luogo, rec, "allargato", altra);
         }},
        {"an envelope for an outsider",
         [&](Falsario& b) {
             // Copies his envelope to the founder, sealing the login for someone the list does not
             // name.
             b.scrivi(*luogo, rec, "trapelato", lista,
                      [&](Operazione& op) { op.buste["fondatore"] = op.buste[idBruno]; });
         }},
        {"a login in Anna's name, first written by Bruno",
         [&](Falsario& b) {
             // A new login whose record names her as owner, first written and signed by him.
             Operazione op = b.segmenti.preparaOp(
                 recPrivato(idAnna), testataCon("Falso", "falso"), corpoCon("x"), {},
                 {.nuovaChiave = false, .accesso = AccessoLogin{idAnna, {{idBruno, "modifica"}}}});
             const Firmatario io{b.id, aBase64Url(b.identita.firma.pubblica),
                                 b.identita.firma.privata};
             BloccoNominato s = b.segmenti.preparaSegmento({op}, &io);
             luogo->blocchi.emplace(s.nome, std::move(s.dati));
         }},
    };
    for (const Caso& c : casi) {
        // A fresh forger per case re-reads the place, earlier forgeries included.
        Falsario b(*luogo, radice, bruno, "Password-di-Bruno-2024", k0, idBunch);
        c.forgia(b);
        for (bool diAnna : {true, false}) {
            auto vista = diAnna ? apriAnna() : apriBruno();
            EXPECT_EQ(notaDi(*vista, rec), "") << c.cosa;
            EXPECT_FALSE(vista->trovaCodice("falso").has_value()) << c.cosa;
            // Ignored silently: forged versions do not appear among the discarded segments.
            EXPECT_TRUE(vista->scartati().empty()) << c.cosa;
        }
    }

    // Bruno may edit now: content under the same list counts, a wider list still does not.
    a = apriAnna();
    // Now an editor, his write under the same list should count.
    aspetta(a->condividi(rec, {{idBruno, "modifica"}}));
    a->chiudi();
    const AccessoLogin editore{idAnna, {{idBruno, "modifica"}}};
    Falsario b(*luogo, radice, bruno, "Password-di-Bruno-2024", k0, idBunch);
    b.scrivi(*luogo, rec, "da editore", editore);
    a = apriAnna();
    EXPECT_EQ(notaDi(*a, rec), "da editore");
    a->chiudi();
    // Adding the founder as a reader widens the list the owner set, so this write must still be
    // ignored.
    AccessoLogin allargata = editore;
    allargata.accesso["fondatore"] = "lettura";
    Falsario b2(*luogo, radice, bruno, "Password-di-Bruno-2024", k0, idBunch);
    b2.scrivi(*luogo, rec, "allargata", allargata);
    a = apriAnna();
    // The last valid version, the editor's, stays current.
    EXPECT_EQ(notaDi(*a, rec), "da editore");
}

}  // namespace
}  // namespace tovrin
