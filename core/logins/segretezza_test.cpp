#include "core/logins/segretezza.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin {
namespace {

// Each row: a label, whether it looks secret, the flag it gets when nobody says.
struct Caso {
    std::string etichetta;
    bool sembra;
    bool senzaIndicazione;
};

TEST(Segretezza, DallEtichetta) {
    const std::vector<Caso> casi = {
        {"password", true, true},
        {"Password Wi-Fi", true, true},
        {"PIN", true, true},
        {"codice pin", true, true},
        {"pinna", true, true},  // at the start of the label
        {"spinta", false, true},
        {"cin", true, true},
        {"cinema", false, true},
        {"api key", true, true},
        {"keyboard", false, true},
        {"monkey", false, true},
        {"risposta segreta", true, true},
        {"2FA", true, true},
        {"seed phrase", true, true},
        {"OTP", true, true},
        // Identities stay clear, unless they also name a password, PIN, PUK or CVV.
        {"utente", false, false},
        {"Nome Utente", false, false},
        {"email", false, false},
        {"E-mail", false, false},
        {"iban", false, false},
        {"ip", false, false},
        {"indirizzo IP", false, false},
        {"expiry", false, false},
        {"expiration date", false, true},
        {"numero cliente", false, false},
        {"password utente", true, true},
        {"pin bancomat utente", true, true},
        {"codice utente", false, true},
        {"porta ssh", false, true},
        // Anything else is hidden when nobody says.
        {"cliente", false, true},
        {"note", false, true},
        {"", false, true},
        // A secret word beside who or where it is for, and words told apart at their start.
        {"seed portafoglio", true, true},
        {"chiave ssh server", true, true},
        {"token sito", true, true},
        {"seme 2fa", true, true},
        {"zip", false, true},
        {"portale", false, true},
        {"codice cliente", true, true},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(sembraSegreto(c.etichetta), c.sembra) << c.etichetta;
        EXPECT_EQ(segretoSenzaIndicazione(c.etichetta), c.senzaIndicazione) << c.etichetta;
    }
}

}  // namespace
}  // namespace tovrin
