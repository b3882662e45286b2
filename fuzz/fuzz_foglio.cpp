// A sheet is whatever the user's spreadsheet wrote: as XLSX and as CSV, any bytes give rows or
// an import error.
#include <cstddef>
#include <cstdint>

#include "app/io/leggi_foglio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const tovrin::VistaByte byte(dati, n);
    for (const char* nome : {"f.xlsx", "f.csv"}) {
        try {
            tovrin::leggiFoglio(nome, byte);
        } catch (const tovrin::ErroreImportazione&) {
        }
    }
    return 0;
}
