#include "core/crypto/vasca_sicura.h"

#include <sodium.h>

#include <array>
#include <mutex>
#include <vector>

namespace tovrin::vasca {

namespace {

constexpr std::array<std::size_t, 4> kClassi = {32, 64, 128, kMassimo};
constexpr std::size_t kPezzo = 64 * 1024;

std::size_t classeDi(std::size_t n) noexcept {
    std::size_t c = 0;
    while (kClassi[c] < n)
        ++c;
    return c;
}

struct Vasca {
    std::mutex guardia;
    std::array<std::vector<std::uint8_t*>, kClassi.size()> liberi;
    std::array<std::size_t, kClassi.size()> tagliati{};  // slots cut so far, per class
};

// Never destroyed: buffers of other threads and of static objects are given back until the
// very end of the process.
Vasca& vascaComune() {
    static Vasca* v = new Vasca;
    return *v;
}

}  // namespace

std::uint8_t* prendi(std::size_t n) noexcept {
    const std::size_t c = classeDi(n);
    Vasca& v = vascaComune();
    const std::lock_guard blocco(v.guardia);
    auto& liberi = v.liberi[c];
    if (liberi.empty()) {
        auto* pezzo = static_cast<std::uint8_t*>(sodium_malloc(kPezzo));
        if (pezzo == nullptr) return nullptr;
        sodium_memzero(pezzo, kPezzo);
        // Room for every slot ever cut, so that giving one back never allocates.
        try {
            liberi.reserve(v.tagliati[c] + kPezzo / kClassi[c]);
        } catch (...) {
            sodium_free(pezzo);
            return nullptr;
        }
        v.tagliati[c] += kPezzo / kClassi[c];
        for (std::size_t i = kPezzo / kClassi[c]; i > 0; --i)
            liberi.push_back(pezzo + (i - 1) * kClassi[c]);
    }
    std::uint8_t* p = liberi.back();
    liberi.pop_back();
    return p;
}

void rendi(std::uint8_t* p, std::size_t n) noexcept {
    const std::size_t c = classeDi(n);
    sodium_memzero(p, kClassi[c]);
    Vasca& v = vascaComune();
    const std::lock_guard blocco(v.guardia);
    v.liberi[c].push_back(p);
}

}  // namespace tovrin::vasca
