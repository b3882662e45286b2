#pragma once

// JSON texts read with simdjson (Debian's libsimdjson-dev): its On Demand parser for texts of
// a known shape read field by field (segments, login headers), and whole values built as
// nlohmann's parser builds them. A text nlohmann refuses is refused here too, with an Errore.
#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/crypto/byte.h"

namespace tovrin {

// The bytes simdjson reads past the end of a text: it loads whole blocks, and at the end of a
// truncated text it looks at the byte after it. Buffers that texts are decrypted into leave
// this many zeros after the text, so the text is read where it is.
inline constexpr std::size_t kMargineJson = simdjson::SIMDJSON_PADDING;

// The deepest nesting read: deeper texts are refused (this program writes five levels at most;
// nlohmann has no limit, so this is the one place where a text it takes is refused).
inline constexpr std::size_t kProfonditaJson = 512;

// Raises the Errore of a text that is not JSON.
[[noreturn]] void jsonNonValido();

// One JSON text being read with On Demand: forward only, each value read once and in order.
// simdjson checks the encoding and the placing of strings over the whole text at once, but a
// value is checked only when it is read: a reading reads every value, with the functions
// below where it has no use for one, and ends with fine(). Those functions and the document
// raise simdjson::simdjson_error (conErroreJson turns it into an Errore).
class LetturaJson {
  public:
    // `capacita`: the bytes readable from testo.data(). Unless kMargineJson zeros follow the
    // text there, the text is first copied into memory that is wiped afterwards. A byte order
    // mark is dropped, as text decoding does before parsing, and the text ends at its first
    // NUL byte, as nlohmann's parser ends it.
    explicit LetturaJson(std::string_view testo, std::size_t capacita = 0);
    ~LetturaJson();
    LetturaJson(const LetturaJson&) = delete;
    LetturaJson& operator=(const LetturaJson&) = delete;

    simdjson::ondemand::document& documento() noexcept { return documento_; }
    // Nothing but white space may follow what was read.
    void fine();

  private:
    friend nlohmann::ordered_json valoreJson(LetturaJson& lettura);
    friend void saltaJson(LetturaJson& lettura);
    void lascia() noexcept;
    nlohmann::ordered_json scalare();

    simdjson::ondemand::parser* parser_ = nullptr;
    std::unique_ptr<simdjson::ondemand::parser> proprio_;  // when the thread's one is in use
    Byte copia_;
    std::string_view testo_;
    bool scalareLetto_ = false;
    simdjson::ondemand::document documento_;
};

// Runs a reading, turning simdjson's errors into the Errore of a text that is not JSON.
template <typename F>
decltype(auto) conErroreJson(F&& leggi) {
    try {
        return leggi();
    } catch (const simdjson::simdjson_error&) {
        jsonNonValido();
    }
}

// A member of an object being walked (`for (auto r : oggetto) { auto [k, v] = campoJson(r); …`):
// its key, unescaped and valid while the document is, and its value, to be read next.
struct CampoJson {
    std::string_view chiave;
    simdjson::ondemand::value valore;
};
CampoJson campoJson(simdjson::simdjson_result<simdjson::ondemand::field>& r);
// A string value, unescaped; valid while the document is (and the text: a string without
// escapes is a view of the text itself).
std::string_view testoJson(simdjson::ondemand::value valore);
// Any value, whole, as nlohmann's parser gives it (the last of repeated keys in the place of
// the first, numbers typed alike). simdjson's own copy of each string is wiped once taken.
// Numbers simdjson does not read (exponents beyond 18 digits, which nlohmann reads as zero or
// refuses as too large) go to nlohmann; so does a text that is one number, string or literal
// and no object or array (none that this program writes), which simdjson reads its own way.
nlohmann::ordered_json valoreJson(simdjson::ondemand::value valore);
nlohmann::ordered_json valoreJson(LetturaJson& lettura);  // the whole text
// Any value read past, checked whole.
void saltaJson(simdjson::ondemand::value valore);
void saltaJson(LetturaJson& lettura);  // the whole text

// A whole text read into the value nlohmann's parser gives, with the same strictness: RFC 8259,
// UTF-8 only, nothing after the value (and no deeper than kProfonditaJson). Raises an Errore
// for any malformed text.
nlohmann::ordered_json leggiJson(std::string_view testo, std::size_t capacita = 0);
nlohmann::ordered_json leggiJson(VistaByte byte);
// The same reading, with a discarded value (is_discarded()) for a malformed text instead of an
// Errore, as nlohmann's parse(testo, nullptr, false) gives: for the readers of blocks from a
// place that pass over what they cannot read.
nlohmann::ordered_json leggiJsonOScarto(VistaByte byte);

// How deeply a value nests (0 for a scalar, 1 for [1]), counted without recursion: copying or
// writing a value nested past kProfonditaJson could run out of stack.
std::size_t profonditaJson(const nlohmann::ordered_json& valore);

}  // namespace tovrin
