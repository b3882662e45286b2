#pragma once

#include <cstdint>
#include <string>

namespace tovrin {

// Milliseconds since the epoch as ISO 8601 in UTC with milliseconds (2026-11-29T10:15:30.123Z).
// Every timestamp of the vault has this form, so timestamps compare as plain text.
std::string istanteIso(std::int64_t millisecondi);

}  // namespace tovrin
