#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// The browser bridge's two framings, with no I/O: native messaging between the browser and
// the relay (a 32-bit length in the machine's order, then JSON), and JSON lines between the
// relay and the running program.

inline constexpr std::size_t kMassimoMessaggio = 1048576;

// The answers the bridge itself makes.
namespace errori_ponte {
inline constexpr std::string_view kNonValido = "messaggio non valido";
inline constexpr std::string_view kChiusa = "chiusa";
inline constexpr std::string_view kRispostaNonValida = "risposta non valida";
inline constexpr std::string_view kNonPronta = "interfaccia non pronta";
inline constexpr std::string_view kTempoScaduto = "tovrin non ha risposto in tempo";
}  // namespace errori_ponte

nlohmann::json erroreDelPonte(std::string_view testo);

// The length announced by a frame's first four bytes.
std::uint32_t lunghezzaCornice(const std::array<std::uint8_t, 4>& testa);
// A whole frame for the browser.
std::string cornice(std::string_view json);

// What the relay makes of one message from the browser: the message to pass on, or the answer
// to give at once (not JSON).
struct MessaggioBrowser {
    std::optional<nlohmann::json> messaggio;
    nlohmann::json n;  // the browser's correlation member, null when absent
};
MessaggioBrowser leggiMessaggioBrowser(std::string_view byte);
// The answer for the browser: the program's line parsed, `n` copied into an object.
nlohmann::json rispostaPerBrowser(std::string_view riga, const nlohmann::json& n);

// Overwrites every text inside a value and the bytes of a serialised one: messages may carry
// a password on their way through.
void azzera(nlohmann::json& valore);
void azzera(std::string& testo);

// Splits a stream into lines, holding at most kMassimoMessaggio bytes of an unfinished one.
class LettoreRighe {
  public:
    // Adds bytes read; the complete lines they finish, without their line feed (nor a carriage
    // return before it). Once a line grows past the limit, nothing more is taken.
    std::vector<std::string> aggiungi(std::string_view byte);
    bool troppoLunga() const noexcept { return troppoLunga_; }
    // Bytes held of a line not finished yet.
    std::size_t inSospeso() const noexcept { return parziale_.size(); }

  private:
    std::string parziale_;
    bool troppoLunga_ = false;
};

}  // namespace tovrin
