#include "replication/places/percorsi.h"

#include <string>

#include "replication/places/errori_luogo.h"

namespace tovrin {

namespace {

// "." and ".." are refused as whole parts, but names made only of dots, such as "...", are
// allowed.
bool parteValida(std::string_view parte) {
    if (parte.empty() || parte == "." || parte == "..") return false;
    for (char c : parte) {
        const bool ammesso = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ammesso) return false;
    }
    return true;
}

}  // namespace

// Splits at the first '/'. Because '/' is not an allowed character, a second slash fails the
// second part, which keeps paths to at most one level. "seg/" and "/x" fail on their empty part.
bool percorsoValido(std::string_view percorso) noexcept {
    const auto barra = percorso.find('/');
    if (barra == std::string_view::npos) return parteValida(percorso);
    return parteValida(percorso.substr(0, barra)) && parteValida(percorso.substr(barra + 1));
}

void controllaPercorso(std::string_view percorso) {
    if (!percorsoValido(percorso)) {
        throw ErroreLuogo("Percorso non valido: " + std::string(percorso));
    }
}

}  // namespace tovrin
