#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// The text of assets/catalogo.json as it was at build time: one JSON object from each Italian
// text to its English text, in the catalogue's order.
std::string_view testoCatalogo();

// A numbered placeholder "{n}" (n one or more decimal digits) in a text.
struct Segnaposto {
    std::size_t inizio;     // where "{" is
    std::size_t lunghezza;  // up to and including "}"
    std::string_view cifre;
};

// The first placeholder at or after `da`, if any. A lone brace, "{}" or "{x}" is plain text.
std::optional<Segnaposto> prossimoSegnaposto(std::string_view testo, std::size_t da = 0);

// What is wrong with a catalogue text, one line per fault (none for a sound one): not a JSON
// object of strings, a key written twice (which parsing alone would silently drop), a key that
// is empty or spans lines, an empty English text, an English text whose placeholders differ
// from its key's in number or order, guillemets left in an English text.
std::vector<std::string> problemiCatalogo(std::string_view testo);

}  // namespace tovrin
