#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// Text operations as the page's scripts perform them, for texts that are not secret (labels,
// codes, attributes). Input is UTF-8; malformed bytes read as U+FFFD.

// String.prototype.normalize("NFC") and ("NFD").
std::string nfc(std::string_view testo);
std::string nfd(std::string_view testo);
// String.prototype.toLowerCase(): full case mapping of the root locale (final sigma included).
std::string minuscoloJs(std::string_view testo);
// Every run of white space (the \s class) becomes `sostituto`.
std::string compattaSpazi(std::string_view testo, std::string_view sostituto);
// NFD, without the combining marks U+0300..U+036F, lower case: how completions compare texts.
std::string piega(std::string_view testo);
// Number of code points.
std::size_t puntiCodice(std::string_view testo);
// Italian collation at the default (tertiary) strength, as localeCompare(b, "it") orders.
int confrontaItaliano(std::string_view a, std::string_view b);

}  // namespace tovrin
