#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// Dates of export files are local times of the process's time zone, as people read them.

// "2024-03-01 10:30:00" for a vault time (ISO 8601 UTC); nothing when it is not a date.
std::optional<std::string> dataOraLocale(std::string_view iso);
std::string dataOraLocaleMs(std::int64_t ms);

// A date of an export or an old archive as a vault time: year-month-day, optionally with a
// space or "T" and hours:minutes[:seconds], read as local time; or an ISO timestamp with "T"
// (a zone or "Z" honoured). Anything else is no date.
std::optional<std::string> isoDaDataFile(std::string_view testo);

}  // namespace tovrin
