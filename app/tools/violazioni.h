#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

// The breach check's pure parts: what of a password may leave the device, and the reading of
// the range service's answer.

// A password's SHA-1 as 40 upper-case hex digits. The whole digest identifies the password,
// so it lives in guarded memory and is never logged; only its first five digits are sent.
class ImprontaViolazioni {
  public:
    static constexpr std::size_t kPrefisso = 5;
    static constexpr std::size_t kCifre = 40;

    explicit ImprontaViolazioni(VistaByte password);

    // What goes out: the first five digits.
    std::string prefisso() const;
    // The 35 digits that never leave, a view of the guarded memory.
    std::string_view suffisso() const noexcept;

  private:
    BufferSicuro esadecimale_;
};

// One password to check, under a key of the caller's.
struct VoceViolazioni {
    std::string chiave;
    ImprontaViolazioni impronta;
};

// One line of a range answer.
struct RigaIntervallo {
    std::string suffisso;  // 35 upper-case hex digits
    std::uint64_t volte = 0;
};

// The lines "SUFFIX:COUNT" of an answer (CR LF or LF, blanks around the parts ignored, the
// suffix in any case). A line of any other form is skipped; a count too large for 64 bits
// reads as the largest.
std::vector<RigaIntervallo> leggiIntervallo(std::string_view risposta);

// Times a suffix was seen: the largest count among its lines, 0 without any. Padding lines
// carry 0, so a padding line with the same suffix changes nothing.
std::uint64_t volteDi(const std::vector<RigaIntervallo>& righe, std::string_view suffisso);

}  // namespace tovrin
