#include "app/io/testo_sicuro.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tovrin {

void Arena::aggiungi(std::string_view pezzo) {
    if (pezzo.empty()) return;
    // A reader that appends more than its input holds has a fault: stop before writing past.
    if (pezzo.size() > libero()) throw std::length_error("Arena piena");
    std::memcpy(dati_.data() + usato_, pezzo.data(), pezzo.size());
    usato_ += pezzo.size();
}

std::string_view Arena::chiudi() {
    const std::string_view fatto(reinterpret_cast<const char*>(dati_.data()) + inizio_,
                                 usato_ - inizio_);
    inizio_ = usato_;
    return fatto.empty() ? std::string_view() : fatto;
}

ScrittoreSicuro& ScrittoreSicuro::operator<<(std::string_view testo) {
    if (testo.empty()) return *this;
    if (usato_ + testo.size() > dati_.size()) {
        BufferSicuro nuovo(std::max<std::size_t>({4096, dati_.size() * 2, usato_ + testo.size()}));
        if (usato_ > 0) std::memcpy(nuovo.data(), dati_.data(), usato_);
        dati_ = std::move(nuovo);
    }
    std::memcpy(dati_.data() + usato_, testo.data(), testo.size());
    usato_ += testo.size();
    return *this;
}

void ScrittoreSicuro::svuota() {
    if (usato_ > 0) std::memset(dati_.data(), 0, usato_);
    usato_ = 0;
}

BufferSicuro ScrittoreSicuro::prendi() {
    BufferSicuro esatto = BufferSicuro::da(dati_.vista().first(usato_));
    dati_.azzera();
    usato_ = 0;
    return esatto;
}

}  // namespace tovrin
