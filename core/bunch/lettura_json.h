#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// Reads a JSON text into the same value nlohmann's parser gives (the last of repeated keys
// wins, numbers typed alike), with the same strictness: RFC 8259, UTF-8 only, nothing after
// the value. Opening a Bunch reads thousands of segments and headers, mostly long base64url
// strings, which this copies whole instead of byte by byte; nesting is followed without
// recursion. Raises an Errore for any malformed text.
nlohmann::ordered_json leggiJson(std::string_view testo);

// The same reading, forward only and a piece at a time, for texts of a known shape where
// building the whole value first would cost more than the reading.
class CursoreJson {
  public:
    explicit CursoreJson(std::string_view testo);
    ~CursoreJson();

    // The first character of the next value, white space skipped ('{', '[', '"', 't', 'f',
    // 'n', '-' or a digit); '\0' at the end of the text.
    char prossimo();
    // An object: each call to chiave reads the next key and its colon; false at the end.
    void apriOggetto();
    bool chiave(std::string& k);
    // An array: true while another element follows (to be read next).
    void apriArray();
    bool altroElemento();
    std::string stringa();
    // Any one value, whole.
    nlohmann::ordered_json valore();
    // Nothing but white space may follow, and every object and array must be closed.
    void fine();

  private:
    class Lettore;
    void atteso(char c);
    std::unique_ptr<Lettore> lettore_;
    std::vector<bool> primo_;
};

}  // namespace tovrin
