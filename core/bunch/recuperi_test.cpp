/*
 * Tests recovery codes against a Bunch kept in an in-memory place. The fixture creates the Bunch
 * with one login under the founder's password. Each test then either opens it by password to make
 * recovery codes, or opens it with a code alone. The cases cover: a newer code replacing an older
 * one; the error text for a mistyped, unknown or orphaned code; extra later blocks carrying the
 * same check group not hiding the real block once the holder is named; and an invited user's code
 * opening as that user only while their access block is present.
 */
#include <gtest/gtest.h>

#include "core/bunch/cassaforte_prova.h"
#include "core/bunch/codice_recupero.h"
#include "core/bunch/identificativi.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/utenti/richieste.h"
#include "testing/aspetta.h"
#include "testing/errore_di.h"

namespace tovrin {
namespace {

using test::aspetta;
using test::erroreDi;
using test::kPavimento;
using test::LuogoProva;
using test::pw;

const std::string kPassword = "Tr3no-Viola-Lampada!";
const std::string kPasswordAnna = "Password-di-Anna-2024";

// Every open shares one `luogo`, so each Cassaforte sees the blocks written by the ones before it.
// SetUp saves one login whose body "1234" a test later reads back after a recovery opening.
struct Recuperi : ::testing::Test {
    std::shared_ptr<LuogoProva> luogo = std::make_shared<LuogoProva>();

    void SetUp() override {
        const BufferSicuro p = pw(kPassword);
        auto c = aspetta(Cassaforte::crea(luogo, p, test::opzioni()));
        aspetta(c->salva(std::nullopt, test::testataCon("Banca", "banca"), test::corpoCon("1234")));
    }
    // Each call opens a new Cassaforte on the same place with the founder's password, as device
    // "dispbbbb".
    std::unique_ptr<Cassaforte> apri() {
        const BufferSicuro p = pw(kPassword);
        return aspetta(Cassaforte::apri(luogo, p, "dispbbbb"));
    }
    // Opens with the code alone, as device "dispcccc". `titolare`, when given, names whose
    // recovery block to try. The confirmation callback always answers true, so opening goes on
    // without anyone being asked.
    std::unique_ptr<Cassaforte> conCodice(std::string_view codice,
                                          std::optional<std::string> titolare = std::nullopt) {
        const BufferSicuro c = BufferSicuro::daTesto(codice);
        OpzioniApri opzioni;
        opzioni.titolareRecupero = std::move(titolare);
        opzioni.confermaFondatore = [](std::string) -> QCoro::Task<bool> { co_return true; };
        return aspetta(Cassaforte::apriConRecupero(luogo, c, "dispcccc", opzioni));
    }
    // Counts every block under "rec/", replaced or not. The bool from starts_with adds as 0 or 1.
    std::size_t blocchiRecupero() const {
        std::size_t n = 0;
        for (const auto& [nome, dati] : luogo->blocchi)
            n += nome.starts_with("rec/");
        return n;
    }
};

// What a person types: lower case, spaces for dashes.
std::string comeScritto(const BufferSicuro& codice) {
    std::string s(codice.testo());
    for (char& c : s) {
        if (c == '-') c = ' ';
        // Only ASCII A–Z are lowered; digits and any other byte pass through unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

TEST_F(Recuperi, TheFoundersCodeOpensAndANewOneNeedsNoPassword) {
    RecuperoCreato primo;
    {
        auto c = apri();
        const BufferSicuro p = pw(kPassword);
        primo = aspetta(c->creaRecupero(&p, kPavimento));
        EXPECT_TRUE(codiceRecuperoValido(primo.codice.testo()));
        EXPECT_TRUE(primo.vecchi.empty());
        EXPECT_EQ(aspetta(c->mieiRecuperi()), std::vector<std::string>{primo.blocco.nome});
        // Even when opened by password, making a code needs the password again, and a wrong one is
        // refused.
        EXPECT_EQ(erroreDi([&] { aspetta(c->creaRecupero(nullptr, kPavimento)); }),
                  "ErroreCassaforte: Serve la password.");
        const BufferSicuro sbagliata = pw("non-e-questa");
        EXPECT_EQ(erroreDi([&] { aspetta(c->creaRecupero(&sbagliata, kPavimento)); }),
                  "ErroreCassaforte: Password sbagliata.");
    }
    // The code is typed in lower case with spaces, so opening has to read it back into its
    // canonical form.
    auto c = conCodice(comeScritto(primo.codice));
    EXPECT_TRUE(c->apertaConRecupero());
    EXPECT_EQ(c->io(), "fondatore");
    ASSERT_EQ(c->elenco().size(), 1u);
    EXPECT_EQ(test::valoreDi(*c, c->elenco()[0].rec), "1234");
    // Opened by recovery: a new key and the founder's keys come without the password.
    const RecuperoCreato secondo = aspetta(c->creaRecupero(nullptr, kPavimento));
    // `vecchi` lists the blocks the new code supersedes; here that is just the first block.
    EXPECT_EQ(secondo.vecchi, std::vector<std::string>{primo.blocco.nome});
    EXPECT_NE(secondo.codice.testo(), primo.codice.testo());
    EXPECT_NO_THROW(aspetta(c->chiaviFondatore(nullptr)));
    // Both blocks stay in the place, so the count is 2 even though only one still opens.
    EXPECT_EQ(blocchiRecupero(), 2u);
    // The old block is still in the file, as on a replica that was away: only the new opens.
    EXPECT_NO_THROW(conCodice(secondo.codice.testo()));
    EXPECT_EQ(erroreDi([&] { conCodice(primo.codice.testo()); }),
              "ErroreCassaforte: Questa chiave di recupero non apre questo Bunch (forse è di un "
              "altro Bunch, o è stata sostituita da una più nuova, o la password è stata "
              "cambiata dopo averla stampata).");
}

TEST_F(Recuperi, ACodeThatDoesNotOpenSaysWhy) {
    {
        auto c = apri();
        const BufferSicuro p = pw(kPassword);
        aspetta(c->creaRecupero(&p, kPavimento));
        EXPECT_EQ(erroreDi([&] { aspetta(c->chiaviFondatore(nullptr)); }),
                  "ErroreCassaforte: Serve la password.");
    }
    struct Caso {
        std::string codice;
        std::string errore;
    };
    // The first case's check group does not match its other groups. The second is a well-formed
    // fresh code for which no block was ever made.
    const Caso casi[] = {
        {"0123-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ-NNT2",
         "ErroreCassaforte: Codice di recupero scritto male: controlla le lettere (il gruppo "
         "finale fa da controllo)."},
        {std::string(nuovoCodiceRecupero().testo()),
         "ErroreCassaforte: Questa chiave di recupero non apre questo Bunch (forse è di un altro "
         "Bunch, o è stata sostituita da una più nuova, o la password è stata cambiata dopo "
         "averla stampata)."},
    };
    for (const Caso& c : casi)
        EXPECT_EQ(erroreDi([&] { conCodice(c.codice); }), c.errore) << c.codice;
    // With no blocks at all, the place is not recognised as a Bunch, and that check comes before
    // any code is tried.
    luogo->blocchi.clear();
    EXPECT_EQ(erroreDi([&] { conCodice(std::string(nuovoCodiceRecupero().testo())); }),
              "ErroreCassaforte: In questo luogo non c'è un Bunch tovrin.");
}

TEST_F(Recuperi, NewerBlocksSomeoneAddedDoNotPushTheHoldersOut) {
    RecuperoCreato vero;
    {
        auto c = apri();
        const BufferSicuro p = pw(kPassword);
        vero = aspetta(c->creaRecupero(&p, kPavimento));
    }
    // A normalized code is 36 characters with no separators. Characters from index 32 on are the
    // check group, which blocks store as "numero".
    const std::string numero(normalizzaCodiceRecupero(vero.codice.testo()).testo().substr(32));
    const std::string idBunch = apri()->id();
    // Seventeen blocks with the key's number, dated later, for someone else.
    for (int i = 0; i < 17; ++i) {
        nlohmann::ordered_json j = {
            {"formato", "tovrin-recupero/1"},
            {"bunch", idBunch},
            {"creata", "2099-01-01T00:00:00.000Z"},
            {"numero", numero},
            {"kdf",
             {{"ops", 1},
              {"mem", 8192},
              {"sale", aBase64Url(Byte(16, static_cast<std::uint8_t>(i)))}}},
            {"avvolta", aBase64Url(Byte(72, 1))},
            {"utente", "u0000000000000000000" + std::to_string(i % 10)},
        };
        const std::string testo = j.dump(2) + "\n";
        const Byte dati(testo.begin(), testo.end());
        luogo->blocchi["rec/" + improntaDi(dati) + ".json"] = dati;
    }
    // Without a holder named, opening fails; only that some error is raised is checked.
    EXPECT_NE(erroreDi([&] { conCodice(vero.codice.testo()); }), "");
    // Naming "fondatore" as holder picks the real block out from the later ones.
    EXPECT_TRUE(conCodice(vero.codice.testo(), "fondatore")->apertaConRecupero());
}

TEST_F(Recuperi, AnInvitedUsersCodeOpensAsThemAndOnlyWithTheirAccessBlock) {
    std::string idAnna;
    RecuperoCreato delFondatore;
    {
        auto c = apri();
        const BufferSicuro p = pw(kPassword);
        delFondatore = aspetta(c->creaRecupero(&p, kPavimento));
        // Approving Anna's request gives her an access block, so she can open with her own
        // password.
        const RichiestaCreata r =
            creaRichiesta("Anna", testoInByte(kPasswordAnna), ParametriKdf{1, 8192});
        aspetta(c->approva(r.codice, r.impronta, {}));
    }
    RecuperoCreato suo;
    {
        OpzioniApri opzioni;
        opzioni.confermaFondatore = [](std::string) -> QCoro::Task<bool> { co_return true; };
        const BufferSicuro p = pw(kPasswordAnna);
        auto anna = aspetta(Cassaforte::apri(luogo, p, "dispanna", opzioni));
        idAnna = anna->io();
        EXPECT_EQ(anna->titolareRecupero(), idAnna);
        const BufferSicuro sbagliata = pw(kPassword);
        EXPECT_EQ(erroreDi([&] { aspetta(anna->creaRecupero(&sbagliata, kPavimento)); }),
                  "ErroreCassaforte: Password sbagliata.");
        suo = aspetta(anna->creaRecupero(&p, kPavimento));
        // The founder's blocks are not hers to replace, nor hers the founder's.
        EXPECT_EQ(aspetta(anna->mieiRecuperi()), std::vector<std::string>{suo.blocco.nome});
        // Nor can she withdraw the founder's key: an entry counts only from its holder.
        aspetta(anna->scriviMappa(
            std::string(mappe::kRecupero),
            {{"fondatore", {{"t", "2999-01-01T00:00:00.000Z"}, {"blocco", suo.blocco.nome}}}}));
    }
    {
        auto c = apri();
        EXPECT_EQ(aspetta(c->mieiRecuperi()), std::vector<std::string>{delFondatore.blocco.nome});
    }
    EXPECT_EQ(conCodice(delFondatore.codice.testo())->io(), "fondatore");
    auto anna = conCodice(suo.codice.testo());
    EXPECT_EQ(anna->io(), idAnna);
    EXPECT_TRUE(anna->apertaConRecupero());
    // Opened by her own code, she can make a new code without a password. The founder's keys still
    // need one.
    EXPECT_NO_THROW(aspetta(anna->creaRecupero(nullptr, kPavimento)));
    EXPECT_EQ(erroreDi([&] { aspetta(anna->chiaviFondatore(nullptr)); }),
              "ErroreCassaforte: Serve la password.");

    // Without her access block, the right key says so.
    std::erase_if(luogo->blocchi, [](const auto& b) { return b.first.starts_with("acc/"); });
    EXPECT_EQ(erroreDi([&] { conCodice(suo.codice.testo()); }),
              "ErroreCassaforte: La chiave di recupero è giusta, ma in questa replica non c'è il "
              "tuo blocco d'accesso (non è ancora arrivato, o chi amministra ti ha tolto). "
              "Sincronizza e riprova.");
}

}  // namespace
}  // namespace tovrin
