#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrin {

// Small secrets (an item's value, a login key) share guarded, locked chunks instead of taking
// a guarded mapping each: the kernel allows about 65,000 mappings per process, and an import
// of a large sheet holds tens of thousands of values at once. A chunk has guard pages at its
// ends and is locked in memory like any guarded buffer; a slot is wiped when given back.
namespace vasca {

// The largest size served from the shared chunks.
inline constexpr std::size_t kMassimo = 256;

// A slot of at least n bytes (1 ≤ n ≤ kMassimo), zeroed; nullptr when memory is exhausted.
std::uint8_t* prendi(std::size_t n) noexcept;
// Wipes the slot taken for n bytes and makes it free again.
void rendi(std::uint8_t* p, std::size_t n) noexcept;

}  // namespace vasca
}  // namespace tovrin
