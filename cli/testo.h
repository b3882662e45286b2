#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/crypto/buffer_sicuro.h"

namespace tovrin::cli {

// Text that came from a file, made harmless for a terminal: C0 and C1 control characters,
// DEL and bytes that are not UTF-8 become visible escapes (\x1B, \u009B), so a label holding
// an escape sequence cannot set the clipboard or rewrite the screen. `aCapo` keeps line feeds,
// for the program's own texts of several lines around what came from a file.
std::string senzaControlli(std::string_view testo, bool aCapo = false);

// Standard output for what holds secrets: the text is put together in guarded memory, written
// straight to the descriptor and wiped, never left in a string or a stream's buffer.
class UscitaSicura {
  public:
    UscitaSicura& operator<<(std::string_view testo);  // the program's own text
    UscitaSicura& daFile(std::string_view testo);      // escaped as senzaControlli
    // As nlohmann's dump(2) writes it.
    UscitaSicura& json(const nlohmann::ordered_json& valore);
    // Writes everything to standard output and wipes it.
    void emetti();

    void aggiungi(const char* dati, std::size_t n);

  private:
    BufferSicuro testo_;
    std::size_t usati_ = 0;
};

}  // namespace tovrin::cli
