#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// Normalisation of labels, codes and keywords. The same rules run in the page, so they follow
// its JavaScript behaviour: white space is the \s class (NBSP and U+FEFF included), lower case
// is the locale-independent full mapping.

// NFC, trim, every run of white space becomes one space, lower case.
std::string normalizzaEtichetta(std::string_view testo);
// NFC, trim, lower case, every run of white space becomes "-".
std::string normalizzaCodice(std::string_view testo);
// A lower-case or caseless letter or a digit, then up to 79 of those or of . _ @ + -.
bool codiceValido(std::string_view codice);
// A code for a login of an earlier version, from its description: accents dropped, lower
// case, runs of anything but a-z and 0-9 become "-", at most 60 characters; "login" if empty.
std::string codiceDaTesto(std::string_view testo);
// One more than the largest code made of 1 to 15 decimal digits; "1" when there is none.
std::string prossimoCodice(const std::vector<std::string>& codici);
// Lower case, split at runs of white space, "," or ";", empty and repeated words dropped.
std::vector<std::string> dividiParole(std::string_view testo);
// The words of dividiParole joined by one space: how `paroleChiave` is stored.
std::string paroleUnite(std::string_view testo);

}  // namespace tovrin
