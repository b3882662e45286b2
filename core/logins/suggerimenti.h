#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/logins/login.h"

namespace tovrin {

// Helpers for the editor's completions. Ties are broken in Italian collation order.

// Every keyword of the given logins, most frequent first.
std::vector<std::string> paroleFrequenti(const std::vector<const Testata*>& testate);
// The distinct trimmed one-line values of an attribute, most frequent first.
std::vector<std::string> valoriFrequenti(const std::vector<const Testata*>& testate,
                                         std::string_view attributo);
// The same over any texts (the labels of a Bunch's items, say).
std::vector<std::string> valoriFrequenti(std::vector<std::string> valori);
// Completions of `digitato` among `elenco`, compared without accents or case: entries that
// start with it, then those with a word that starts with it, then those containing it.
std::vector<std::string> suggerimenti(const std::vector<std::string>& elenco,
                                      std::string_view digitato, std::size_t n = 8);
// The completion to pre-select: `indice` when it is within the list, else the first entry
// that starts, or has a word that starts, with `digitato`; -1 when none.
long primoSuggerimento(const std::vector<std::string>& elenco, std::string_view digitato,
                       long indice = -1);
// The favourite labels from the entries of the `preferenze` map, in Italian order.
std::vector<std::string> etichettePreferite(const nlohmann::ordered_json& voci);

}  // namespace tovrin
