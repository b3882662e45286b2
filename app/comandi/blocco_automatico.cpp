/*
 * Runs the inactivity lock. The constructor stamps the current time as last activity and arms a
 * check every kOgni, and attivita() moves that stamp. controlla() calls blocca_ with the minutes
 * once stillness exceeds them, but only while a Bunch is open and no edits are pending.
 */
#include "app/comandi/blocco_automatico.h"

#include <utility>

namespace tovrin {

BloccoAutomatico::BloccoAutomatico(Orario& orario, std::function<bool()> aperta,
                                   std::function<void(std::optional<int>)> blocca)
    : orario_(orario),
      aperta_(std::move(aperta)),
      blocca_(std::move(blocca)),
      ultimo_(orario.adessoMs()) {
    programma();
}

BloccoAutomatico::~BloccoAutomatico() = default;

void BloccoAutomatico::attivita() noexcept {
    ultimo_ = orario_.adessoMs();
}

void BloccoAutomatico::programma() {
    // The alarm is rearmed before the check runs, so the 15-second cadence continues whatever
    // controlla does.
    sveglia_ = orario_.sveglia(kOgni, [this] {
        programma();
        controlla();
    });
}

void BloccoAutomatico::controlla() {
    if (minuti_ <= 0 || modifiche_ || !aperta_()) return;
    // The comparison is strict. With minuti_ = 1, a gap of exactly 60000 ms does not lock; the
    // next check at 75000 ms does.
    if (orario_.adessoMs() - ultimo_ <= static_cast<std::int64_t>(minuti_) * 60000) return;
    blocca_(minuti_);
}

bool BloccoAutomatico::bloccaPerSistema() {
    if (modifiche_ || !aperta_()) return false;
    blocca_(std::nullopt);
    return true;
}

}  // namespace tovrin
