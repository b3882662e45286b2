#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

enum class Imballo { chiaro, gzip, zip };

struct Pacchetto {
    std::string nome;  // the file's name
    std::string tipo;  // its media type
    BufferSicuro byte;
};

inline constexpr std::size_t kPasswordZipMinima = 10;

// The export's file name: the Bunch's label made safe for any file system, the local date and
// hours-minutes of `ms`, and the format ("json" or "xml"):
// "Conti-di-casa_2024-03-01_09-30.json".
std::string nomeEsportazione(std::string_view etichetta, std::int64_t ms, std::string_view formato);

// Packs an export named `nome`: as it is, gzip, or a ZIP with one entry encrypted with
// WinZip AES-256 (deflate at level 9, modified at `ms`). A ZIP password shorter than
// kPasswordZipMinima characters raises Errore.
Pacchetto impacchetta(BufferSicuro contenuto, std::string_view nome, Imballo imballo,
                      const BufferSicuro* passwordZip, std::int64_t ms);

// What an import file holds, before any reader: a text, a sheet, or a ZIP that wants its
// password.
struct FileImport {
    enum class Tipo { testo, foglio, servePassword };
    Tipo tipo = Tipo::testo;
    BufferSicuro testo;  // for `testo`: the export or old archive, UTF-8
};

// Gunzips, unzips the first .json, .xml or .tab entry (with the password when given), and
// tells sheets apart (.xlsx, .csv, .tsv, or a ZIP holding xl/workbook.xml). Raises
// ErroreImportazione for an archive without such an entry, a wrong password, a damaged gzip
// or a file that inflates beyond reason.
FileImport apriFileImport(std::string_view nome, VistaByte byte,
                          const BufferSicuro* passwordZip = nullptr);

}  // namespace tovrin
