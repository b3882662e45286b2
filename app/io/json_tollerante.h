#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/io/testo_sicuro.h"
#include "core/crypto/errore.h"

namespace tovrin {

// A JSON value read from an import file. Texts (and numbers, as written) are views into the
// guarded block of the document that holds it.
struct CampoJson;

struct ValoreJson {
    enum class Tipo { nullo, vero, falso, numero, testo, array, oggetto };
    Tipo tipo = Tipo::nullo;
    std::string_view testo;
    std::vector<ValoreJson> elementi;
    std::vector<CampoJson> campi;
};

struct CampoJson {
    std::string_view nome;
    ValoreJson valore;
};

class DocumentoJson {
  public:
    DocumentoJson(Arena arena, ValoreJson radice)
        : arena_(std::move(arena)), radice_(std::move(radice)) {}
    const ValoreJson& radice() const { return radice_; }

  private:
    Arena arena_;
    ValoreJson radice_;
};

// A syntax error, with the character offset in the message: "Atteso «:» (posizione 7)".
class ErroreJson : public Errore {
  public:
    explicit ErroreJson(const std::string& messaggio) : Errore(messaggio) {}
    std::string_view nome() const noexcept override { return "ErroreJson"; }
};

// Standard JSON.
DocumentoJson leggiJson(std::string_view testo);

// The lenient reader of the old archive's lines, which were written without escaping: a quote
// ends a text only before , } ] : or the end of the line; an unknown escape keeps its
// backslash; a backslash before a closing quote (then , " or } or ] or the end) is a backslash.
DocumentoJson jsonTollerante(std::string_view testo);

}  // namespace tovrin
