/*
 * Implements allocation, filling and release for BufferSicuro. Sizes up to vasca::kMassimo come
 * from vasca::prendi and go back through vasca::rendi; larger sizes use sodium_malloc and
 * sodium_free. The release path is chosen again from dimensione_, so the pointer and the size must
 * always change together, as they do in the moves and in azzera. Every factory builds through the
 * size constructor, which zeroes the bytes before da or casuale overwrites them.
 */
#include "core/crypto/buffer_sicuro.h"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

#include "core/crypto/sodio.h"
#include "core/crypto/vasca_sicura.h"

namespace tovrin {

BufferSicuro::BufferSicuro(std::size_t n) {
    // A zero size allocates nothing and leaves the null, empty state that azzera and the moves
    // also produce.
    if (n == 0) return;
    assicuraSodio();
    void* p = n <= vasca::kMassimo ? vasca::prendi(n) : sodium_malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    dati_ = static_cast<std::uint8_t*>(p);
    dimensione_ = n;
    sodium_memzero(dati_, n);
}

BufferSicuro BufferSicuro::da(VistaByte byte) {
    BufferSicuro b(byte.size());
    if (!byte.empty()) std::memcpy(b.dati_, byte.data(), byte.size());
    return b;
}

BufferSicuro BufferSicuro::daTesto(std::string_view testo) {
    return da({reinterpret_cast<const std::uint8_t*>(testo.data()), testo.size()});
}

BufferSicuro BufferSicuro::casuale(std::size_t n) {
    BufferSicuro b(n);
    if (n > 0) randombytes_buf(b.dati_, n);
    return b;
}

BufferSicuro::BufferSicuro(BufferSicuro&& altro) noexcept
    : dati_(std::exchange(altro.dati_, nullptr)),
      dimensione_(std::exchange(altro.dimensione_, 0)) {}

BufferSicuro& BufferSicuro::operator=(BufferSicuro&& altro) noexcept {
    if (this != &altro) {
        // The bytes already held are released before the other buffer's pointer is taken, so
        // nothing leaks.
        azzera();
        dati_ = std::exchange(altro.dati_, nullptr);
        dimensione_ = std::exchange(altro.dimensione_, 0);
    }
    return *this;
}

void BufferSicuro::azzera() noexcept {
    if (dati_ == nullptr) return;
    if (dimensione_ <= vasca::kMassimo) {
        vasca::rendi(dati_, dimensione_);
    } else {
        // sodium_free wipes before it unlocks and unmaps.
        sodium_free(dati_);
    }
    dati_ = nullptr;
    dimensione_ = 0;
}

}  // namespace tovrin
