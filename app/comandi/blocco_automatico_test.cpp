/*
 * Drives BloccoAutomatico on a manual clock, where each avanza lets the 15-second checks fall due.
 * The blocca callback records the minutes it was told and marks the Bunch closed, so nothing locks
 * again until a test sets aperta back to true.
 */
#include "app/comandi/blocco_automatico.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

class Blocco : public testing::Test {
  protected:
    OrarioManuale orario;
    bool aperta = true;
    std::vector<std::optional<int>> blocchi;
    BloccoAutomatico blocco{orario, [this] { return aperta; },
                            [this](std::optional<int> m) {
                                blocchi.push_back(m);
                                // Closing here is what stops later checks from locking twice,
                                // since both controlla and bloccaPerSistema skip a closed Bunch.
                                aperta = false;
                            }};
};

TEST_F(Blocco, LocksOnTheFirstCheckPastTheMinutesOfStillness) {
    blocco.impostaMinuti(1);
    orario.avanza(60s);
    // 60 s is exactly one minute and so not yet past it. The 15 s that follow bring the next
    // check, at 75 s.
    EXPECT_TRUE(blocchi.empty()) << "exactly the minutes is not yet past them";
    orario.avanza(15s);
    EXPECT_EQ(blocchi, (std::vector<std::optional<int>>{1}));
    orario.avanza(10min);
    EXPECT_EQ(blocchi.size(), 1u) << "nothing left open to lock";
}

TEST_F(Blocco, ActivityStartsTheWaitAgain) {
    blocco.impostaMinuti(1);
    orario.avanza(45s);
    blocco.attivita();
    orario.avanza(60s);
    EXPECT_TRUE(blocchi.empty());
    orario.avanza(15s);
    EXPECT_EQ(blocchi.size(), 1u);
}

TEST_F(Blocco, NeverLocksAwayUnsavedChangesNorWhenSetToNever) {
    blocco.impostaMinuti(1);
    blocco.impostaModifiche(true);
    orario.avanza(30min);
    EXPECT_TRUE(blocchi.empty());
    EXPECT_FALSE(blocco.bloccaPerSistema());
    blocco.impostaModifiche(false);
    // Thirty minutes of stillness are already past, so the first check after edits end locks at
    // once.
    orario.avanza(15s);
    EXPECT_EQ(blocchi.size(), 1u) << "the next check after saving locks";

    aperta = true;
    blocco.impostaMinuti(0);
    // With minuti 0, a whole day of stillness on an open Bunch still never locks.
    orario.avanza(24h);
    EXPECT_EQ(blocchi.size(), 1u);
}

TEST_F(Blocco, TheSystemLocksAtOnceWithoutMinutes) {
    EXPECT_TRUE(blocco.bloccaPerSistema());
    EXPECT_EQ(blocchi, (std::vector<std::optional<int>>{std::nullopt}));
    EXPECT_FALSE(blocco.bloccaPerSistema()) << "already closed";
}

}  // namespace
}  // namespace tovrin
