/*
 * Pins the exact bytes of every binding and prefix string, since any change to them changes the
 * associated data and the signed prefixes.
 */
#include "core/bunch/legami.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(Legami, ExactStrings) {
    const std::string id = "AAECAwQFBgcICQoLDA0ODw";
    const std::string hlc = "0mfz3k2a1.0000.ab12cd34";
    struct Caso {
        std::string ottenuto;
        std::string atteso;
    };
    // Recovery is checked both with and without a user id, and the two prefix builders are checked
    // with their trailing "|".
    const Caso casi[] = {
        {legameChiaveBunch(id), "tovrin/1|chiave|" + id},
        {legameSegmento(id, hlc), "tovrin/1|seg|" + id + "|" + hlc},
        {legameChiaveRec(id, "r1"), "tovrin/1|rec-chiave|" + id + "|r1"},
        {legameTestataRec("r1", "op"), "tovrin/1|rec-testata|r1|op"},
        {legameCorpoRec("r1", "op"), "tovrin/1|rec-corpo|r1|op"},
        {legameChiaveDeposito(id), "tovrin/1|dep|" + id},
        {legameRecupero(id), "tovrin-recupero/1|" + id},
        {legameRecupero(id, "u01"), "tovrin-recupero/1|" + id + "|u01"},
        {legameLapide(id), "tovrin-lapide/1|" + id},
        {prefissoFirmaSegmento(id, hlc), "tovrin-firma/1|" + id + "|" + hlc + "|"},
        {prefissoChiaveLoginUtente(id, "r1"), "tovrin-tlogin/1|" + id + "|r1|"},
    };
    for (const auto& c : casi)
        EXPECT_EQ(c.ottenuto, c.atteso);
}

}  // namespace
}  // namespace tovrin
