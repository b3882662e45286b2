// An import file may be gzip, a ZIP (encrypted or not) or text: any bytes, with or without a
// password, give a text, a sheet, a request for the password or an import error.
#include <cstddef>
#include <cstdint>

#include "app/io/impacchetta.h"
#include "app/io/lettura.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const tovrin::VistaByte byte(dati, n);
    const tovrin::BufferSicuro password = tovrin::BufferSicuro::daTesto("una password lunga");
    for (const tovrin::BufferSicuro* p :
         {static_cast<const tovrin::BufferSicuro*>(nullptr), &password}) {
        try {
            tovrin::apriFileImport("import.json", byte, p);
        } catch (const tovrin::ErroreImportazione&) {
        }
    }
    return 0;
}
