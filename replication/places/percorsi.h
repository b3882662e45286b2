#pragma once

#include <string_view>

namespace tovrin {

// A block path: at most one folder level, each part made of [A-Za-z0-9._-], no part "." or "..".
bool percorsoValido(std::string_view percorso) noexcept;
// Refuses an invalid path with ErroreLuogo "Percorso non valido: {path}".
void controllaPercorso(std::string_view percorso);

}  // namespace tovrin
