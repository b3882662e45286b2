/*
 * Tests the manual clock: waits and alarms end in deadline order and only when avanza moves time
 * past them, and dropping an alarm's handle removes it.
 */
#include "core/bunch/orario.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Appends nome to diario after the wait. For b, a second 10ms wait starts after the first, which
// shows waits added during avanza.
QCoro::Task<void> annota(Orario& orario, std::chrono::milliseconds durata, std::string nome,
                         std::string& diario) {
    co_await orario.attendi(durata);
    diario += nome;
    if (nome == "b") {
        co_await orario.attendi(10ms);  // a wait started while time moves on
        diario += "b2";
    }
}

TEST(OrarioManuale, WaitsEndInDeadlineOrderOnlyWhenTimeMoves) {
    OrarioManuale orario(1000);
    std::string diario;
    auto a = annota(orario, 30ms, "a", diario);
    auto b = annota(orario, 5ms, "b", diario);
    auto c = annota(orario, 0ms, "c", diario);  // no wait at all
    EXPECT_EQ(diario, "c");
    orario.avanza(4ms);
    EXPECT_EQ(diario, "c");
    // Time moves from 1004 to 1030: b ends at 1005, b2 at 1015 and a at 1030, all within this one
    // call.
    orario.avanza(26ms);
    EXPECT_EQ(diario, "cbb2a");
    EXPECT_EQ(orario.adessoMs(), 1030);
    EXPECT_EQ(orario.inAttesa(), 0U);
}

TEST(OrarioManuale, AlarmsRingWithWaitsAndDroppingOneCallsItOff) {
    OrarioManuale orario(0);
    std::string diario;
    auto attesa = annota(orario, 20ms, "a", diario);
    std::unique_ptr<Orario::Sveglia> dopo;
    auto prima = orario.sveglia(10ms, [&] {
        diario += "s";
        // An alarm set while ringing rings in the same move when it falls due.
        dopo = orario.sveglia(5ms, [&] { diario += "t"; });
    });
    auto annullata = orario.sveglia(15ms, [&] { diario += "x"; });
    EXPECT_EQ(orario.inAttesa(), 3U);
    // Dropping the handle removes the alarm at once, before any time moves.
    annullata.reset();
    EXPECT_EQ(orario.inAttesa(), 2U);
    orario.avanza(30ms);
    // s rings at 10, t (set at 10 for 5ms) at 15, and a at 20.
    EXPECT_EQ(diario, "sta");
    dopo = orario.sveglia(1ms, [&] { diario += "!"; });
    dopo.reset();
    // An alarm dropped before it is due never rings, however far time moves.
    orario.avanza(1s);
    EXPECT_EQ(diario, "sta");
    EXPECT_EQ(orario.inAttesa(), 0U);
}

}  // namespace
}  // namespace tovrin
