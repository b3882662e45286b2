/*
 * Makes text from files harmless for a terminal and gathers secret output in guarded memory. A
 * shared scanner walks the text one UTF-8 sequence at a time and hands either runs of plain text
 * or ready-made escapes to a writer callback. senzaControlli points that callback at a string, and
 * UscitaSicura::daFile points it at the guarded buffer. UscitaSicura also takes the program's own
 * text and nlohmann JSON through an adapter. Everything is appended to one buffer until emetti
 * writes it to the descriptor and wipes it.
 */
#include "cli/testo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

namespace tovrin::cli {

namespace {

constexpr char kCifre[] = "0123456789ABCDEF";

// The length of the UTF-8 sequence at t[i], 0 when it is not one.
std::size_t sequenza(std::string_view t, std::size_t i) {
    // Reads without a bounds check, so it is only called for offsets already checked, either at i
    // itself or through segue.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
    // Tests the bound before reading, so a sequence cut off at the end of the text gives 0 instead
    // of reading past it.
    const auto segue = [&](std::size_t k) { return i + k < t.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    // Starts at C2 because C0 and C1 could only begin overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) return segue(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!segue(1) || !segue(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!segue(1) || !segue(2) || !segue(3)) return 0;
        // F0 followed by a byte below 0x90 is overlong, and F4 followed by 0x90 or more is above
        // U+10FFFF.
        if (c == 0xF0 && b(1) < 0x90) return 0;
        if (c == 0xF4 && b(1) >= 0x90) return 0;
        return 4;
    }
    // Stray continuation bytes (0x80–0xBF), C0, C1 and F5–FF land here.
    return 0;
}

template <typename Scrivi>
void ripulisci(std::string_view t, bool aCapo, Scrivi&& scrivi) {
    // Holds "\x" followed by two hex digits, and only its first 4 bytes are ever written.
    char fuga[7] = {'\\', 'x', 0, 0, 0, 0, 0};
    std::size_t inizio = 0;  // the run of plain text not written yet
    std::size_t i = 0;
    while (i < t.size()) {
        const std::size_t n = sequenza(t, i);
        const auto c = static_cast<unsigned char>(t[i]);
        // A line feed is kept only with aCapo; "\n" otherwise becomes \x0A.
        const bool c0 = n == 1 && (c < 0x20 || c == 0x7F) && !(aCapo && c == '\n');
        const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(t[i + 1]) < 0xA0;
        // Plain sequences only move i, so a whole run goes out in a single later call.
        if (n != 0 && !c0 && !c1) {
            i += n;
            continue;
        }
        scrivi(t.data() + inizio, i - inizio);
        if (c1) {
            const auto u = static_cast<unsigned char>(t[i + 1]);
            const char u4[6] = {'\\', 'u', '0', '0', kCifre[u >> 4], kCifre[u & 0xF]};
            scrivi(u4, 6);
            i += 2;
        } else {
            fuga[2] = kCifre[c >> 4];
            fuga[3] = kCifre[c & 0xF];
            scrivi(fuga, 4);
            i += 1;
        }
        inizio = i;
    }
    // Writes the tail of plain text, which has length zero when the input was empty or ended in an
    // escape.
    scrivi(t.data() + inizio, t.size() - inizio);
}

// nlohmann's serializer writing into an UscitaSicura.
class VersoUscita : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    explicit VersoUscita(UscitaSicura& uscita) : uscita_(uscita) {}
    void write_character(char c) override { uscita_.aggiungi(&c, 1); }
    void write_characters(const char* s, std::size_t n) override { uscita_.aggiungi(s, n); }

  private:
    UscitaSicura& uscita_;
};

}  // namespace

std::string senzaControlli(std::string_view testo, bool aCapo) {
    std::string r;
    r.reserve(testo.size());
    ripulisci(testo, aCapo, [&](const char* s, std::size_t n) { r.append(s, n); });
    return r;
}

// Grows to the larger of double the old size or the needed size plus 4096; from empty, 10 bytes
// give 4106.
void UscitaSicura::aggiungi(const char* dati, std::size_t n) {
    if (n == 0) return;
    if (usati_ + n > testo_.size()) {
        // The old buffer is wiped as it goes: no copy of the text is left behind.
        BufferSicuro piu(std::max(testo_.size() * 2, usati_ + n + 4096));
        if (usati_ > 0) std::memcpy(piu.data(), testo_.data(), usati_);
        testo_ = std::move(piu);
    }
    std::memcpy(testo_.data() + usati_, dati, n);
    usati_ += n;
}

UscitaSicura& UscitaSicura::operator<<(std::string_view testo) {
    aggiungi(testo.data(), testo.size());
    return *this;
}

UscitaSicura& UscitaSicura::daFile(std::string_view testo) {
    ripulisci(testo, false, [this](const char* s, std::size_t n) { aggiungi(s, n); });
    return *this;
}

UscitaSicura& UscitaSicura::json(const nlohmann::ordered_json& valore) {
    // Passes ' ' as the indent character and dump's flags as pretty printing, no ASCII escaping
    // and a step of 2.
    nlohmann::detail::serializer<nlohmann::ordered_json> s(std::make_shared<VersoUscita>(*this),
                                                           ' ');
    s.dump(valore, true, false, 2);
    return *this;
}

void UscitaSicura::emetti() {
    // Flushes what the stream and stdio already hold first, so the earlier text comes out before
    // this text.
    std::cout.flush();
    std::fflush(stdout);
    std::size_t scritti = 0;
    while (scritti < usati_) {
        // Keeps writing after partial writes and retries on EINTR; any other error or a
        // zero-length write ends the loop.
        const ssize_t n = ::write(STDOUT_FILENO, testo_.data() + scritti, usati_ - scritti);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        scritti += static_cast<std::size_t>(n);
    }
    // The buffer is wiped and usati_ is reset even when not everything was written, so the object
    // can be filled again.
    testo_.azzera();
    usati_ = 0;
}

}  // namespace tovrin::cli
