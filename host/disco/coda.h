#pragma once

#include <cstddef>
#include <optional>

#include "core/crypto/byte.h"

namespace tovrin {

// Where, in the bytes after the point an append would cut at, the first complete block of a
// Bunch file starts whose header reads and whose data matches its fingerprint. Every offset
// is tried, since a damaged length field is exactly what hides such a block from a reader.
// Lengths are checked against the bytes present before anything is read.
std::optional<std::size_t> bloccoIntegroIn(VistaByte coda);

}  // namespace tovrin
