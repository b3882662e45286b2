/*
 * Each key sits at index i in page i/512, at byte offset (i%512)*32; prossimo() exposes the slot
 * at the used count and tieni() commits it.
 */
#include "core/bunch/cassetta_chiavi.h"

namespace tovrin {

std::span<std::uint8_t> CassettaChiavi::prossimo() {
    const std::size_t pagina = usati_ / kPerPagina;
    // A page is added only when the used count reaches a page not yet allocated: usati_ 512 with
    // one page gives pagina 1.
    if (pagina == pagine_.size()) pagine_.emplace_back(kPerPagina * kLunghezza);
    return {pagine_[pagina].data() + (usati_ % kPerPagina) * kLunghezza, kLunghezza};
}

std::size_t CassettaChiavi::tieni() {
    return usati_++;
}

VistaByte CassettaChiavi::chiave(std::size_t i) const {
    return {pagine_[i / kPerPagina].data() + (i % kPerPagina) * kLunghezza, kLunghezza};
}

void CassettaChiavi::azzera() noexcept {
    pagine_.clear();
    usati_ = 0;
}

}  // namespace tovrin
