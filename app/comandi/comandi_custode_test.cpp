/*
 * Tests the keeper commands together with apri_bunch and cambia_password. A fake keychain holds
 * kept text in voci by Bunch id and refuses deletion for ids listed in rifiuta. A fake user check
 * returns the esito each test sets and records each prompt in motivi. Each test starts from "Casa"
 * created in a chosen file and then locked.
 */
#include "app/comandi/comandi_custode.h"

#include <gtest/gtest.h>

#include "app/comandi/comandi_password.h"
#include "app/comandi/prova_servizi.h"
#include "app/custode/custode.h"
#include "app/custode/prova_custode.h"

namespace tovrin {
namespace {

using json = nlohmann::json;
using E = VerificaUtente::Esito;
using test::aspetta;

constexpr const char* kPassword = "cavallo-batteria-graffetta-42";

class Custodia : public test::ConServizi {
  protected:
    Custodia() {
        chiama("imposta_impostazione", {{"chiave", "lingua"}, {"valore", "it"}});
        servizi.impostaCustode(&custode);
        comandi.aggiungi(comandiCustode(servizi));
        comandi.aggiungi(comandiPassword(servizi));
    }
    // The services hold a pointer to this fixture's keeper, so it is cleared before that member
    // goes away.
    ~Custodia() override { servizi.impostaCustode(nullptr); }

    // "Casa" in a file of a folder the user picked, locked.
    std::string creaChiuso() {
        const std::string id = creaInFile("Casa");
        chiama("blocca");
        return id;
    }
    json apri(const std::string& id, const std::string& password, bool conservata = false) {
        return chiama("apri_bunch",
                      {{"id", id}, {"password", password}, {"conservata", conservata}});
    }
    std::vector<std::string> avvisi() {
        std::vector<std::string> testi;
        for (const auto& [nome, d] : eventi)
            if (nome == "avviso") testi.push_back(d["testo"]);
        return testi;
    }

    test::PortachiaviFinto portachiavi;
    test::VerificaFinta verifica;
    Custode custode{portachiavi, verifica, registro.archivio()};
};

TEST_F(Custodia, ATypedPasswordIsKeptOnlyWithTheSettingOn) {
    const std::string id = creaChiuso();
    // With the biometria setting off, a typed password opens the Bunch but nothing is kept.
    apri(id, kPassword);
    EXPECT_TRUE(portachiavi.voci.empty());
    chiama("blocca");

    chiama("imposta_impostazione", {{"chiave", "biometria"}, {"valore", true}});
    apri(id, kPassword);
    EXPECT_EQ(portachiavi.voci[id], kPassword);
    EXPECT_EQ(chiama("biometria_conservati"), json::array({id}));
    EXPECT_EQ(avvisi().back(), "Da ora «Casa» si apre con l'impronta.");
    // Nobody was asked to confirm: keeping needs no check, handing over does.
    EXPECT_TRUE(verifica.motivi.empty());
}

TEST_F(Custodia, AKeptPasswordOpensOnceTheUserIsConfirmedAndIsForgottenWhenWrong) {
    const std::string id = creaChiuso();
    aspetta(custode.conserva(id, BufferSicuro::daTesto(kPassword)));

    // A refusal returns the annullata reply rather than an error. A timeout raises an error.
    // Neither removes the kept password.
    verifica.esito = E::negata;
    EXPECT_EQ(apri(id, "", true), json({{"annullata", true}}));
    verifica.esito = E::scaduta;
    EXPECT_EQ(errore([&] { apri(id, "", true); }),
              "Il sistema non ha confermato in tempo che sei tu.");
    EXPECT_EQ(chiama("biometria_conservati"), json::array({id}));

    verifica.esito = E::confermata;
    // Only a confirmed check opens the Bunch. The prompt names the Bunch by its label.
    EXPECT_EQ(apri(id, "", true)["aperta"]["id"], id);
    EXPECT_EQ(verifica.motivi.back(), "Apri «Casa»");
    chiama("blocca");

    // Changed elsewhere: what is kept no longer opens it, and goes.
    portachiavi.voci[id] = "la-password-di-prima-1";
    EXPECT_EQ(errore([&] { apri(id, "", true); }),
              "La password conservata per l'impronta non apre più il Bunch (cambiata altrove?): "
              "scrivi quella attuale.");
    EXPECT_FALSE(portachiavi.voci.contains(id));
    EXPECT_EQ(chiama("biometria_conservati"), json::array());
    EXPECT_EQ(errore([&] { apri(id, "", true); }), "manca");
}

TEST_F(Custodia, ANewPasswordForgetsTheOldOneAndSwitchingOffForgetsAll) {
    const std::string id = creaChiuso();
    chiama("imposta_impostazione", {{"chiave", "biometria"}, {"valore", true}});
    apri(id, kPassword);
    // "altro" goes straight into the keeper with no registry entry. It survives Casa's password
    // change, which forgets only Casa's kept password.
    aspetta(custode.conserva("altro", BufferSicuro::daTesto("x")));
    chiama("cambia_password",
           {{"password", kPassword}, {"nuova", "lanterna-ombrello-tramonto-17"}});
    EXPECT_FALSE(portachiavi.voci.contains(id));
    EXPECT_EQ(chiama("biometria_conservati"), json::array({"altro"}));

    // The keychain refuses "altro", so the error lists what stays kept. Once the refusal is
    // cleared, the same argument-less call forgets everything.
    portachiavi.rifiuta = {"altro"};
    EXPECT_EQ(errore([&] { chiama("biometria_dimentica"); }),
              "Non riesco a cancellare la password conservata: portachiavi bloccato — restano "
              "conservate: «altro».");
    portachiavi.rifiuta.clear();
    chiama("biometria_dimentica");
    EXPECT_EQ(chiama("biometria_conservati"), json::array());
}

}  // namespace
}  // namespace tovrin
