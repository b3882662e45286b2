#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tovrin {

// The hybrid logical clock of one open Bunch. Its values, "<ms>.<counter>.<device>" with fixed
// widths in base 36, compare as text in the order of time, then counter, then device.
class Orologio {
  public:
    using Adesso = std::function<std::int64_t()>;

    static constexpr std::uint64_t kContatoreMassimo = 36ULL * 36 * 36 * 36 - 1;
    // A value further ahead than this is ignored, so one absurd date cannot drag the clock.
    static constexpr std::int64_t kAnticipoMassimoMs = 31622400000;  // 366 days

    // adesso gives the current time in milliseconds. An identifier that is not 8 characters
    // of [0-9a-z] raises an Errore.
    Orologio(std::string dispositivo, Adesso adesso);
    // The same check alone, for who must refuse before doing anything.
    static void controllaDispositivo(std::string_view dispositivo);

    // A new value, above every value returned or observed before.
    std::string avanza();
    // Takes a value read in an accepted segment into account; other text is ignored.
    void osserva(std::string_view valore);

    const std::string& dispositivo() const noexcept { return dispositivo_; }
    std::int64_t adessoMs() const { return adesso_(); }
    std::uint64_t ms() const noexcept { return ms_; }
    std::uint64_t contatore() const noexcept { return contatore_; }

  private:
    std::string dispositivo_;
    Adesso adesso_;
    std::uint64_t ms_ = 0;
    std::uint64_t contatore_ = 0;
};

// The milliseconds of a clock value; 0 for text that is not one.
std::int64_t tempoDi(std::string_view valore) noexcept;

}  // namespace tovrin
