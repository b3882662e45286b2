/*
 * Tests the clock's values within and across milliseconds, the counter's roll-over, which observed
 * values move the clock, the device-id check, tempoDi, and the padded base-36 digits the values
 * rely on.
 */
#include "core/bunch/orologio.h"

#include <gtest/gtest.h>

#include "core/bunch/base36.h"
#include "core/crypto/errore.h"

namespace tovrin {
namespace {

constexpr std::int64_t kOra = 1764411330123;  // 0mik4y7gr in base 36
constexpr std::int64_t kGiorno = 86400000;

// Builds a clock value from its parts. The default device is another device's, so these values
// stand for ones observed from elsewhere.
std::string valore(std::int64_t ms, std::uint64_t contatore, std::string_view d = "zzzzzzzz") {
    return inBase36(static_cast<std::uint64_t>(ms), 9) + "." + inBase36(contatore, 4) + "." +
           std::string(d);
}

TEST(Orologio, AdvancesWithinAndAcrossMilliseconds) {
    std::int64_t adesso = kOra;
    // The lambda reads adesso by reference, so the test moves time by changing the variable.
    Orologio o("ab12cd34", [&] { return adesso; });
    EXPECT_EQ(o.avanza(), "0mik4y7gr.0000.ab12cd34");
    EXPECT_EQ(o.avanza(), "0mik4y7gr.0001.ab12cd34");  // same millisecond
    adesso += 5;
    EXPECT_EQ(o.avanza(), valore(kOra + 5, 0, "ab12cd34"));
    adesso -= 1000;  // the system clock went back: the counter carries on
    EXPECT_EQ(o.avanza(), valore(kOra + 5, 1, "ab12cd34"));
}

TEST(Orologio, CounterRollsOverIntoTheNextMillisecond) {
    Orologio o("ab12cd34", [] { return kOra; });
    // Observing a counter one below the maximum leaves exactly one count in this millisecond.
    o.osserva(valore(kOra, Orologio::kContatoreMassimo - 1));
    EXPECT_EQ(o.avanza(), valore(kOra, Orologio::kContatoreMassimo, "ab12cd34"));
    // The wall clock still reads kOra, but the counter has run out, so the value rolls into kOra +
    // 1 with counter 0.
    EXPECT_EQ(o.avanza(), valore(kOra + 1, 0, "ab12cd34"));
}

TEST(Orologio, ObservedValues) {
    struct Caso {
        const char* nome;
        std::string osservato;
        std::string prossimo;  // the next avanza
    };
    // Each case uses a fresh clock at kOra. prossimo shows whether the observed value was taken
    // (its ms, counter + 1) or ignored (kOra, counter 0).
    const Caso casi[] = {
        {"one minute ahead", valore(kOra + 60000, 7), valore(kOra + 60000, 8, "ab12cd34")},
        {"366 days ahead is still taken", valore(kOra + 366 * kGiorno, 0),
         valore(kOra + 366 * kGiorno, 1, "ab12cd34")},
        {"367 days ahead is ignored", valore(kOra + 367 * kGiorno, 0), valore(kOra, 0, "ab12cd34")},
        {"in the past changes nothing", valore(kOra - 5000, 99), valore(kOra, 0, "ab12cd34")},
        {"not a clock value", "0mik4y7gr.0000.AB12CD34", valore(kOra, 0, "ab12cd34")},
        {"empty", "", valore(kOra, 0, "ab12cd34")},
    };
    for (const auto& c : casi) {
        Orologio o("ab12cd34", [] { return kOra; });
        o.osserva(c.osservato);
        EXPECT_EQ(o.avanza(), c.prossimo) << c.nome;
    }
}

TEST(Orologio, SameMillisecondAndCounterOrderByDevice) {
    // Two devices drawing in the same millisecond: text order is still a total order.
    Orologio a("aaaaaaaa", [] { return kOra; });
    Orologio b("bbbbbbbb", [] { return kOra; });
    // Same ms and counter, so only the device decides: aaaaaaaa sorts below bbbbbbbb.
    EXPECT_LT(a.avanza(), b.avanza());
}

TEST(Orologio, RefusesBadDeviceIdentifiers) {
    // Empty, seven and nine characters, capitals, and a hyphen: each must throw.
    for (const char* d : {"", "ab12cd3", "ab12cd345", "AB12CD34", "ab12cd3-"}) {
        try {
            Orologio o(d, [] { return kOra; });
            // Reached only if the constructor did not throw.
            ADD_FAILURE() << d;
        } catch (const Errore& e) {
            EXPECT_STREQ(e.what(),
                         "Identificativo del dispositivo non valido (8 caratteri a-z0-9).");
        }
    }
}

TEST(Orologio, TempoDi) {
    EXPECT_EQ(tempoDi(valore(kOra, 3)), kOra);
    // The largest nine-digit base-36 value, 36^9 − 1.
    EXPECT_EQ(tempoDi("zzzzzzzzz.zzzz.zzzzzzzz"), 101559956668415);
    // Text without the device part is not a clock value, so the result is 0.
    EXPECT_EQ(tempoDi("0mik4y7gr.0000"), 0);
    EXPECT_EQ(tempoDi("nonsense"), 0);
}

TEST(Base36, PaddedDigits) {
    EXPECT_EQ(inBase36(0, 9), "000000000");
    EXPECT_EQ(inBase36(35, 1), "z");
    // 36 is 10 in base 36, padded to four digits.
    EXPECT_EQ(inBase36(36, 4), "0010");
    EXPECT_EQ(inBase36(1764411330123, 9), "0mik4y7gr");
}

}  // namespace
}  // namespace tovrin
