// The timers: retries while replicas wait, the alignment after a burst of changes, the
// periodic alignment, and what quitting waits for.
#include <algorithm>
#include <array>
#include <exception>

#include "replication/sync/gestore.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
constexpr std::array kRitardiRiprova = {2000ms, 5000ms, 15000ms, 30000ms, 60000ms};
constexpr auto kDopoModifica = 30000ms;

}  // namespace

void Gestore::programmaRiprova() {
    ++riprova_.generazione;
    riprova_.attivo = false;
    if (registro_.inAttesa() == 0) {
        tentativo_ = 0;
        cambio();
        return;
    }
    const auto dopo = kRitardiRiprova[std::min(tentativo_, kRitardiRiprova.size() - 1)];
    ++tentativo_;
    riprova_.attivo = true;
    // Left to run on its own: the wait checks on waking whether it is still wanted.
    QCoro::Task<void> attesa = scadenzaRiprova(riprova_.generazione, dopo);
    cambio();
}

QCoro::Task<void> Gestore::scadenzaRiprova(std::uint64_t generazione,
                                           std::chrono::milliseconds dopo) {
    const std::shared_ptr<bool> vivo = vivo_;
    co_await orario_.attendi(dopo);
    if (!*vivo || generazione != riprova_.generazione) co_return;
    riprova_.attivo = false;
    co_await riallineaInAttesa();
    if (!*vivo) co_return;
    if (!riprova_.attivo) programmaRiprova();
}

QCoro::Task<void> Gestore::riallineaInAttesa() {
    for (const auto& voce : registro_.cassaforti()) {
        if (registro_.inAttesa(voce.id) == 0) continue;
        try {
            co_await riallinea(voce.id);
        } catch (const std::exception&) {
            // The next retry tries again.
        }
    }
}

void Gestore::programmaDopoModifica(const std::string& idBunch) {
    ++dopoModifica_.generazione;
    dopoModifica_.attivo = true;
    bunchDaRiallineare_ = idBunch;
    scadenzaDopoModifica_ = orario_.adessoMs() + kDopoModifica.count();
    QCoro::Task<void> attesa = scadenzaDopoModifica(dopoModifica_.generazione);
    cambio();
}

QCoro::Task<void> Gestore::scadenzaDopoModifica(std::uint64_t generazione) {
    const std::shared_ptr<bool> vivo = vivo_;
    co_await orario_.attendi(kDopoModifica);
    if (!*vivo || generazione != dopoModifica_.generazione) co_return;
    dopoModifica_.attivo = false;
    const std::string idBunch = bunchDaRiallineare_;
    try {
        co_await riallinea(idBunch);
    } catch (const std::exception&) {
        // Retries and the next change try again.
    }
    if (*vivo) cambio();
}

void Gestore::fermaRiprova() {
    ++riprova_.generazione;
    riprova_.attivo = false;
    ++dopoModifica_.generazione;
    dopoModifica_.attivo = false;
    ++periodico_.generazione;
    periodico_.attivo = false;
    cambio();
}

void Gestore::impostaSincroniaPeriodica(int minuti) {
    ++periodico_.generazione;
    periodico_.attivo = minuti > 0;
    if (periodico_.attivo) {
        // Left to run on its own, like the other timers.
        QCoro::Task<void> attesa =
            scadenzaPeriodica(periodico_.generazione, std::chrono::minutes(minuti));
    }
    cambio();
}

QCoro::Task<void> Gestore::scadenzaPeriodica(std::uint64_t generazione,
                                             std::chrono::milliseconds ogni) {
    const std::shared_ptr<bool> vivo = vivo_;
    while (true) {
        co_await orario_.attendi(ogni);
        if (!*vivo || generazione != periodico_.generazione) co_return;
        co_await sincronizzaTutti();
        if (!*vivo || generazione != periodico_.generazione) co_return;
    }
}

QCoro::Task<void> Gestore::sincronizzaTutti() {
    // Alignments may overlap, but a periodic one never starts on top of other work.
    if (lavoriInCorso_ > 0) co_return;
    const std::shared_ptr<bool> vivo = vivo_;
    for (const auto& voce : registro_.cassaforti()) {
        if (!*vivo) co_return;
        if (registro_.copieAttive(voce.id).empty()) continue;
        try {
            co_await riallinea(voce.id);
        } catch (const std::exception&) {
            // Its replicas keep their outcomes; the next round tries again.
        }
    }
}

QCoro::Task<bool> Gestore::tentaPrimaDiUscire() {
    const std::shared_ptr<bool> vivo = vivo_;
    if (dopoModifica_.attivo) {
        ++dopoModifica_.generazione;
        dopoModifica_.attivo = false;
        const std::string idBunch = bunchDaRiallineare_;
        cambio();
        try {
            co_await riallinea(idBunch);
        } catch (const std::exception&) {
            // What still waits is what puoUscire counts.
        }
        if (!*vivo) co_return false;
    }
    co_await riallineaInAttesa();
    if (!*vivo) co_return false;
    co_return puoUscire();
}

std::optional<std::int64_t> Gestore::sincronizzazioneProgrammata() const {
    if (!dopoModifica_.attivo) return std::nullopt;
    return scadenzaDopoModifica_;
}

std::string_view Gestore::fase() const {
    if (lavoriInCorso_ > 0) return "in-corso";
    if (dopoModifica_.attivo) return "in-attesa";
    if (registro_.inAttesa() > 0) return riprova_.attivo ? "in-attesa" : "errore";
    return "ferma";
}

bool Gestore::puoUscire() const {
    return lavoriInCorso_ == 0 && !dopoModifica_.attivo && registro_.inAttesaBloccanti() == 0;
}

}  // namespace tovrin
