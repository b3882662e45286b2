#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// Milliseconds since the epoch as ISO 8601 in UTC with milliseconds (2026-11-29T10:15:30.123Z),
// the form of every time the registry and the Bunch's maps keep, so they compare as text.
std::string isoDaMs(std::int64_t millisecondi);
// The milliseconds of an ISO 8601 time; nothing when the text cannot be read as one.
std::optional<std::int64_t> msDaIso(std::string_view testo);

}  // namespace tovrin
