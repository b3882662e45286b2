#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/byte.h"

namespace tovrin {

// The single-file container: "TOVRIN-F1\n", then blocks back to back, each a 4-byte
// big-endian header length, a compact JSON header {"n","l","h"} and the data. Writers only
// append, so two copies of a file merge by joining their blocks.

inline constexpr std::string_view kFirmaFile = "TOVRIN-F1\n";
inline constexpr std::size_t kMassimaTestataBlocco = 65536;

// A block as read: the data is a view into the parsed bytes, which must outlive it.
struct BloccoLetto {
    std::string nome;
    VistaByte dati;
};

struct LetturaFile {
    std::vector<BloccoLetto> blocchi;  // in file order, repeats included
    std::size_t fine = 0;              // end of the last complete block
    std::size_t scartati = 0;          // complete blocks with a bad name or fingerprint
    bool troncato = false;             // the file ends inside a block
    bool illeggibile = false;          // content this reader cannot interpret: nothing after it is
    bool codaDiZeri = false;  // what cannot be read is zeros to the end: damage, not a newer format
};

// Parses a whole file. Fails with ErroreLuogo when the signature is missing.
LetturaFile leggiBlocchi(VistaByte file);
// The blocks view into the bytes: parsing a temporary would leave them dangling.
LetturaFile leggiBlocchi(Byte&& file) = delete;

// The data of the block `nome` as leggiBlocchi would give it (its first sound occurrence),
// without checking the other blocks' fingerprints. Fails as leggiBlocchi does.
std::optional<VistaByte> trovaBlocco(VistaByte file, std::string_view nome);
std::optional<VistaByte> trovaBlocco(Byte&& file, std::string_view nome) = delete;

// True when a complete, sound block (valid name, matching fingerprint) starts anywhere after
// `da`: the tail past a damaged point still holds data that an overwrite would lose.
bool bloccoValidoDopo(VistaByte file, std::size_t da);

// One block: header length, header, data.
Byte codificaBlocco(std::string_view nome, VistaByte dati);

struct BloccoDaScrivere {
    std::string_view nome;
    VistaByte dati;
};
// The signature and each block once, in order; a name already written is skipped.
Byte scriviFile(const std::vector<BloccoDaScrivere>& blocchi);
// The blocks of the first file, then those of the second whose names the first lacks.
Byte unisciFile(std::optional<VistaByte> primo, std::optional<VistaByte> secondo);
// A tombstone file: the signature, the block lapide.json and four zero bytes, which read as an
// impossible header length so nothing can ever be appended after it.
Byte fileLapide(const nlohmann::ordered_json& lapide);

}  // namespace tovrin
