#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/logins/login.h"

namespace tovrin {

// The decrypted header of a login version in the plain shape this program writes ("v": 2,
// texts where texts are due, no fields of later versions), normalised straight from its text:
// the same header normalizzaTestata gives from the parsed value, without building that value,
// which is most of the cost of the first list. Nothing for any other shape (earlier versions,
// obsolete logins, extra fields): those take the general way. Raises an Errore for text that
// is not JSON. `capacita`: the bytes readable from testo.data(); a text followed by
// kMargineJson zeros there (lettura_json.h) is read where it is.
std::optional<Testata> testataSemplice(std::string_view testo, std::size_t capacita = 0);

}  // namespace tovrin
