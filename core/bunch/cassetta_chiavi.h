#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

// Login keys kept side by side in guarded pages. A Bunch holds one key per login, and one
// guarded mapping per key would cost more than decrypting it.
class CassettaChiavi {
  public:
    static constexpr std::size_t kLunghezza = 32;

    // The slot the next key goes into; it counts as taken only after tieni().
    std::span<std::uint8_t> prossimo();
    // Keeps what was written into prossimo() and gives its index.
    std::size_t tieni();
    VistaByte chiave(std::size_t indice) const;
    // Wipes and frees every key.
    void azzera() noexcept;

  private:
    static constexpr std::size_t kPerPagina = 512;
    std::vector<BufferSicuro> pagine_;
    std::size_t usati_ = 0;
};

}  // namespace tovrin
