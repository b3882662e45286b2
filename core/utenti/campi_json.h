#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tovrin::campi {

// Reading the fields of values that came from outside (a request code, an entry of the users
// register) with the types the page's scripts would see, never raising on a wrong type.

using Json = nlohmann::ordered_json;

// The field, or nothing when the value is not an object or has no such field.
const Json* campo(const Json& oggetto, const char* nome);
// A text field, or nothing.
const std::string* testo(const Json& oggetto, const char* nome);
// A boolean field, or nothing.
std::optional<bool> booleano(const Json& oggetto, const char* nome);
// A number that is an integer (3, or 3.0 and 3e0, which the scripts read as the same number)
// and fits in 64 bits, or nothing.
std::optional<std::int64_t> intero(const Json& valore);
std::optional<std::int64_t> intero(const Json& oggetto, const char* nome);
using Insieme = std::set<std::string, std::less<>>;
// A list of texts as a set; nothing when the field is not an array of texts.
std::optional<Insieme> testi(const Json& oggetto, const char* nome);
// A list of segment names, each as the segment store keys it (senzaCartella).
std::optional<Insieme> segmenti(const Json& oggetto, const char* nome);

// A segment's file name without the folder, as the segment store keys it.
std::string_view senzaCartella(std::string_view nomeSegmento) noexcept;

// Length as the page's scripts count it: UTF-16 code units of valid UTF-8.
std::size_t lunghezzaUtf16(std::string_view testo) noexcept;

}  // namespace tovrin::campi
