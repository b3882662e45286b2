#pragma once

#include <string>
#include <string_view>

#include "core/crypto/byte.h"

namespace tovrin {

// Same length and same bytes. Not constant-time: never used on secrets an attacker can time.
bool stessiByte(VistaByte a, VistaByte b) noexcept;

// A fingerprint as typed by a person, ready to compare: upper case, no white space or "-",
// O read as 0 and I or L as 1.
std::string normalizzaImpronta(std::string_view testo);

}  // namespace tovrin
