#include "host/avvio.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdlib>
#include <sstream>

namespace tovrin {

void disattivaCoreDump() {
    const rlimit zero{0, 0};
    setrlimit(RLIMIT_CORE, &zero);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

std::optional<int> portaDevTools(const char* valore) {
    if (valore == nullptr) return std::nullopt;
    const std::string_view testo(valore);
    if (testo.empty() || testo.size() > 5 ||
        testo.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int porta = 0;
    std::from_chars(testo.data(), testo.data() + testo.size(), porta);
    if (porta < 1 || porta > 65535) return std::nullopt;
    return porta;
}

std::string senzaDebugRemoto(std::string_view flag) {
    std::istringstream parole{std::string(flag)};
    std::string risultato;
    for (std::string parola; parole >> parola;) {
        if (parola.starts_with("--remote-debugging")) continue;
        if (!risultato.empty()) risultato += ' ';
        risultato += parola;
    }
    return risultato;
}

void preparaDevTools() {
    if (const char* flag = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", senzaDebugRemoto(flag).c_str(), 1);
    if (const auto porta = portaDevTools(std::getenv("TOVRIN_TEST_DEVTOOLS")))
        setenv("QTWEBENGINE_REMOTE_DEBUGGING", ("127.0.0.1:" + std::to_string(*porta)).c_str(), 1);
    else
        unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
}

}  // namespace tovrin
