#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

inline constexpr std::size_t kLunghezzaNonce = 24;
inline constexpr std::size_t kLunghezzaTag = 16;
// Nonce and tag around an empty plaintext.
inline constexpr std::size_t kBloccoMinimo = kLunghezzaNonce + kLunghezzaTag;

// XChaCha20-Poly1305 with a fresh random nonce; the result is nonce || ciphertext || tag.
// legame (its UTF-8 bytes) is the associated data that ties the block to its place.
Byte cifra(VistaByte chiave, VistaByte dati, std::string_view legame);

// Opens a block made by cifra. Every failure, a wrong-length key included, raises
// ErroreCifratura, so callers trying several keys move on to the next one.
BufferSicuro decifra(VistaByte chiave, VistaByte blocco, std::string_view legame);

// The length of what a block opens to; ErroreCifratura when it is too short to be one.
std::size_t lunghezzaInChiaro(VistaByte blocco);

// Opens a block into memory the caller owns and wipes: exactly lunghezzaInChiaro(blocco)
// bytes. For many small secrets (login keys) kept side by side in one BufferSicuro, where a
// guarded mapping each would cost more than the decryption itself.
void decifraIn(VistaByte chiave, VistaByte blocco, std::string_view legame,
               std::span<std::uint8_t> destinazione);

// Decrypted bytes in ordinary memory, wiped when freed. Only for texts that are no secret
// beyond the encrypted pieces they carry (segments, and login headers, which the model keeps
// as plain text anyway): a Bunch opens thousands of them, and a guarded mapping costs about
// ten times the decryption of a 1 KiB block.
class ChiaroAzzerato {
  public:
    ChiaroAzzerato() = default;
    explicit ChiaroAzzerato(std::size_t n) : byte_(n) {}
    ChiaroAzzerato(ChiaroAzzerato&& altro) noexcept : byte_(std::exchange(altro.byte_, {})) {}
    ChiaroAzzerato& operator=(ChiaroAzzerato&& altro) noexcept;
    ChiaroAzzerato(const ChiaroAzzerato&) = delete;
    ChiaroAzzerato& operator=(const ChiaroAzzerato&) = delete;
    ~ChiaroAzzerato();

    std::uint8_t* data() noexcept { return byte_.data(); }
    std::size_t size() const noexcept { return byte_.size(); }
    VistaByte vista() const noexcept { return byte_; }
    std::string_view testo() const noexcept {
        return {reinterpret_cast<const char*>(byte_.data()), byte_.size()};
    }

  private:
    Byte byte_;
};

ChiaroAzzerato decifraInChiaro(VistaByte chiave, VistaByte blocco, std::string_view legame);

}  // namespace tovrin
