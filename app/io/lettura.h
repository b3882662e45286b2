#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/errore.h"
#include "core/logins/unione.h"

namespace tovrin {

// A file that cannot be read at all (not a record of it): the message is the user's.
class ErroreImportazione : public Errore {
  public:
    explicit ErroreImportazione(const std::string& messaggio) : Errore(messaggio) {}
    std::string_view nome() const noexcept override { return "ErroreImportazione"; }
};

// A record left out, by its number in the file (0: the whole file).
struct ErroreRiga {
    int riga = 0;
    std::string motivo;
};

// What a reader of an import file produces: entries and counts, never a value in a message.
struct Lettura {
    std::string formato;  // "json", "xml", "xlsx" or "csv"
    std::vector<Voce> voci;
    int righe = 0;     // records read
    int riparate = 0;  // lines read only by the lenient JSON reader
    std::vector<ErroreRiga> errori;
    std::map<std::string, int> campiIgnorati;  // unknown field name and how often it was met
    // Items of the old archive without a label, kept under etichettaMancante.
    int senzaEtichetta = 0;
    // Sheets only.
    int senzaCodice = 0;
    int numeri = 0;  // cells stored as numbers
    std::string foglio;
};

// The label of items whose label was lost in the old archive: their values are not dropped.
inline constexpr std::string_view etichettaMancante = "(senza etichetta)";

// Codes "1", "2", … for the entries without one, skipping every code already present.
void assegnaProvvisori(std::vector<Voce>& voci);

}  // namespace tovrin
