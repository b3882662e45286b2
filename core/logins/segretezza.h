#pragma once

#include <string_view>

namespace tovrin {

// Whether an item's label looks like a secret's (password, PIN, code, answer, seed, key…),
// as the editor decides when a label is committed. Labels of identities (user, email, IBAN,
// host…) do not, unless they also name a password, PIN, PUK or CVV.
bool sembraSegreto(std::string_view etichetta);

// The secret flag an item gets from its label alone, where nobody said which it is (an
// imported sheet, the command line): secret unless the label is exactly one of the usual
// clear ones (user, email, url, IBAN, expiry…) and does not look secret. A value hidden by
// mistake costs a click; one saved in the clear stays readable in every earlier version.
bool segretoSenzaIndicazione(std::string_view etichetta);

}  // namespace tovrin
