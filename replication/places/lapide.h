#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "core/crypto/byte.h"

namespace tovrin {

inline constexpr std::string_view kFormatoLapide = "tovrin-lapide/1";

// The tombstone record in the bytes of a lapide.json block, or nothing when they are not one:
// it needs the format and text `bunch`, `prova` and `quando`; the labels become text (empty
// when missing), `testata` stays only as an object, `firma` and `chiaveFirma` only as text.
std::optional<nlohmann::ordered_json> leggiLapide(VistaByte dati);

}  // namespace tovrin
