#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/io/testo_sicuro.h"

namespace tovrin {

// A careful reader for the login blocks of XML exports and of the old archive, which was not
// always well formed: tags, attributes, text, CDATA, the five predefined entities and numeric
// references. It never reads a DTD or expands another entity (those stay as written), and a
// stray closing tag is skipped instead of failing the block.
struct NodoXml {
    std::string nome;                                                 // lower case
    std::vector<std::pair<std::string, std::string_view>> attributi;  // names in lower case
    std::vector<std::string_view> testi;  // the text directly inside, in pieces
    std::vector<NodoXml> figli;

    const std::string_view* attributo(std::string_view nome) const;
    // The first child of that name, or null.
    const NodoXml* figlio(std::string_view nome) const;
    // The first element of that name below this one, depth first, not looking inside the
    // elements named `salta`.
    const NodoXml* discendente(std::string_view nome, std::string_view salta = {}) const;
    std::string testo() const;
    BufferSicuro testoSicuro() const;
};

class DocumentoXml {
  public:
    DocumentoXml(Arena arena, NodoXml radice)
        : arena_(std::move(arena)), radice_(std::move(radice)) {}
    // A node without a name that holds the top-level elements.
    const NodoXml& radice() const { return radice_; }

  private:
    Arena arena_;
    NodoXml radice_;
};

// Vertical tabs in texts become line feeds, as the old archive stored line breaks.
DocumentoXml leggiXml(std::string_view testo);

// Texts with the predefined entities and numeric references decoded, into the arena.
std::string_view decodificaXml(std::string_view grezzo, Arena& arena);

}  // namespace tovrin
