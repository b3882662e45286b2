#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/crypto/byte.h"

namespace tovrin {

// The one JSON writer for bytes that are signed or fingerprinted, so the verifier rebuilding
// a value gets the same bytes: strings escape only the quote, the backslash and controls
// below U+0020 (\b \f \n \r \t, else \u00xx in lower case), every other character is written
// as itself in UTF-8; integers in plain decimal, other numbers as the page's scripts write them
// (shortest form: 0.5, 1e+21); object fields in their stored order. Strings that are not valid
// UTF-8 raise an Errore.

// A string as this writer writes it, quotes included. The text must be valid UTF-8: callers
// check it (utf8Valido) and say in their own words what was wrong.
void scriviStringaJson(std::string& out, std::string_view testo);
// The same for any text: false, with nothing written, when it is not valid UTF-8. Printable
// ASCII, most of what is written, is checked eight bytes at a time and copied whole.
bool scriviTestoJson(std::string& out, std::string_view testo);

// The compact text of a signed tuple: ["tovrin-utente/2","…",3,null,["a","b"]].
std::string testoTupla(const nlohmann::ordered_json& tupla);

// A JSON file named after its own fingerprint: two-space indentation and a final line feed.
Byte fileCanonico(const nlohmann::ordered_json& valore);
std::string testoIndentato(const nlohmann::ordered_json& valore);

}  // namespace tovrin
