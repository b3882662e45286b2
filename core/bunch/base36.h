#pragma once

#include <cstdint>
#include <string>

namespace tovrin {

// Lower-case base 36, left-padded with "0" to at least `larghezza` characters: the form of
// clock values and deposit names, which sort as text in time order.
std::string inBase36(std::uint64_t n, std::size_t larghezza);

}  // namespace tovrin
