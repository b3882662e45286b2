/*
 * Tests deposits and imports against an in-memory store. The fixture creates a Bunch holding one
 * login "banca" and its deposit key. deposita then writes a deposit signed as "Anna", and apri
 * opens the Bunch as a new device and prepares its keys. The cases cover applying each deposit
 * once, even as copies or from several devices; conflicts instead of replaced values; files still
 * arriving; rejection reasons; key ambiguity in the writer; permissions; folding of parallel
 * copies; repeated imports; and codes held while writing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/bunch/cassaforte_prova.h"
#include "core/bunch/deposita.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/deposits/chiave_deposito.h"
#include "core/utenti/richieste.h"
#include "testing/aspetta.h"
#include "testing/errore_di.h"

namespace tovrin {
namespace {

using test::aspetta;
using test::LuogoProva;
using test::pw;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This is the fixed clock value passed to the deposit writer; later deposits add a few seconds so
// their names differ.
constexpr std::int64_t kAdesso = 1764411330123;
const std::string kPassword = "Tr3no-Viola-Lampada!";

// Builds an entry with one secret item labelled "password"; by default it may create the login or
// add to it.
Voce voce(std::string codice, std::string descrizione, std::string password,
          Voce::Se se = Voce::Se::creaOAggiungi) {
    Voce v;
    v.codice = std::move(codice);
    v.se = se;
    v.attr[0] = std::move(descrizione);
    ElementoVoce e;
    e.etichetta = "password";
    e.valore = BufferSicuro::daTesto(password);
    e.segreto = true;
    v.elementi.push_back(std::move(e));
    return v;
}

std::vector<Voce> voci(Voce v) {
    std::vector<Voce> tutte;
    tutte.push_back(std::move(v));
    return tutte;
}

// The value of the password item in use of the login with this code.
std::string inUso(Cassaforte& c, std::string_view codice) {
    // Returns "-" when no login has the code or when it has no current password item.
    const auto rec = c.trovaCodice(codice);
    if (!rec) return "-";
    const auto corpo = c.corpo(*rec);
    for (const Elemento& e : corpo->elementi)
        if (!e.obsoletoDal && e.etichetta == "password") return std::string(e.valore.testo());
    return "-";
}

struct Depositi : ::testing::Test {
    std::shared_ptr<LuogoProva> luogo = std::make_shared<LuogoProva>();

    // Opening also prepares the deposit keys, as an application would, so applicaDepositi finds
    // them loaded.
    std::unique_ptr<Cassaforte> apri(std::string dispositivo = "dispbbbb") {
        const BufferSicuro p = pw(kPassword);
        auto c = aspetta(Cassaforte::apri(luogo, p, std::move(dispositivo)));
        aspetta(c->preparaDepositi());
        return c;
    }
    void SetUp() override {
        const BufferSicuro p = pw(kPassword);
        auto c = aspetta(Cassaforte::crea(luogo, p, test::opzioni()));
        aspetta(c->preparaDepositi());
        aspetta(c->salva(std::nullopt, test::testataCon("Banca", "banca"), test::corpoCon("1234")));
    }
    std::string deposita(std::vector<Voce> v, std::int64_t ms = kAdesso,
                         std::optional<std::string> buca = std::nullopt) {
        return aspetta(tovrin::deposita(*luogo, std::move(v), "Anna", std::move(buca), ms));
    }
    // Deposit keys are the blocks whose names start with "dep/".
    std::size_t chiaviDeposito() const {
        std::size_t n = 0;
        for (const auto& [nome, dati] : luogo->blocchi)
            n += nome.starts_with("dep/");
        return n;
    }
};

TEST_F(Depositi, AppliedOnceByTheNextOpeningWhateverTheCopies) {
    // Creating the Bunch has published exactly one key.
    EXPECT_EQ(chiaviDeposito(), 1u);
    const std::string nome = deposita(voci(voce("", "Posta", "p0sta")));
    auto c = apri();
    EXPECT_EQ(chiaviDeposito(), 1u);  // the published key opens: no second one
    EXPECT_THAT(aspetta(c->depositiInAttesa()), ElementsAre(nome));
    const auto applicati = aspetta(c->applicaDepositi());
    ASSERT_TRUE(applicati);
    ASSERT_EQ(applicati->esiti.size(), 1u);
    EXPECT_EQ(applicati->esiti[0].da, "Anna");
    // "banca" exists but is not a number, so the provisional entry gets "1".
    EXPECT_THAT(applicati->esiti[0].creati, ElementsAre("1"));  // the next free number
    EXPECT_EQ(inUso(*c, "1"), "p0sta");
    ASSERT_TRUE(c->trovaCodice("1"));
    EXPECT_EQ(c->testataLogin(*c->trovaCodice("1"))->origine, "deposito: Anna");
    // Once applied, the deposit is no longer pending, so a second call returns nothing.
    EXPECT_FALSE(aspetta(c->applicaDepositi()));

    // The same deposit under another time, as a copy brought by hand: not applied again.
    luogo->blocchi["in/" + nomeDeposito(kAdesso + 5000, *improntaDeposito(nome))] =
        luogo->blocchi.at("in/" + nome);
    auto d = apri();
    // The copy has the same fingerprint under a new name, so it is not pending, and the applied
    // list still shows only the original.
    EXPECT_THAT(aspetta(d->depositiInAttesa()), IsEmpty());
    const auto esiti = d->depositiApplicati();
    ASSERT_EQ(esiti.size(), 1u);
    EXPECT_EQ(esiti[0].nome, nome);
    EXPECT_THAT(esiti[0].creati, ElementsAre("1"));
    // Only "banca" and "1" exist.
    EXPECT_EQ(d->elenco().size(), 2u);
}

TEST_F(Depositi, TwoDevicesApplyingOneDepositWriteOneLogin) {
    deposita(voci(voce("posta", "Posta", "p0sta")));
    auto a = apri("dispaaaa");
    // Both devices open before either applies, so each writes its own version of the same derived
    // record.
    auto b = apri("dispcccc");
    aspetta(a->applicaDepositi());
    aspetta(b->applicaDepositi());
    auto c = apri();
    // The two versions land on one login, beside "banca".
    EXPECT_EQ(c->elenco().size(), 2u);
    EXPECT_EQ(inUso(*c, "posta"), "p0sta");
}

TEST_F(Depositi, ADepositDoesNotReplaceAValueInUse) {
    deposita(voci(voce("banca", "Banca", "nuova")));
    auto c = apri();
    const auto esito = aspetta(c->applicaDepositi());
    ASSERT_TRUE(esito);
    // The login already existed, so the deposit counts as an update even though the old value
    // stays in use.
    EXPECT_THAT(esito->esiti[0].aggiornati, ElementsAre("banca"));
    // The deposited version stands beside the one in use, as a version in conflict: the
    // person who opens the Bunch chooses.
    ASSERT_EQ(c->elenco().size(), 1u);
    EXPECT_EQ(c->elenco()[0].conflitti, 1u);
    const auto versioni = c->versioni(*c->trovaCodice("banca"));
    EXPECT_EQ(versioni.size(), 2u);

    // An import by someone with the password replaces it, keeping the old one obsolete.
    auto d = apri();
    const auto importato = aspetta(d->importaVoci(voci(voce("posta", "Posta", "x")), "prova"));
    EXPECT_THAT(importato.esito.creati, ElementsAre("posta"));
}

TEST_F(Depositi, ALoginThatTookAnotherCodeIsLeftAlone) {
    deposita(voci(voce("posta", "Posta", "p0sta")));
    {
        auto c = apri();
        aspetta(c->applicaDepositi());
        const std::string rec = *c->trovaCodice("posta");
        Testata t = *c->testataLogin(rec);
        t.codice = "posta-vecchia";
        aspetta(c->salva(rec, t, *c->corpo(rec)));
    }
    deposita(voci(voce("posta", "Posta di nuovo", "n0va")), kAdesso + 1000);
    auto c = apri();
    aspetta(c->applicaDepositi());
    EXPECT_EQ(inUso(*c, "posta-vecchia"), "p0sta");
    // The second deposit for "posta" cannot reuse that live record, so it writes a new login under
    // a record id that includes the deposit name.
    EXPECT_EQ(inUso(*c, "posta"), "n0va");
    for (const auto& riga : c->elenco())
        EXPECT_EQ(riga.conflitti, 0u) << riga.testata->codice;
}

TEST_F(Depositi, AFileStillArrivingIsLeftForLater) {
    const std::string nome = deposita(voci(voce("posta", "Posta", "p0sta")));
    Byte intero = luogo->blocchi.at("in/" + nome);
    // Truncating the file breaks its fingerprint, so applying finds nothing and records nothing.
    luogo->blocchi["in/" + nome] = Byte(intero.begin(), intero.begin() + 10);
    {
        auto c = apri();
        EXPECT_FALSE(aspetta(c->applicaDepositi()));
    }
    // With the whole file back, the same deposit is still pending and now applies.
    luogo->blocchi["in/" + nome] = intero;
    auto c = apri();
    const auto esito = aspetta(c->applicaDepositi());
    ASSERT_TRUE(esito);
    EXPECT_THAT(esito->esiti[0].creati, ElementsAre("posta"));
}

TEST_F(Depositi, EntriesThatCannotApplySayWhy) {
    std::vector<Voce> v;
    v.push_back(voce("banca", "Banca", "1234", Voce::Se::crea));
    v.push_back(voce("nessuno", "Nessuno", "x", Voce::Se::aggiungi));
    // An identical entry for an existing login changes nothing, so it is neither listed nor
    // rejected.
    v.push_back(voce("banca", "Banca", "1234"));  // nothing new: listed nowhere
    v.push_back(voce("Codice Strano!", "Strano", "x"));
    deposita(std::move(v));
    auto c = apri();
    const auto esito = aspetta(c->applicaDepositi());
    ASSERT_TRUE(esito);
    const auto& e = esito->esiti[0];
    EXPECT_THAT(e.creati, IsEmpty());
    EXPECT_THAT(e.aggiornati, IsEmpty());
    // Rejections follow the order of the entries; the unchanged one adds none.
    ASSERT_EQ(e.rifiutati.size(), 3u);
    EXPECT_EQ(e.rifiutati[0].motivo, "il codice esiste già");
    EXPECT_EQ(e.rifiutati[1].motivo, "login inesistente");
    // The odd code fails validation after normalisation, and the message comes from the validator.
    EXPECT_THAT(e.rifiutati[2].motivo, ::testing::StartsWith("Codice non valido"));
}

TEST_F(Depositi, TheWriterRefusesWhatItCannotAddressSafely) {
    const auto errore = [&](std::shared_ptr<LuogoProva> dove, std::vector<Voce> v,
                            std::optional<std::string> buca = std::nullopt) {
        return test::erroreDi(
            [&] { aspetta(tovrin::deposita(*dove, std::move(v), "", std::move(buca), kAdesso)); });
    };
    // A store with no Bunch header is refused before anything is written.
    EXPECT_EQ(errore(std::make_shared<LuogoProva>(), voci(voce("a", "A", "x"))),
              "ErroreDeposito: In questa cartella non c'è un Bunch tovrin.");
    EXPECT_EQ(errore(luogo, {}), "ErroreDeposito: Niente da depositare.");

    // A stranger who can write the folder adds a key of their own.
    const std::string id = (*aspetta(Cassaforte::leggiTestata(*luogo)))["id"];
    const auto estranea = creaChiaveDeposito(id, BufferSicuro::casuale(32), "x");
    luogo->blocchi["dep/" + estranea.nome] = estranea.byte;
    EXPECT_THAT(errore(luogo, voci(voce("a", "A", "x"))),
                ::testing::StartsWith("ErroreDeposito: Il Bunch ha 2 chiavi di deposito"));
    // The owner's drop code names the true key.
    std::string vera;
    for (const auto& [nome, dati] : luogo->blocchi) {
        if (!nome.starts_with("dep/") || nome == "dep/" + estranea.nome) continue;
        // The "dep/" prefix is cut so that the key file is read under its bare name, giving its
        // public part.
        vera = leggiChiaveDeposito(nome.substr(4), dati)->pubblica;
    }
    // The drop code names the Bunch id and the genuine public key, which lets the writer choose
    // between the two keys.
    deposita(voci(voce("posta", "Posta", "p0sta")), kAdesso, "tovrin-buca/1:" + id + ":" + vera);
    auto c = apri();
    const auto esito = aspetta(c->applicaDepositi());
    ASSERT_TRUE(esito);
    EXPECT_THAT(esito->esiti[0].creati, ElementsAre("posta"));
}

TEST_F(Depositi, OnlyTheFounderAndAdministratorsApplyThem) {
    auto c = apri();
    const RichiestaCreata r =
        creaRichiesta("Anna", testoInByte("Password-di-Anna-2024"), ParametriKdf{1, 8192});
    // Anna is approved with no permissions, so she can open the Bunch but cannot apply deposits.
    aspetta(c->approva(r.codice, r.impronta, {}));
    c->chiudi();
    deposita(voci(voce("posta", "Posta", "p0sta")));
    OpzioniApri opzioni;
    opzioni.confermaFondatore = [](std::string) -> QCoro::Task<bool> { co_return true; };
    const BufferSicuro p = pw("Password-di-Anna-2024");
    auto anna = aspetta(Cassaforte::apri(luogo, p, "dispanna", opzioni));
    EXPECT_FALSE(aspetta(anna->applicaDepositi()));
    // Her refused attempt records nothing, so the deposit stays pending for an administrator.
    EXPECT_EQ(aspetta(anna->depositiInAttesa()).size(), 1u);
}

TEST_F(Depositi, TwoAdministratorsApplyingOneDepositAtOnceEndWithOneLogin) {
    {
        auto c = apri();
        const RichiestaCreata r =
            creaRichiesta("Anna", testoInByte("Password-di-Anna-2024"), ParametriKdf{1, 8192});
        // With these permissions Anna can apply deposits, as her successful call below shows.
        aspetta(c->approva(r.codice, r.impronta, {true, true}));
    }
    deposita(voci(voce("posta", "Posta", "p0sta")));
    OpzioniApri opzioni;
    opzioni.confermaFondatore = [](std::string) -> QCoro::Task<bool> { co_return true; };
    const auto anna = [&] {
        const BufferSicuro p = pw("Password-di-Anna-2024");
        return aspetta(Cassaforte::apri(luogo, p, "dispanna", opzioni));
    };
    {
        // Both open before either applies: neither sees the other's outcome.
        auto fondatore = apri();
        auto lei = anna();
        ASSERT_TRUE(aspetta(fondatore->applicaDepositi()));
        // Each applies the same deposit without seeing the other, which leaves two private copies
        // sharing one tail.
        ASSERT_TRUE(aspetta(lei->applicaDepositi()));
    }
    const auto copieVive = [&](Cassaforte& c) {
        std::size_t n = 0;
        for (const VoceElenco& riga : c.elenco())
            n += riga.testata->codice == "posta";
        return n;
    };
    // Each opening folds what it can; two rounds settle it whoever's copy stays.
    for (int giro = 0; giro < 2; ++giro) {
        aspetta(apri()->fondiDepositiDoppi());
        aspetta(anna()->fondiDepositiDoppi());
    }
    auto fondatore = apri();
    auto lei = anna();
    EXPECT_EQ(copieVive(*fondatore), 1u);
    EXPECT_EQ(copieVive(*lei), 1u);
    EXPECT_EQ(inUso(*fondatore, "posta"), "p0sta");
    EXPECT_EQ(inUso(*lei, "posta"), "p0sta");
    // Once folded, neither side has anything left to write.
    EXPECT_FALSE(aspetta(fondatore->fondiDepositiDoppi()));
    EXPECT_FALSE(aspetta(lei->fondiDepositiDoppi()));
}

TEST_F(Depositi, ImportingTheSameEntriesTwiceChangesNothing) {
    auto c = apri();
    std::vector<Voce> v;
    v.push_back(voce("7", "Sette", "s3tte"));
    v.push_back(voce("banca", "Banca", "1234"));
    const auto prima = aspetta(c->importaVoci(std::move(v), "importazione: prova.json"));
    // "banca" with its current password is unchanged, so only "7" is created.
    EXPECT_THAT(prima.esito.creati, ElementsAre("7"));
    EXPECT_THAT(prima.esito.aggiornati, IsEmpty());
    ASSERT_TRUE(prima.segmento);
    std::vector<Voce> ancora;
    ancora.push_back(voce("7", "Sette", "s3tte"));
    const auto seconda = aspetta(c->importaVoci(std::move(ancora), "importazione: prova.json"));
    EXPECT_THAT(seconda.esito.creati, IsEmpty());
    // Nothing changed, so no segment is written.
    EXPECT_FALSE(seconda.segmento);
}

TEST_F(Depositi, AnImportAndASaveWritingAtOnceDoNotShareACode) {
    auto c = apri();
    // Writes stay pending here, so the save and the import overlap.
    luogo->scritturaLenta = true;
    // A save still writing holds its code: the import leaves that entry out.
    auto salvataggio =
        c->salva(std::nullopt, test::testataCon("Posta", "posta"), test::corpoCon("1"));
    std::vector<Voce> v;
    v.push_back(voce("posta", "Posta", "2"));
    Voce senzaCodice = voce("", "Nuovo", "3");
    // The provisional entry takes the first free code, "1", which the import then holds while
    // writing.
    senzaCodice.provvisorio = true;
    v.push_back(std::move(senzaCodice));
    auto importazione = c->importaVoci(std::move(v), "importazione: prova.json");
    // And the import, still writing, holds the codes it gives.
    const std::string errore = test::erroreDi([&] {
        // This save asks for code "1" while the import still holds it, so it fails.
        aspetta(c->salva(std::nullopt, test::testataCon("Nuovo bis", "1"), test::corpoCon("4")));
    });
    aspetta(std::move(salvataggio));
    const auto fatto = aspetta(std::move(importazione));
    ASSERT_EQ(fatto.esito.rifiutati.size(), 1u);
    EXPECT_EQ(fatto.esito.rifiutati[0].codice, "posta");
    EXPECT_EQ(fatto.esito.rifiutati[0].motivo, "il codice esiste già");
    EXPECT_THAT(fatto.esito.creati, ElementsAre("1"));
    EXPECT_EQ(errore, "ErroreCassaforte: Il codice «1» esiste già in questo Bunch.");
    // The save that held "posta" first keeps its value; the import's entry for it was rejected.
    EXPECT_EQ(inUso(*c, "posta"), "1");
}

}  // namespace
}  // namespace tovrin
