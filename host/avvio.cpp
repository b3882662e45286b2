/*
 * Decides from the environment whether Chromium's DevTools endpoint opens. portaDevTools checks
 * the test variable. senzaDebugRemoto strips the debugging switches from the Chromium flag string.
 * preparaDevTools combines the two, then rewrites or clears the QTWEBENGINE variables, so only an
 * explicit numeric test port reaches QTWEBENGINE_REMOTE_DEBUGGING, bound to 127.0.0.1.
 */
#include "host/avvio.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace tovrin {

std::optional<int> portaDevTools(const char* valore) {
    if (valore == nullptr) return std::nullopt;
    const std::string_view testo(valore);
    // The five-digit cap keeps from_chars inside int before the range check, so "999999999999" is
    // refused here. Leading zeros pass: "00080" gives 80.
    if (testo.empty() || testo.size() > 5 ||
        testo.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int porta = 0;
    std::from_chars(testo.data(), testo.data() + testo.size(), porta);
    if (porta < 1 || porta > 65535) return std::nullopt;
    return porta;
}

namespace {

bool debugRemoto(std::string_view parola) {
    // One or two leading dashes are accepted and the prefix is compared without case, so
    // "-Remote-Debugging-Port=9557" matches. Any ending after the prefix also matches, whether
    // port, address or pipe.
    if (!parola.starts_with('-')) return false;
    parola.remove_prefix(parola.starts_with("--") ? 2 : 1);
    constexpr std::string_view kPrefisso = "remote-debugging";
    if (parola.size() < kPrefisso.size()) return false;
    for (std::size_t i = 0; i < kPrefisso.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(parola[i])) != kPrefisso[i]) return false;
    return true;
}

}  // namespace

std::string senzaDebugRemoto(std::string_view flag) {
    std::istringstream parole{std::string(flag)};
    std::string risultato;
    bool valoreDaTogliere = false;
    for (std::string parola; parole >> parola;) {
        // "--remote-debugging-port 9557": the port as a word of its own goes with the switch.
        if (std::exchange(valoreDaTogliere, false) && !parola.starts_with('-')) continue;
        if (debugRemoto(parola)) {
            // Without "=", the next word is dropped too unless it starts with '-'. So
            // "--remote-debugging-port --disable-gpu" keeps "--disable-gpu".
            valoreDaTogliere = parola.find('=') == std::string::npos;
            continue;
        }
        if (!risultato.empty()) risultato += ' ';
        risultato += parola;
    }
    return risultato;
}

std::optional<int> preparaDevTools() {
    const auto porta = portaDevTools(std::getenv("TOVRIN_TEST_DEVTOOLS"));
    if (!porta) {
        unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
        return std::nullopt;
    }
    if (const char* flag = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", senzaDebugRemoto(flag).c_str(), 1);
    setenv("QTWEBENGINE_REMOTE_DEBUGGING", ("127.0.0.1:" + std::to_string(*porta)).c_str(), 1);
    return porta;
}

}  // namespace tovrin
