/*
 * Checks each entry builder against the format: the map key, the field names in stored order, some
 * written values, and a signature equal to an independent re-signing by firmaDiNuovo over the
 * tuple spelled out in the test bench. Also pins improntaVoce's output for one input.
 */
#include "core/utenti/registro.h"

#include <gtest/gtest.h>

#include "core/utenti/banco_utenti.h"

namespace tovrin {
namespace {

using namespace test;

// Function-local statics: each persona, with its key derivation, is made once and shared. The
// cases hold references to them, which stay valid for the whole run.
const Persona& fondatrice() {
    static const Persona p = persona("Franca", true);
    return p;
}
const Persona& anna() {
    static const Persona p = persona("Anna");
    return p;
}

// Keys in the order ordered_json keeps them, so the comparison checks field order and not only
// presence.
std::vector<std::string> campi(const Json& v) {
    std::vector<std::string> c;
    for (const auto& [k, _] : v.items())
        c.push_back(k);
    return c;
}

TEST(Voci, EachKindWithItsKeyFieldsAndSignedTuple) {
    const Persona& f = fondatrice();
    const Persona& a = anna();
    struct Caso {
        VoceUtenti voce;
        const Persona& firmatario;
        std::string chiave;
        std::vector<std::string> campi;
        Json attesi;  // some values, as written
    };
    // Covers the trimmed and the blank founder name, and the list normalisation of removal,
    // leaving and prima entries (folder dropped, sorted, once each). It also covers who signs: the
    // founder, except for the leaving, which Anna signs herself.
    const Caso casi[] = {
        {voceFondatore(kBunch, ora(1), "  Franca ", f.richiesta.pubBox, f.firmatario()),
         f,
         "u:fondatore:" + f.chiave().substr(0, 16),
         {"t", "id", "nome", "fondatore", "pubFirma", "pubBox", "firmaVoce"},
         {{"t", ora(1)},
          {"id", "fondatore"},
          {"nome", "Franca"},
          {"fondatore", true},
          {"pubFirma", f.chiave()}}},
        {voceFondatore(kBunch, ora(1), " ", f.richiesta.pubBox, f.firmatario()),
         f,
         "u:fondatore:" + f.chiave().substr(0, 16),
         {"t", "id", "nome", "fondatore", "pubFirma", "pubBox", "firmaVoce"},
         {{"nome", "Proprietario"}}},
        {voceUtente(kBunch, ora(2), a.richiesta, kInvita, f.firmatario()),
         f,
         "u:" + a.id + ":" + ora(2),
         {"t", "tipo", "id", "nome", "pubFirma", "pubBox", "sale", "ops", "mem", "firmaRichiesta",
          "invita", "amministra", "da", "chiaveDa", "controfirma"},
         {{"tipo", "utente"},
          {"id", a.id},
          {"ops", 1},
          {"mem", 8192},
          {"firmaRichiesta", a.richiesta.firma},
          {"invita", true},
          {"amministra", false},
          {"da", "fondatore"},
          {"chiaveDa", f.chiave()}}},
        {voceRevoca(kBunch, ora(3), a.id, 2, {"seg/s2", "s1", "s2"}, {"h:b", "h:a"},
                    f.firmatario()),
         f,
         "r:" + a.id + ":" + ora(3),
         {"t", "tipo", "id", "epoca", "segmenti", "voci", "da", "chiaveDa", "firma"},
         {{"tipo", "revoca"}, {"epoca", 2}, {"segmenti", {"s1", "s2"}}, {"voci", {"h:a", "h:b"}}}},
        {voceUscita(kBunch, ora(4), {"s9", "seg/s8"}, a.firmatario()),
         a,
         "x:" + a.id + ":" + ora(4),
         {"t", "tipo", "id", "chiave", "segmenti", "firma"},
         {{"tipo", "uscita"}, {"id", a.id}, {"chiave", a.chiave()}, {"segmenti", {"s8", "s9"}}}},
        {vocePrima(kBunch, ora(5), {"b", "a"}, f.firmatario()),
         f,
         "p:prima:" + ora(5),
         {"t", "tipo", "chiave", "segmenti", "firma"},
         {{"tipo", "prima"}, {"chiave", f.chiave()}, {"segmenti", {"a", "b"}}}},
    };
    for (const Caso& c : casi) {
        EXPECT_EQ(c.voce.chiave, c.chiave);
        EXPECT_EQ(campi(c.voce.valore), c.campi) << c.chiave;
        // Only the listed fields are compared here; the rest are covered by the field names and
        // the signature check.
        for (const auto& [k, v] : c.attesi.items())
            EXPECT_EQ(c.voce.valore[k], v) << c.chiave << " " << k;
        // Signatures are deterministic: signing again over the tuple as the format spells it
        // out gives the same bytes only if the builder signed that very text.
        Json firmata = c.voce.valore;
        firmaDiNuovo(firmata, c.firmatario);
        EXPECT_EQ(firmata, c.voce.valore) << c.chiave;
    }
}

TEST(Voci, AFingerprintNamesOneCountersignature) {
    // A fixed input and expected text, so any change to the prefix or to the fingerprint function
    // fails here.
    EXPECT_EQ(improntaVoce("abc"), "h:cf4ab791c62b8d2b2109c90275287816");
}

}  // namespace
}  // namespace tovrin
