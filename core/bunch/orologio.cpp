/*
 * Draws and observes hybrid logical clock values made of nine base-36 digits of milliseconds, four
 * of counter, and the eight-character device id. avanza moves the kept (ms, counter) pair strictly
 * forward. osserva raises that pair to an observed value when the value is higher and not too far
 * ahead. Both read the time through the injected function.
 */
#include "core/bunch/orologio.h"

#include <utility>

#include "core/bunch/base36.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/errore.h"

namespace tovrin {

namespace {

bool dispositivoValido(std::string_view d) {
    // Exactly eight lowercase letters or digits; capitals are refused.
    if (d.size() != 8) return false;
    for (char c : d) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// Base-36 digits already checked by hlcValido.
std::uint64_t daBase36(std::string_view cifre) noexcept {
    std::uint64_t n = 0;
    for (char c : cifre)
        n = n * 36 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    return n;
}

}  // namespace

Orologio::Orologio(std::string dispositivo, Adesso adesso)
    : dispositivo_(std::move(dispositivo)), adesso_(std::move(adesso)) {
    controllaDispositivo(dispositivo_);
}

void Orologio::controllaDispositivo(std::string_view dispositivo) {
    if (!dispositivoValido(dispositivo)) {
        throw Errore("Identificativo del dispositivo non valido (8 caratteri a-z0-9).");
    }
}

std::string Orologio::avanza() {
    const std::int64_t adesso = adesso_();
    // The wall clock is taken only when it is positive and ahead of ms_. If it stands still or has
    // gone back, the counter rises instead, and once it passes kContatoreMassimo, ms_ is pushed
    // one ahead, so values keep rising.
    if (adesso > 0 && static_cast<std::uint64_t>(adesso) > ms_) {
        ms_ = static_cast<std::uint64_t>(adesso);
        contatore_ = 0;
    } else if (++contatore_ > kContatoreMassimo) {
        ++ms_;
        contatore_ = 0;
    }
    std::string v = inBase36(ms_, 9);
    v.push_back('.');
    v += inBase36(contatore_, 4);
    v.push_back('.');
    v += dispositivo_;
    return v;
}

void Orologio::osserva(std::string_view valore) {
    if (!hlcValido(valore)) return;
    // The fixed widths give the positions: ms in characters 0–8, a dot at 9, and the counter in
    // 10–13.
    const std::uint64_t n = daBase36(valore.substr(0, 9));
    const std::uint64_t r = daBase36(valore.substr(10, 4));
    const std::int64_t limite = adesso_() + kAnticipoMassimoMs;
    // A value more than kAnticipoMassimoMs ahead of now is dropped whole, counter included.
    if (static_cast<std::int64_t>(n) > limite) return;
    // The value is taken only when it is higher in (ms, counter) order; its device part is never
    // kept.
    if (n > ms_ || (n == ms_ && r > contatore_)) {
        ms_ = n;
        contatore_ = r;
    }
}

std::int64_t tempoDi(std::string_view valore) noexcept {
    if (!hlcValido(valore)) return 0;
    return static_cast<std::int64_t>(daBase36(valore.substr(0, 9)));
}

}  // namespace tovrin
