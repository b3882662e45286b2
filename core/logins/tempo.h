#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// Times of the vault: ISO 8601 UTC texts with milliseconds ("2024-03-01T09:30:00.000Z"),
// compared as text.

std::string isoDaMs(std::int64_t ms);
// Milliseconds since 1970 of an ISO 8601 date ("2024-03-01") or date and time
// ("2024-03-01T09:30", with optional seconds, fraction and "Z" or ±hh:mm offset; no offset
// means UTC). Anything else, or an impossible date, gives nothing.
std::optional<std::int64_t> msDaIso(std::string_view testo);
// The current time; the model's functions take it as a parameter instead of reading a clock.
std::string adessoIso();

}  // namespace tovrin
