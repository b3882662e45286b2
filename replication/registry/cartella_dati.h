#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tovrin {

// The device's data folder, which holds the registry database: TOVRIN_DATI when set;
// otherwise ~/Library/Application Support/app.tovrin.desktop on macOS and
// $XDG_DATA_HOME/app.tovrin.desktop elsewhere (~/.local/share when that is unset or relative).
std::string cartellaDati();

// The same rule over any environment, for tests.
using Ambiente = std::function<std::optional<std::string>(const char* nome)>;
std::string cartellaDatiDa(const Ambiente& ambiente, bool macos);

// Creates the folder and its missing parents, the new ones readable by the user only.
void creaCartella(const std::string& cartella);

}  // namespace tovrin
