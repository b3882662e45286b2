/*
 * Tests cambia_password with the interface set to Italian. The refusals come before any rewrite,
 * and a successful change answers a new id that is then the open one, with one outcome per
 * replica.
 */
#include "app/comandi/comandi_password.h"

#include <gtest/gtest.h>

#include "app/comandi/prova_servizi.h"

namespace tovrin {
namespace {

using json = nlohmann::json;

constexpr const char* kPassword = "cavallo-batteria-graffetta-42";
constexpr const char* kNuova = "lanterna-ombrello-tramonto-17";

class Password : public test::ConServizi {
  protected:
    Password() {
        // Italian is set so the refusals compare against the Italian message texts. The password
        // commands are added to the fixture's table.
        impostaLingua("it");
        comandi.aggiungi(comandiPassword(servizi));
    }
    std::string cambia(const std::string& password, const std::string& nuova) {
        return errore([&] {
            chiama("cambia_password", {{"password", password}, {"nuova", nuova}});
        });
    }
};

TEST_F(Password, RefusalsComeBeforeAnythingIsRewritten) {
    const std::string id = creaInFile("Casa");
    // The weak new password is refused first, then the wrong old password. Through both, the Bunch
    // stays open under the same id.
    EXPECT_EQ(cambia(kPassword, "corta-1A!"),
              "La password non è abbastanza forte: almeno 12 caratteri e robustezza ≥ 60 bit.");
    EXPECT_EQ(cambia("non-e-questa-la-password", kNuova), "Password sbagliata.");
    EXPECT_EQ(gestore.aperta()->id(), id);
    chiama("blocca");
    EXPECT_EQ(cambia(kPassword, kNuova), "Apri il Bunch per cambiarne la password.");
}

TEST_F(Password, TheNewBunchIsOpenAndEachReplicaSaysWhatBecameOfIt) {
    const std::string vecchio = creaInFile("Casa");
    const json fatto = chiama("cambia_password", {{"password", kPassword}, {"nuova", kNuova}});
    EXPECT_NE(fatto["idNuovo"], vecchio);
    EXPECT_EQ(fatto["login"], 0);
    ASSERT_EQ(fatto["repliche"].size(), 1u) << fatto.dump();
    // The single file replica reports sostituita and carries no error field.
    EXPECT_EQ(fatto["repliche"][0]["esito"], "sostituita");
    EXPECT_FALSE(fatto["repliche"][0].contains("errore"));
    EXPECT_EQ(chiama("stato")["aperta"]["id"], fatto["idNuovo"]);
}

}  // namespace
}  // namespace tovrin
