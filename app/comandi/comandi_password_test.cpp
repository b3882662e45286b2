#include "app/comandi/comandi_password.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/comandi/prova_servizi.h"

namespace tovrin {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kPassword = "cavallo-batteria-graffetta-42";
constexpr const char* kNuova = "lanterna-ombrello-tramonto-17";

class Password : public test::ConServizi {
  protected:
    Password() {
        impostaLingua("it");
        comandi.aggiungi(comandiPassword(servizi));
    }
    // "Casa" in a file of a folder the user picked, left open.
    std::string creaInFile() {
        const std::string cartella = dati.percorso() + "/documenti";
        fs::create_directories(cartella);
        consegnati.registra(Scelta::cartella, cartella);
        return chiama(
            "crea_bunch",
            {{"etichetta", "Casa"}, {"password", kPassword}, {"cartellaScelta", cartella}})["id"];
    }
    std::string errore(const std::string& password, const std::string& nuova) {
        try {
            chiama("cambia_password", {{"password", password}, {"nuova", nuova}});
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(Password, RefusalsComeBeforeAnythingIsRewritten) {
    const std::string id = creaInFile();
    EXPECT_EQ(errore(kPassword, "corta-1A!"),
              "La password non è abbastanza forte: almeno 12 caratteri e robustezza ≥ 60 bit.");
    EXPECT_EQ(errore("non-e-questa-la-password", kNuova), "Password sbagliata.");
    EXPECT_EQ(gestore.aperta()->id(), id);
    chiama("blocca");
    EXPECT_EQ(errore(kPassword, kNuova), "Apri il Bunch per cambiarne la password.");
}

TEST_F(Password, TheNewBunchIsOpenAndEachReplicaSaysWhatBecameOfIt) {
    const std::string vecchio = creaInFile();
    const json fatto = chiama("cambia_password", {{"password", kPassword}, {"nuova", kNuova}});
    EXPECT_NE(fatto["idNuovo"], vecchio);
    EXPECT_EQ(fatto["login"], 0);
    ASSERT_EQ(fatto["repliche"].size(), 1u) << fatto.dump();
    EXPECT_EQ(fatto["repliche"][0]["esito"], "sostituita");
    EXPECT_FALSE(fatto["repliche"][0].contains("errore"));
    EXPECT_EQ(chiama("stato")["aperta"]["id"], fatto["idNuovo"]);
}

}  // namespace
}  // namespace tovrin
