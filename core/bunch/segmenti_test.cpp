/*
 * Tests the acceptance, folding and writing of Bunch segments, plus the order in which the key
 * ring tries its keys. Each test builds devices from a `Banco` bench, which supplies the Bunch key
 * and a clock that tests can move forward through `adesso`. `Segmenti` objects are fed with
 * `porta` or `aggiungi`, then `elabora` runs, and the test reads back what was accepted (`letto`,
 * `metaSeg`), what was held (`inSospeso`) and what was discarded (`scartati`). `Scena` and
 * `RegoleProva` set the acceptance rules, such as known users, the policy and whether the reader
 * is the founder. Each `AccogliSegmento` case pins the exact reason text, so changing a reason
 * string breaks these expectations.
 */
#include "core/bunch/segmenti.h"

#include <gtest/gtest.h>

#include "core/bunch/banco_prova.h"
#include "core/bunch/base36.h"
#include "core/bunch/errori.h"
#include "core/bunch/identificativi.h"
#include "core/bunch/parallelo_pool.h"
#include "core/crypto/impronte.h"

namespace tovrin {
namespace {

using namespace test;
using Json = nlohmann::ordered_json;

// One hour in milliseconds, the widest gap allowed between a signed segment and an earlier
// operation inside it.
constexpr std::int64_t kOra = 3600000;
// One day in milliseconds, the limit on how far ahead of the bench's clock a segment or operation
// may be dated and still be accepted.
constexpr std::int64_t kGiorno = 86400000;

// Builds a clock value as milliseconds in 9 base-36 digits, a counter in 4 and a device tag,
// joined by dots. The "no clock value, one digit longer" case further down relies on the widths
// being fixed.
std::string hlc(std::int64_t ms, std::uint64_t contatore = 0, std::string_view d = "ab12cd34") {
    return inBase36(static_cast<std::uint64_t>(ms), 9) + "." + inBase36(contatore, 4) + "." +
           std::string(d);
}

// A delete operation with fixed ids whose only varying field is its clock, so each acceptance case
// can date a single operation against its segment.
Operazione eliminaCon(std::string orologio) {
    Operazione o;
    o.id = "AAAAAAAAAAAAAAAA";
    o.rec = "BBBBBBBBBBBBBBBB";
    o.hlc = std::move(orologio);
    o.elimina = true;
    o.chiave = "k";
    return o;
}

// The clock carried in the segment's name, the same value the acceptance rules compare operation
// clocks with.
std::string hlcDi(const BloccoNominato& b) {
    return leggiNomeSegmento(nomeDi(b))->hlc;
}

// A scene for one acceptance case: the founder, a user, rules set by the case, one segment.
struct Scena {
    // Fixed seeds give the founder and the user the same keys in every scene, and the founder's
    // public key seeds both the bench and the rules.
    Firma fondatore = firmaDaSeme(1);
    Firma utente = firmaDaSeme(2);
    Banco banco{fondatore.pubblica};
    RegoleProva regole{fondatore.pubblica};
    BloccoNominato blocco;

    // Segment text holding one delete operation dated `op` inside a segment dated `segmento`. It
    // is unsigned when `f` is null, else signed by `f` under the name `autore`, which acceptance
    // does not trust for authorship.
    std::string testo(std::string_view segmento, std::string_view op, const Firma* f = nullptr,
                      std::string_view autore = "fondatore") const {
        if (f == nullptr) {
            return testoSegmento("ab12cd34", {eliminaCon(std::string(op))}, nullptr, kIdBunch,
                                 segmento);
        }
        const Firmatario firmatario{std::string(autore), f->pubblica, f->coppia.privata};
        return testoSegmento("ab12cd34", {eliminaCon(std::string(op))}, &firmatario, kIdBunch,
                             segmento);
    }
    // The segment clock has counter 1, so an operation at the same millisecond with counter 0
    // sorts just before it and counts as not after the segment.
    void firmato(const Firma& f, std::int64_t msSegmento, std::int64_t msOp) {
        blocco = banco.daTesto(hlc(msSegmento, 1), testo(hlc(msSegmento, 1), hlc(msOp), &f));
    }
    // The same single-operation segment without a signature, with the operation at the segment's
    // own millisecond.
    void senzaFirma(std::int64_t ms = kInizio) {
        blocco = banco.daTesto(hlc(ms, 1), testo(hlc(ms, 1), hlc(ms)));
    }
    // The policy the register would give, installed by the loop's second round.
    void politica(Politica p) {
        // `attivi` returning true makes the loop ask for a policy, so the one given here takes
        // effect in the second round.
        regole.attivi = [](Segmenti&) { return true; };
        regole.calcolaPolitica = [p = std::move(p)](Segmenti&) { return p; };
    }
};

// One fresh scene per case: one segment fed, one `elabora`, then either acceptance or the exact
// reason together with which map holds it.
TEST(AccogliSegmento, OneCasePerRule) {
    struct Caso {
        const char* nome;
        std::function<void(Scena&)> prepara;
        std::string motivo;  // empty: accepted
        // True when the expected reason sits in `inSospeso` rather than `scartati`.
        bool sospeso = false;
    };
    const std::string nonDecifrabile = "non decifrabile con la chiave di questo Bunch";
    const std::string contenuto = "contenuto non valido";
    const std::string orologio =
        "orologio delle operazioni non coerente con quello del segmento firmato";
    const std::string nonDiPrima =
        "senza firma e non fra i segmenti «di prima»: scritto dopo l'ingresso degli utenti (o "
        "da un'app di prima)";
    const Caso casi[] = {
        {"unsigned, by the founder's app", [](Scena& s) { s.senzaFirma(); }, ""},
        {"a name that is no segment name",
         [](Scena& s) {
             s.senzaFirma();
             // A `.tv` extension makes the name no segment name, so the file is discarded before
             // any key is tried.
             s.blocco.nome = "seg/" + hlcDi(s.blocco) + ".tv";
         },
         "nome non riconosciuto"},
        {"bytes that are not the named ones",
         [](Scena& s) {
             s.senzaFirma();
             // Flipping one bit makes the bytes disagree with the fingerprint in the name.
             s.blocco.dati.back() ^= 1;
         },
         "file incompleto o alterato (impronta diversa)"},
        {"another Bunch's key",
         [](Scena& s) {
             const BufferSicuro altra = BufferSicuro::casuale(32);
             // Encrypted under a random key the ring lacks, so every ring entry fails.
             s.blocco = s.banco.daTesto(hlc(kInizio), s.testo(hlc(kInizio), hlc(kInizio)), &altra);
         },
         nonDecifrabile},
        {"bound to another Bunch",
         [](Scena& s) {
             // Encrypted with this Bunch's key but bound to another Bunch id. The result shows the
             // id takes part in decryption and is reported the same way as a wrong key.
             s.blocco = cifraSegmento(s.banco.chiave(), "BBECAwQFBgcICQoLDA0ODw", hlc(kInizio),
                                      s.testo(hlc(kInizio), hlc(kInizio)));
         },
         nonDecifrabile},
        {"renamed to another clock",
         [](Scena& s) {
             s.senzaFirma();
             // The fingerprint still matches the bytes, so only decryption can catch the new
             // clock. The expected reason shows the clock in the name is bound into it.
             s.blocco.nome = "seg/" + nomeSegmento(hlc(kInizio, 9), improntaDi(s.blocco.dati));
         },
         nonDecifrabile},
        {"not JSON", [](Scena& s) { s.blocco = s.banco.daTesto(hlc(kInizio), "{\"v\":1,"); },
         nonDecifrabile},
        {"not UTF-8",
         [](Scena& s) {
             // An invalid UTF-8 byte inside a string is reported as not decryptable, not as bad
             // content.
             s.blocco = s.banco.daTesto(hlc(kInizio), "{\"v\":1,\"ops\":[],\"x\":\"\xff\"}");
         },
         nonDecifrabile},
        {"version 2",
         [](Scena& s) { s.blocco = s.banco.daTesto(hlc(kInizio), R"({"v":2,"ops":[]})"); },
         contenuto},
        {"ops an object",
         [](Scena& s) { s.blocco = s.banco.daTesto(hlc(kInizio), R"({"v":1,"ops":{}})"); },
         contenuto},
        {"an array", [](Scena& s) { s.blocco = s.banco.daTesto(hlc(kInizio), "[1]"); }, contenuto},
        {"no operations at all",
         [](Scena& s) { s.blocco = s.banco.daTesto(hlc(kInizio), R"({"v":1,"ops":[]})"); }, ""},
        {"an operation without its kind",
         [](Scena& s) {
             // Lacks the `elimina` kind field, so the operation fails parsing while the envelope
             // is sound.
             s.blocco = s.banco.daTesto(
                 hlc(kInizio), R"({"v":1,"ops":[{"id":"a","rec":"b","hlc":"c","base":null,)"
                               R"("chiave":"k"}]})");
         },
         "operazione non valida"},
        {"signed by the founder", [](Scena& s) { s.firmato(s.fondatore, kInizio, kInizio); }, ""},
        {"signature altered",
         [](Scena& s) {
             const std::string h = hlc(kInizio, 1);
             std::string t = s.testo(h, hlc(kInizio), &s.fondatore);
             // Changing the delete's key text after signing makes the signature check fail.
             t.replace(t.find("\"k\""), 3, "\"j\"");
             s.blocco = s.banco.daTesto(h, t);
         },
         "firma non valida (segmento alterato o falso)"},
        {"signed by a key no user carries", [](Scena& s) { s.firmato(s.utente, kInizio, kInizio); },
         "firmato da una chiave non (ancora) riconosciuta in questo Bunch", true},
        {"signed by a user whose key is known",
         [](Scena& s) {
             // Registers the user's public key under id `u1`, so the signer is recognised rather
             // than held pending.
             s.regole.utenti[s.utente.pubblica] = "u1";
             s.firmato(s.utente, kInizio, kInizio);
         },
         ""},
        {"an operation dated after its signed segment",
         [](Scena& s) { s.firmato(s.fondatore, kInizio, kInizio + 1); }, orologio},
        {"an operation more than an hour before its signed segment",
         [](Scena& s) { s.firmato(s.fondatore, kInizio, kInizio - kOra - 1); }, orologio},
        {"an operation exactly an hour before",
         [](Scena& s) { s.firmato(s.fondatore, kInizio, kInizio - kOra); }, ""},
        {"signed, two days ahead",
         [](Scena& s) { s.firmato(s.fondatore, kInizio + 2 * kGiorno, kInizio + 2 * kGiorno); },
         "datato nel futuro: si accoglie quando arriva quel momento", true},
        {"unsigned, two days ahead", [](Scena& s) { s.senzaFirma(kInizio + 2 * kGiorno); },
         "datato nel futuro: si accoglie quando arriva quel momento", true},
        {"unsigned, an operation two days ahead",
         [](Scena& s) {
             s.blocco = s.banco.daTesto(hlc(kInizio, 1),
                                        s.testo(hlc(kInizio, 1), hlc(kInizio + 2 * kGiorno)));
         },
         "datato nel futuro: si accoglie quando arriva quel momento", true},
        {"unsigned, an operation exactly a day ahead",
         [](Scena& s) {
             s.blocco =
                 s.banco.daTesto(hlc(kInizio, 1), s.testo(hlc(kInizio, 1), hlc(kInizio + kGiorno)));
         },
         ""},
        {"an operation whose clock is no clock value",
         [](Scena& s) {
             s.blocco = s.banco.daTesto(hlc(kInizio, 1), s.testo(hlc(kInizio, 1), "~"));
         },
         "operazione non valida"},
        {"by a removed user, after the removal",
         [](Scena& s) {
             s.regole.utenti[s.utente.pubblica] = "u1";
             s.firmato(s.utente, kInizio, kInizio);
             // `u1` is excluded with a list of the segments they wrote before leaving; this
             // segment is not in it, so it counts as written after the removal.
             s.politica({std::nullopt, {{"u1", {"altro"}}}});
         },
         "scritto da un utente tolto dal Bunch (o uscito), dopo la sua uscita"},
        {"by a removed user, before the removal",
         [](Scena& s) {
             s.regole.utenti[s.utente.pubblica] = "u1";
             s.firmato(s.utente, kInizio, kInizio);
             // The same exclusion, but the list names this segment, so it is accepted as written
             // before the removal.
             s.politica({std::nullopt, {{"u1", {nomeDi(s.blocco)}}}});
         },
         ""},
        {"unsigned, users known but no list of the segments from before",
         [](Scena& s) {
             // Users are known but the policy has no list of segments from before, so an unsigned
             // segment can only wait.
             s.regole.utentiNoti = true;
             s.senzaFirma();
         },
         "senza firma, e in questa replica manca l'elenco firmato dei segmenti «di prima» (il "
         "Bunch ha utenti)",
         true},
        {"unsigned, not in the list from before",
         [](Scena& s) {
             s.senzaFirma();
             s.politica({std::set<std::string, std::less<>>{"altro"}, {}});
         },
         nonDiPrima, true},
        {"unsigned, in the list from before",
         [](Scena& s) {
             s.senzaFirma();
             s.politica({std::set<std::string, std::less<>>{nomeDi(s.blocco)}, {}});
         },
         ""},
        {"unsigned, opened by an invited user without the list",
         [](Scena& s) {
             // Only the founder reads unsigned segments without the list; an invited reader holds
             // them.
             s.regole.fondatore = false;
             s.senzaFirma();
         },
         nonDiPrima, true},
    };
    for (const auto& c : casi) {
        Scena s;
        c.prepara(s);
        auto seg = s.banco.dispositivo("ab12cd34", &s.regole);
        const std::string nome = nomeDi(s.blocco);
        seg->aggiungi(nome, s.blocco.dati);
        seg->elabora();
        if (c.motivo.empty()) {
            // Accepted cases must also leave nothing discarded, which would catch a segment
            // accepted and discarded at once.
            EXPECT_TRUE(seg->letto(nome)) << c.nome;
            EXPECT_TRUE(seg->scartati().empty()) << c.nome;
            continue;
        }
        EXPECT_FALSE(seg->letto(nome)) << c.nome;
        const auto& dove = c.sospeso ? seg->inSospeso() : seg->scartati();
        const auto it = dove.find(nome);
        ASSERT_NE(it, dove.end()) << c.nome;
        EXPECT_EQ(it->second, c.motivo) << c.nome;
        // A rejected segment sits in exactly one of the two maps.
        EXPECT_EQ(c.sospeso ? seg->scartati().size() : seg->inSospeso().size(), 0U) << c.nome;
        if (c.sospeso) {
            // Asking again for a pending segment returns the marker `kInSospeso`, not its stored
            // reason.
            EXPECT_EQ(seg->accogliSegmento(nome, s.blocco.dati), "in sospeso") << c.nome;
        }
    }
}

TEST(AccogliSegmento, RecordsWhoWroteWhatWithWhichKey) {
    Scena s;
    s.regole.utenti[s.utente.pubblica] = "u1";
    s.firmato(s.utente, kInizio, kInizio);
    auto seg = s.banco.dispositivo("ab12cd34", &s.regole);
    // Keys that open nothing come first in the ring.
    const BufferSicuro chiave = BufferSicuro::da(seg->anello().chiavi()[0].k);
    Anello& anello = seg->anello();
    anello.azzera();
    // Entry 0 gets a random key at epoch 1. As the newer trusted epoch it is tried first and
    // fails, leaving entry 1, which holds the real key at epoch 0, to decrypt.
    anello.aggiungi(1, BufferSicuro::casuale(32), true);
    anello.aggiungi(0, chiave, true);
    porta(*seg, s.blocco);
    EXPECT_EQ(seg->elabora().nuovi, 1U);
    const MetaSegmento* meta = seg->metaSeg(nomeDi(s.blocco));
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->autore, "u1");
    EXPECT_TRUE(meta->firmato);
    EXPECT_EQ(meta->chiaveFirma, s.utente.pubblica);
    // `chiaveBunch` is the ring entry's position (1), not its epoch (0).
    EXPECT_EQ(meta->chiaveBunch, 1U);
    const auto ops = seg->ordinate("BBBBBBBBBBBBBBBB");
    ASSERT_EQ(ops.size(), 1U);
    EXPECT_EQ(ops[0]->autore, "u1");  // from the key, not from the text's autore field
    EXPECT_EQ(ops[0]->segmento, nomeDi(s.blocco));
}

TEST(AccogliSegmento, ObservesTheClocksItAccepts) {
    Banco banco;
    auto seg = banco.dispositivo("ab12cd34");
    // A segment one minute ahead of the start, counter 5, from another device, holding an
    // operation half a minute ahead.
    const std::string avanti = hlc(kInizio + 60000, 5, "zzzzzzzz");
    const BloccoNominato b = banco.daTesto(
        avanti,
        testoSegmento("zzzzzzzz", {eliminaCon(hlc(kInizio + 30000))}, nullptr, kIdBunch, avanti));
    porta(*seg, b);
    seg->elabora();
    // Accepting a segment makes the local clock observe it, so the next value drawn sorts after
    // the segment's clock.
    EXPECT_GT(seg->orologio().avanza(), avanti);
}

TEST(Elabora, APendingSignerIsAcceptedOnceTheRegisterNamesIt) {
    Scena s;
    // The register is a map whose entries name user keys.
    s.regole.daChiave = [](std::string_view chiave, Segmenti& seg) -> std::optional<std::string> {
        const Json voci = seg.mappa(mappe::kUtenti);
        const auto it = voci.find("u:" + std::string(chiave));
        if (it == voci.end()) return std::nullopt;
        return (*it)["id"].get<std::string>();
    };
    auto fondatore = s.banco.dispositivo("aaaaaaaa", &s.regole);
    // The user's segment sorts first, so the first pass leaves it pending.
    s.firmato(s.utente, kInizio - 1000, kInizio - 1000);
    const BloccoNominato utente = s.blocco;
    const Firmatario firma{"fondatore", s.fondatore.pubblica, s.fondatore.coppia.privata};
    // The entry key is "u:" plus the user's public key, which is what `daChiave` above looks up.
    Json voci = {{"u:" + s.utente.pubblica, {{"t", "2025-01-01T00:00:00.000Z"}, {"id", "u1"}}}};
    const BloccoNominato registro =
        scrivi(*fondatore, {fondatore->opMappa("utenti", voci)}, &firma);

    auto lettore = s.banco.dispositivo("bbbbbbbb", &s.regole);
    porta(*lettore, registro);
    porta(*lettore, utente);
    const auto esito = lettore->elabora();
    // Both segments accepted in one `elabora` call: the round after the register is folded takes
    // up the pending one.
    EXPECT_EQ(esito.nuovi, 2U);
    EXPECT_EQ(esito.scartati, 0U);
    EXPECT_TRUE(lettore->inSospeso().empty());
    EXPECT_EQ(lettore->metaSeg(nomeDi(utente))->autore, "u1");
    // The rules were told the register changed, which is what sends the loop into another round.
    EXPECT_GT(s.regole.registriCambiati, 0);
}

TEST(Elabora, ASegmentFromTheFutureWaitsForItsDay) {
    Scena s;
    // Dated two days ahead, so it is held until the bench's clock is within one day of it.
    s.firmato(s.fondatore, kInizio + 2 * kGiorno, kInizio + 2 * kGiorno);
    auto seg = s.banco.dispositivo("ab12cd34", &s.regole);
    porta(*seg, s.blocco);
    EXPECT_EQ(seg->elabora().nuovi, 0U);
    EXPECT_EQ(seg->inSospeso().size(), 1U);
    // Half a day later it is still a day and a half ahead.
    s.banco.adesso += kGiorno / 2;
    EXPECT_EQ(seg->elabora().nuovi, 0U);
    s.banco.adesso += kGiorno / 2;  // one day ahead is no longer the future
    EXPECT_EQ(seg->elabora().nuovi, 1U);
    EXPECT_TRUE(seg->inSospeso().empty());
}

// A version another device dated ahead, or gave no clock value, must not stay current and
// push the saves made meanwhile beneath it as conflicts.
TEST(Elabora, AVersionDatedAheadDoesNotFreezeItsLogin) {
    struct Caso {
        const char* nome;
        std::string orologio;
        bool arriva;  // accepted once its time comes; otherwise discarded
    };
    // The first two are real clock values that will eventually be accepted. The last two are not
    // clock values and are discarded at once, even though they sort above every real one.
    const Caso casi[] = {
        {"two years ahead", hlc(kInizio + 730 * kGiorno), true},
        {"the last clock value", "zzzzzzzzz.zzzz.zzzzzzzz", true},
        {"no clock value, sorting above them all", "~", false},
        {"no clock value, one digit longer", "zzzzzzzzzz.zzzz.zzzzzzzz", false},
    };
    for (const auto& c : casi) {
        Banco banco;
        auto a = banco.dispositivo("aaaaaaaa");
        // `salva` returns the new record's id and the block of its first version.
        const auto [rec, primo] = salva(*a, std::nullopt, "posta");
        Operazione avanti = a->preparaOp(rec, testataCon("dal futuro", "1"), corpoCon("x"));
        // The clock is overwritten after preparation, so the segment's clock no longer bounds the
        // operation's.
        avanti.hlc = c.orologio;
        const BloccoNominato fuori = a->preparaSegmento({avanti});

        auto b = banco.dispositivo("bbbbbbbb");
        porta(*b, primo);
        porta(*b, fuori);
        b->elabora();
        EXPECT_FALSE(b->letto(nomeDi(fuori))) << c.nome;
        if (c.arriva) {
            EXPECT_EQ(b->inSospeso().at(nomeDi(fuori)),
                      "datato nel futuro: si accoglie quando arriva quel momento")
                << c.nome;
        } else {
            EXPECT_EQ(b->scartati().at(nomeDi(fuori)), "operazione non valida") << c.nome;
        }
        // A save made while the dated-ahead version is held or discarded must become the current
        // version with no conflict.
        salva(*b, rec, "posta nuova");
        ASSERT_EQ(b->elenco().size(), 1U) << c.nome;
        EXPECT_EQ(b->elenco()[0].testata->attributo("descrizione").v, "posta nuova") << c.nome;
        EXPECT_EQ(b->elenco()[0].conflitti, 0U) << c.nome;

        // Moves the bench to one day before the version's time, the earliest point at which it is
        // accepted; `max` keeps the clock from going back.
        banco.adesso = std::max(banco.adesso, tempoDi(c.orologio) - kGiorno);
        b->elabora();
        EXPECT_EQ(b->letto(nomeDi(fuori)), c.arriva) << c.nome;
        if (c.arriva) {
            // Now it is the latest: current, with the save made meanwhile in conflict.
            EXPECT_EQ(b->stato(rec)->corrente->op.id, avanti.id) << c.nome;
            EXPECT_EQ(b->elenco()[0].conflitti, 1U) << c.nome;
            EXPECT_TRUE(b->inSospeso().empty()) << c.nome;
        }
    }
}

TEST(Elabora, ANewPolicyStartsAgainFromTheRawSegments) {
    Scena s;
    auto fondatore = s.banco.dispositivo("aaaaaaaa", &s.regole);
    const auto [r1, prima] = salva(*fondatore, std::nullopt, "prima");
    const auto [r2, dopo] = salva(*fondatore, std::nullopt, "dopo", "2");
    // The founder signs the list of the segments written before users.
    const Firmatario firma{"fondatore", s.fondatore.pubblica, s.fondatore.coppia.privata};
    // The signed list of segments from before names only the first save.
    Json voci = {{"p:prima", {{"t", "2025-01-01T00:00:00.000Z"}, {"segmenti", {nomeDi(prima)}}}}};
    const BloccoNominato lista = scrivi(*fondatore, {fondatore->opMappa("utenti", voci)}, &firma);

    int giri = 0;
    // The policy applies only once the register map has entries, so the first round reads with no
    // policy.
    s.regole.attivi = [](Segmenti& seg) { return !seg.mappa(mappe::kUtenti).empty(); };
    // Counts the rounds and builds the list from before out of the register entry "p:prima".
    s.regole.calcolaPolitica = [&](Segmenti& seg) {
        ++giri;
        Politica p;
        const Json v = seg.mappa(mappe::kUtenti);
        if (const auto it = v.find("p:prima"); it != v.end()) {
            p.prima.emplace();
            for (const auto& n : (*it)["segmenti"])
                p.prima->insert(n.get<std::string>());
        }
        return p;
    };
    auto lettore = s.banco.dispositivo("bbbbbbbb", &s.regole);
    for (const auto* b : {&prima, &dopo, &lista})
        porta(*lettore, *b);
    const auto esito = lettore->elabora();
    // Two rounds: the first finds the register, and the second reads again under the policy and
    // then sees no change.
    EXPECT_EQ(giri, 2);
    EXPECT_EQ(esito.nuovi, 2U);
    // The segment left out is pending, not discarded, so a later policy can still accept it.
    EXPECT_EQ(esito.scartati, 0U);
    EXPECT_EQ(lettore->politica().prima, (std::set<std::string, std::less<>>{nomeDi(prima)}));
    EXPECT_EQ(lettore->inSospeso().at(nomeDi(dopo)),
              "senza firma e non fra i segmenti «di prima»: scritto dopo l'ingresso degli utenti "
              "(o da un'app di prima)");
    EXPECT_EQ(lettore->records().size(), 2U);  // "prima" and the register
    // The record whose only segment is held has no state at all.
    EXPECT_FALSE(lettore->stato(r2));
    EXPECT_TRUE(lettore->stato(r1));
}

TEST(Elabora, RoundsAreBoundedAndNothingIsLost) {
    Scena s;
    auto seg = s.banco.dispositivo("ab12cd34");
    int giri = 0;
    s.regole.attivi = [](Segmenti&) { return true; };
    // A policy that never settles, and every other round shuts the unsigned segment out.
    s.regole.calcolaPolitica = [&](Segmenti&) {
        Politica p;
        p.esclusi["u" + std::to_string(++giri)] = {};
        // On odd rounds an empty list from before shuts out the unsigned segment; on even rounds
        // there is no list.
        if (giri % 2 == 1) p.prima.emplace();
        return p;
    };
    auto lettore = s.banco.dispositivo("bbbbbbbb", &s.regole);
    const auto [r, b] = salva(*seg, std::nullopt, "tre", "3");
    porta(*lettore, b);
    lettore->elabora();
    EXPECT_EQ(giri, Segmenti::kGiriMassimi);
    // When the rounds run out nothing is accepted, yet the raw segment stays known and is not read
    // again.
    EXPECT_EQ(lettore->numeroSegmenti(), 0U);
    EXPECT_TRUE(lettore->noto(nomeDi(b)));
    // The next reading starts again from the raw segment.
    s.regole.calcolaPolitica = [](Segmenti&) { return Politica{}; };
    EXPECT_EQ(lettore->elabora().nuovi, 1U);
    EXPECT_TRUE(lettore->stato(r));
}

TEST(Elabora, BadNamesAndFingerprintsAreDiscardedForGood) {
    Banco banco;
    auto seg = banco.dispositivo("ab12cd34");
    auto scrittore = banco.dispositivo("bbbbbbbb");
    const auto [r, b] = salva(*scrittore, std::nullopt, "uno");
    Byte alterati = b.dati;
    // Flipping a bit inside the data breaks the fingerprint named in the file name.
    alterati[50] ^= 1;
    seg->aggiungi(nomeDi(b), alterati);
    // Not a segment name, so it is discarded for good as well.
    seg->aggiungi("leggimi.txt", {1, 2});
    // Once discarded for good, the right bytes under that name are not taken either.
    seg->aggiungi(nomeDi(b), b.dati);
    EXPECT_TRUE(seg->noto(nomeDi(b)));
    const auto esito = seg->elabora();
    EXPECT_EQ(esito.nuovi, 0U);
    // Discards made while feeding are counted by the next `elabora`.
    EXPECT_EQ(esito.scartati, 2U);
    EXPECT_EQ(seg->scartati().at(nomeDi(b)), "file incompleto o alterato (impronta diversa)");
    EXPECT_EQ(seg->scartati().at("leggimi.txt"), "nome non riconosciuto");
}

// Opening segments and reading headers on the threads lent, in any order, gives what one
// thread gives: more than two batches, with segments that do not decrypt among them.
TEST(Elabora, ThreadsLentChangeNothingButTheTime) {
    Banco banco;
    auto scrittore = banco.dispositivo("bbbbbbbb");
    std::vector<BloccoNominato> blocchi;
    // 2 × 1024 + 37 = 2085 segments span three batches; descriptions repeat every 97 saves, so the
    // list holds equal descriptions.
    for (std::size_t i = 0; i < 2 * Segmenti::kLotto + 37; ++i) {
        blocchi.push_back(
            salva(*scrittore, std::nullopt, "login " + std::to_string(i % 97), std::to_string(i))
                .second);
    }
    const BufferSicuro altra = BufferSicuro::casuale(32);
    // Five segments under a random key mixed into the batches, which must be discarded wherever
    // they fall.
    for (std::int64_t i = 0; i < 5; ++i) {
        const std::string h = hlc(kInizio + 100 * i, 7);
        blocchi.push_back(banco.daTesto(h, scrittore->idBunch(), &altra));
    }
    // Runs the tasks one at a time from last to first, so any dependence on the order of the lent
    // threads would change the result.
    const InParallelo alContrario = [](std::size_t n, const std::function<void(std::size_t)>& f) {
        for (std::size_t i = n; i > 0; --i)
            f(i - 1);
    };
    const auto leggi = [&](std::optional<InParallelo> parallelo) {
        auto lettore = banco.dispositivo("ab12cd34");
        if (parallelo) lettore->parallelo(*parallelo);
        for (const auto& b : blocchi)
            porta(*lettore, b);
        lettore->elabora();
        std::vector<std::string> righe;
        for (const auto& r : lettore->elenco()) {
            righe.push_back(r.rec + " " + r.versione + " " + r.testata->codice + " " +
                            r.testata->attributo("descrizione").v);
        }
        // Compares the listing, the discard reasons and the count of accepted segments, for each
        // way of running.
        return std::make_tuple(righe, lettore->scartati(), lettore->numeroSegmenti());
    };
    const auto atteso = leggi(std::nullopt);
    EXPECT_EQ(std::get<0>(atteso).size(), 2 * Segmenti::kLotto + 37);
    EXPECT_EQ(std::get<1>(atteso).size(), 5U);
    EXPECT_EQ(leggi(alContrario), atteso);
    EXPECT_EQ(leggi(InParallelo(inParalleloSulPool)), atteso);
}

TEST(Scrittura, OwnSegmentRefusedIsAnInternalError) {
    Banco banco;
    RegoleProva regole;
    const BufferSicuro altra = BufferSicuro::casuale(32);
    // The device writes with a key that its own ring does not hold, so its own segment cannot be
    // decrypted when taken back.
    regole.scrittura = &altra;
    auto seg = banco.dispositivo("ab12cd34", &regole);
    Operazione op = seg->preparaOp(std::nullopt, testataCon("uno", "1"), corpoCon("x"));
    const BloccoNominato b = seg->preparaSegmento({op});
    try {
        seg->accogliProprio(b);
        FAIL();
    } catch (const ErroreCassaforte& e) {
        EXPECT_STREQ(e.what(),
                     "Errore interno nella scrittura: non decifrabile con la chiave di questo "
                     "Bunch.");
    }
    // The refused segment is recorded as discarded and nothing is accepted.
    EXPECT_EQ(seg->numeroSegmenti(), 0U);
    EXPECT_EQ(seg->scartati().size(), 1U);
}

TEST(Scrittura, ClocksOfOperationsComeBeforeTheirSegment) {
    Banco banco;
    auto seg = banco.dispositivo("ab12cd34");
    const Operazione a = seg->preparaOp(std::nullopt, testataCon("a", "1"), corpoCon("x"));
    const Operazione b = seg->preparaOp(std::nullopt, testataCon("b", "2"), corpoCon("y"));
    const BloccoNominato blocco = scrivi(*seg, {a, b});
    // Operation clocks are drawn when prepared and the segment's clock after them, so within a
    // segment the operations sort before it.
    EXPECT_LT(a.hlc, b.hlc);
    EXPECT_LT(b.hlc, hlcDi(blocco));
    EXPECT_EQ(seg->records().size(), 2U);
}

TEST(Scrittura, AStrippedSignatureLeavesAnUnsignedSegment) {
    Scena s;
    auto seg = s.banco.dispositivo("aaaaaaaa", &s.regole);
    const Firmatario firma{"fondatore", s.fondatore.pubblica, s.fondatore.coppia.privata};
    const Operazione op = seg->preparaOp(std::nullopt, testataCon("uno", "1"), corpoCon("x"));
    const std::string h = seg->orologio().avanza();
    const std::string firmato = testoSegmento("aaaaaaaa", {op}, &firma, kIdBunch, h);
    // The text without its last "}" and its signature, closed again.
    const std::string spogliato = firmato.substr(0, firmato.rfind(",\"firma\":")) + "}";
    const BloccoNominato b = s.banco.daTesto(h, spogliato);

    // Without users it reads as an unsigned segment of the founder.
    auto senzaUtenti = s.banco.dispositivo("bbbbbbbb", &s.regole);
    porta(*senzaUtenti, b);
    senzaUtenti->elabora();
    ASSERT_NE(senzaUtenti->metaSeg(nomeDi(b)), nullptr);
    EXPECT_FALSE(senzaUtenti->metaSeg(nomeDi(b))->firmato);

    // With users it is held unless it is in the list from before.
    s.politica({std::set<std::string, std::less<>>{"altro"}, {}});
    auto conUtenti = s.banco.dispositivo("cccccccc", &s.regole);
    porta(*conUtenti, b);
    conUtenti->elabora();
    // `tardivi` lists unsigned segments held for being absent from the list from before.
    EXPECT_EQ(conUtenti->tardivi(), std::vector<std::string>{nomeDi(b)});
    EXPECT_EQ(conUtenti->inSospeso().at(nomeDi(b)),
              "senza firma e non fra i segmenti «di prima»: scritto dopo l'ingresso degli utenti "
              "(o da un'app di prima)");
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

TEST(Anello, TheLatestTrustedEpochIsTriedFirstAndUntrustedKeysLast) {
    Anello a;
    const BufferSicuro k0 = BufferSicuro::casuale(32);
    const BufferSicuro k1 = BufferSicuro::casuale(32);
    const BufferSicuro k2 = BufferSicuro::casuale(32);
    const BufferSicuro forse = BufferSicuro::casuale(32);
    // Positions follow insertion order: 0 is epoch 0, 1 is epoch 5 untrusted, 2 is epoch 2 and 3
    // is epoch 1.
    a.aggiungi(0, k0, true);
    a.aggiungi(5, forse, false);
    a.aggiungi(2, k2, true);
    a.aggiungi(1, k1, true);
    // Trusted entries go from the newest epoch down (2, 3, 0); the untrusted entry at position 1
    // comes last despite its higher epoch.
    EXPECT_EQ(a.ordine(), (std::vector<std::size_t>{2, 3, 0, 1}));
    // Trusting epoch 5 returns true and moves it to the front, as the newest trusted epoch.
    EXPECT_TRUE(a.aggiungi(5, forse, true)) << "trusted now";
    EXPECT_EQ(a.ordine(), (std::vector<std::size_t>{1, 2, 3, 0}));
    // Adding it again as untrusted returns false and leaves it trusted.
    EXPECT_FALSE(a.aggiungi(5, forse, false)) << "never demoted";
}

}  // namespace
}  // namespace tovrin
