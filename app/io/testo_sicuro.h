#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/crypto/buffer_sicuro.h"

namespace tovrin {

// Texts read from an import file hold passwords: the readers decode them into one guarded
// block sized by the input (a decoded text is never longer than its source) and hand out
// views of it, instead of scattering them over the heap.
class Arena {
  public:
    explicit Arena(std::size_t capacita) : dati_(capacita) {}

    // Appends to the text being built; views of earlier texts stay valid.
    void aggiungi(std::string_view pezzo);
    void aggiungi(char c) { aggiungi(std::string_view(&c, 1)); }
    // The text built since the last chiudi(), and a fresh start.
    std::string_view chiudi();
    // A whole text at once.
    std::string_view copia(std::string_view testo) {
        aggiungi(testo);
        return chiudi();
    }
    std::size_t libero() const { return dati_.size() - usato_; }

  private:
    BufferSicuro dati_;
    std::size_t inizio_ = 0;
    std::size_t usato_ = 0;
};

// A growing text in guarded memory, for files that hold passwords in clear.
class ScrittoreSicuro {
  public:
    ScrittoreSicuro& operator<<(std::string_view testo);
    ScrittoreSicuro& operator<<(char c) { return *this << std::string_view(&c, 1); }
    std::size_t size() const { return usato_; }
    std::string_view vista() const { return {reinterpret_cast<const char*>(dati_.data()), usato_}; }
    // Wipes what was written and starts again, keeping the room.
    void svuota();
    // The text written, in a buffer of its exact size; the writer is empty afterwards.
    BufferSicuro prendi();

  private:
    BufferSicuro dati_;
    std::size_t usato_ = 0;
};

// Appends the UTF-8 of a code point to the text being built.
void aggiungiUtf8(Arena& a, char32_t c);

// The value of the four hexadecimal digits at s[i], as in \uXXXX and _xXXXX_ escapes.
std::optional<unsigned> esadecimale4(std::string_view s, std::size_t i);

// Whether a file name ends with `fine` (given in lower case), whatever the case of its letters.
bool finisceConMinuscole(std::string_view nome, std::string_view fine);

}  // namespace tovrin
