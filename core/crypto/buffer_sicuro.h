#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/crypto/byte.h"

namespace tovrin {

// Owner of secret bytes (keys, passwords, decrypted values): guarded, locked memory from
// libsodium, wiped when freed. It moves but never copies by accident: copia() is explicit.
class BufferSicuro {
  public:
    BufferSicuro() = default;
    // n zero bytes.
    explicit BufferSicuro(std::size_t n);
    static BufferSicuro da(VistaByte byte);
    static BufferSicuro daTesto(std::string_view testo);
    // n bytes from the system's secure random source.
    static BufferSicuro casuale(std::size_t n);

    BufferSicuro(BufferSicuro&& altro) noexcept;
    BufferSicuro& operator=(BufferSicuro&& altro) noexcept;
    BufferSicuro(const BufferSicuro&) = delete;
    BufferSicuro& operator=(const BufferSicuro&) = delete;
    ~BufferSicuro() { azzera(); }

    BufferSicuro copia() const { return da(vista()); }

    std::uint8_t* data() noexcept { return dati_; }
    const std::uint8_t* data() const noexcept { return dati_; }
    std::size_t size() const noexcept { return dimensione_; }
    bool empty() const noexcept { return dimensione_ == 0; }

    VistaByte vista() const noexcept { return {dati_, dimensione_}; }
    operator VistaByte() const noexcept { return vista(); }
    // The bytes read as UTF-8 text (a password), without leaving the guarded memory.
    std::string_view testo() const noexcept {
        return {reinterpret_cast<const char*>(dati_), dimensione_};
    }

    // Wipes and frees the bytes now; the buffer is then empty.
    void azzera() noexcept;

  private:
    std::uint8_t* dati_ = nullptr;
    std::size_t dimensione_ = 0;
};

}  // namespace tovrin
