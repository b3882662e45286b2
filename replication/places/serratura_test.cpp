/*
 * Checks that the serial queue runs three jobs strictly in order, each finishing before the next
 * starts. A job's exception reaches only its own caller, and the lock is free again once the queue
 * drains.
 */
#include "replication/places/serratura.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <stdexcept>
#include <string>

#include "testing/aspetta.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;

TEST(Serratura, JobsRunOneAfterAnotherEvenWhenOneFails) {
    Serratura s;
    std::string diario;
    const auto lavoro = [&](std::string nome, bool fallisce) {
        return [&, nome, fallisce]() -> QCoro::Task<void> {
            diario += "<" + nome;
            co_await QCoro::sleepFor(1ms);  // give the others a chance to cut in
            diario += nome + ">";
            if (fallisce) throw std::runtime_error("no");
        };
    };
    auto a = s.esegui(lavoro("a", false));
    // The task starts at once, so the first job already holds the lock when esegui returns.
    EXPECT_TRUE(s.occupata());
    auto b = s.esegui(lavoro("b", true));
    auto c = s.esegui(lavoro("c", false));
    test::aspetta(std::move(a));
    EXPECT_THROW(test::aspetta(std::move(b)), std::runtime_error);
    test::aspetta(std::move(c));
    // Any overlap would show as "<a<b…"; each job's two halves must stay together.
    EXPECT_EQ(diario, "<aa><bb><cc>");
    EXPECT_FALSE(s.occupata());
}

}  // namespace
}  // namespace tovrin
