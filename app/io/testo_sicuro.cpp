/*
 * Guarded-memory text helpers for the import readers. Arena copies decoded pieces into one fixed
 * block and cuts it into views at each chiudi. ScrittoreSicuro grows a block for output and hands
 * it out at its exact size. The free functions read hex escapes, append UTF-8 and match file-name
 * endings.
 */
#include "app/io/testo_sicuro.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tovrin {

void Arena::aggiungi(std::string_view pezzo) {
    if (pezzo.empty()) return;
    // A reader that appends more than its input holds has a fault: stop before writing past.
    if (pezzo.size() > libero()) throw std::length_error("Arena piena");
    // usato_ only grows, so bytes before inizio_ are never rewritten and earlier views keep their
    // content.
    std::memcpy(dati_.data() + usato_, pezzo.data(), pezzo.size());
    usato_ += pezzo.size();
}

std::string_view Arena::chiudi() {
    const std::string_view fatto(reinterpret_cast<const char*>(dati_.data()) + inizio_,
                                 usato_ - inizio_);
    // The next text starts where this one ended; an empty text comes back as a default view, not
    // as one into the block.
    inizio_ = usato_;
    return fatto.empty() ? std::string_view() : fatto;
}

ScrittoreSicuro& ScrittoreSicuro::operator<<(std::string_view testo) {
    if (testo.empty()) return *this;
    if (usato_ + testo.size() > dati_.size()) {
        // Growth example: a 4096-byte block with 4000 used and a 200-byte write becomes max(4096,
        // 8192, 4200) = 8192 bytes; the first write always gets at least 4096.
        BufferSicuro nuovo(std::max<std::size_t>({4096, dati_.size() * 2, usato_ + testo.size()}));
        if (usato_ > 0) std::memcpy(nuovo.data(), dati_.data(), usato_);
        dati_ = std::move(nuovo);
    }
    std::memcpy(dati_.data() + usato_, testo.data(), testo.size());
    usato_ += testo.size();
    return *this;
}

void ScrittoreSicuro::svuota() {
    // Only the written prefix is zeroed; the block itself is kept for reuse.
    if (usato_ > 0) std::memset(dati_.data(), 0, usato_);
    usato_ = 0;
}

BufferSicuro ScrittoreSicuro::prendi() {
    BufferSicuro esatto = BufferSicuro::da(dati_.vista().first(usato_));
    dati_.azzera();
    usato_ = 0;
    return esatto;
}

void aggiungiUtf8(Arena& a, char32_t c) {
    char b[U8_MAX_LENGTH];
    std::size_t n = 0;
    // The unchecked append writes one to four bytes with no validity test, so the code point must
    // already be encodable.
    U8_APPEND_UNSAFE(b, n, static_cast<UChar32>(c));
    a.aggiungi({b, n});
}

std::optional<unsigned> esadecimale4(std::string_view s, std::size_t i) {
    // Example: "00e9" gives 0, 0, 14, then 14·16 + 9 = 233; a non-hex character, or fewer than
    // four characters left, gives nothing.
    if (i + 4 > s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        const char c = s[k];
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return v;
}

bool finisceConMinuscole(std::string_view nome, std::string_view fine) {
    if (nome.size() < fine.size()) return false;
    for (std::size_t i = 0; i < fine.size(); ++i) {
        char c = nome[nome.size() - fine.size() + i];
        // Only ASCII letters are folded, so `fine` must be ASCII lower case to match; "Export.XML"
        // ends with ".xml".
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != fine[i]) return false;
    }
    return true;
}

}  // namespace tovrin
