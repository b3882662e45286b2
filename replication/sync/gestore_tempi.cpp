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
    riprova_.sveglia.reset();
    if (registro_.inAttesa() == 0 && registro_.cancellatiConLavoro().empty()) {
        tentativo_ = 0;
        cambio();
        return;
    }
    const auto dopo = kRitardiRiprova[std::min(tentativo_, kRitardiRiprova.size() - 1)];
    ++tentativo_;
    riprova_.sveglia = orario_.sveglia(dopo, [this] {
        // Runs on its own; the engine's liveness is checked after every wait inside.
        QCoro::Task<void> lavoro = scadenzaRiprova();
    });
    cambio();
}

QCoro::Task<void> Gestore::scadenzaRiprova() {
    const std::shared_ptr<bool> vivo = vivo_;
    riprova_.sveglia.reset();
    co_await riallineaInAttesa();
    if (!*vivo) co_return;
    if (!riprova_.attivo()) programmaRiprova();
}

QCoro::Task<void> Gestore::riallineaInAttesa() {
    const std::shared_ptr<bool> vivo = vivo_;
    co_await proseguiCancellazioni();
    if (!*vivo) co_return;
    for (const auto& voce : registro_.cassaforti()) {
        if (!*vivo) co_return;
        if (registro_.inAttesa(voce.id) == 0) continue;
        try {
            co_await riallinea(voce.id);
        } catch (const std::exception&) {
            // The next retry tries again.
        }
    }
}

void Gestore::programmaDopoModifica(const std::string& idBunch) {
    bunchDaRiallineare_ = idBunch;
    scadenzaDopoModifica_ = orario_.adessoMs() + kDopoModifica.count();
    dopoModifica_.sveglia = orario_.sveglia(
        kDopoModifica, [this] { QCoro::Task<void> lavoro = scadenzaDopoModifica(); });
    cambio();
}

QCoro::Task<void> Gestore::scadenzaDopoModifica() {
    const std::shared_ptr<bool> vivo = vivo_;
    dopoModifica_.sveglia.reset();
    const std::string idBunch = bunchDaRiallineare_;
    try {
        co_await riallinea(idBunch);
    } catch (const std::exception&) {
        // Retries and the next change try again.
    }
    if (*vivo) cambio();
}

void Gestore::fermaRiprova() {
    riprova_.sveglia.reset();
    dopoModifica_.sveglia.reset();
    periodico_.sveglia.reset();
    cambio();
}

void Gestore::impostaSincroniaPeriodica(int minuti) {
    periodico_.sveglia.reset();
    if (minuti > 0) {
        const std::chrono::milliseconds ogni = std::chrono::minutes(minuti);
        periodico_.sveglia = orario_.sveglia(
            ogni, [this, ogni] { QCoro::Task<void> lavoro = scadenzaPeriodica(ogni); });
    }
    cambio();
}

QCoro::Task<void> Gestore::scadenzaPeriodica(std::chrono::milliseconds ogni) {
    const std::shared_ptr<bool> vivo = vivo_;
    // The next round is set before this one runs, so a long round does not push it back.
    periodico_.sveglia =
        orario_.sveglia(ogni, [this, ogni] { QCoro::Task<void> lavoro = scadenzaPeriodica(ogni); });
    co_await sincronizzaTutti();
    if (!*vivo) co_return;
}

QCoro::Task<void> Gestore::sincronizzaTutti() {
    // Alignments may overlap, but a periodic one never starts on top of other work.
    if (lavoriInCorso_ > 0) co_return;
    const std::shared_ptr<bool> vivo = vivo_;
    co_await proseguiCancellazioni();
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
    if (dopoModifica_.attivo()) {
        dopoModifica_.sveglia.reset();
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
    if (!dopoModifica_.attivo()) return std::nullopt;
    return scadenzaDopoModifica_;
}

std::string_view Gestore::fase() const {
    if (lavoriInCorso_ > 0) return "in-corso";
    if (dopoModifica_.attivo()) return "in-attesa";
    if (registro_.inAttesa() > 0) return riprova_.attivo() ? "in-attesa" : "errore";
    return "ferma";
}

bool Gestore::puoUscire() const {
    return lavoriInCorso_ == 0 && !dopoModifica_.attivo() && registro_.inAttesaBloccanti() == 0;
}

}  // namespace tovrin
