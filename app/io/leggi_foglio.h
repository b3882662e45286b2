#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/io/lettura.h"
#include "app/io/testo_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

// A sheet as read: its non-empty cells, row by row. The texts are views into the sheet's own
// guarded blocks; line ends are already line feeds.
struct CellaFoglio {
    std::uint32_t colonna = 0;  // A = 0
    std::string_view testo;
};

struct RigaFoglio {
    std::uint32_t numero = 0;  // 1 for the heading row
    std::vector<CellaFoglio> celle;
};

struct Foglio {
    std::string formato;  // "xlsx" or "csv"
    std::string nome;     // the sheet's name; for a CSV, the file's name without extension
    int numeri = 0;       // non-empty cells stored as numbers
    std::vector<RigaFoglio> righe;
    std::vector<Arena> blocchi;
};

// The rows of the sheet to import: "data", else the first sheet with a description heading in
// row 1. XLSX by the name or the bytes, else CSV or TSV. Raises ErroreImportazione when the
// workbook cannot be read or has more rows than allowed.
Foglio leggiRigheFoglio(std::string_view nomeFile, VistaByte byte);

// leggiRigheFoglio, then righeInVoci.
Lettura leggiFoglio(std::string_view nomeFile, VistaByte byte);

inline constexpr std::uint32_t kRigheDatiMassime = 20000;

}  // namespace tovrin
