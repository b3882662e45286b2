#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bunch/segmenti.h"
#include "core/logins/login.h"

namespace tovrin::cli {

// The text of `elenca --json`, written straight from the rows. Building the same list as
// nlohmann values and dumping it took longer than opening the Bunch; the bytes are the ones
// dump() gives (compact, UTF-8 unescaped); invalid UTF-8 is refused with an Errore.
// Pieces of rows are written on the threads lent, then handed to `scrivi` in order.
void scriviElencoJson(const std::vector<VoceElenco>& righe, const InParallelo& parallelo,
                      const std::function<void(std::string_view)>& scrivi);

// testataInJson(t).dump(), without building the value.
void scriviTestata(std::string& out, const Testata& t);
// A JSON string as dump() writes it; an Errore for text that is not UTF-8.
void scriviStringa(std::string& out, std::string_view s);

}  // namespace tovrin::cli
