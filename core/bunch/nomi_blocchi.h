#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/byte.h"

namespace tovrin {

// Names inside a replica: paths of at most one folder level, the same whether the replica is
// a folder of files or a single-file container.
namespace blocchi {
inline constexpr std::string_view kTestata = "tovrin.json";
inline constexpr std::string_view kCopia = "copia.json";
inline constexpr std::string_view kLapide = "lapide.json";

inline constexpr std::string_view kSegmenti = "seg";
inline constexpr std::string_view kChiaviDeposito = "dep";
inline constexpr std::string_view kDepositi = "in";
inline constexpr std::string_view kAccessi = "acc";
inline constexpr std::string_view kRecuperi = "rec";
inline constexpr std::string_view kDepositiGettone = "ins";
inline constexpr std::string_view kRicevute = "ric";
}  // namespace blocchi

enum class FamigliaBlocco {
    testata,
    copia,
    lapide,
    segmento,
    chiaveDeposito,
    deposito,
    accesso,
    recupero,
    depositoGettone,
    ricevuta,
};

// A recognised block path, with the fingerprint its bytes must have (none for the three
// fixed names, which are not content-addressed).
struct BloccoRiconosciuto {
    FamigliaBlocco famiglia;
    std::optional<std::string> impronta;
};

// Recognises "tovrin.json", "seg/<name>", "acc/<name>" and the rest; nothing for any other
// path, a name that does not match its folder's pattern included.
std::optional<BloccoRiconosciuto> riconosciBlocco(std::string_view percorso);
// A block is sound when its path is recognised and, where the name carries a fingerprint,
// the bytes have exactly that fingerprint. Anything else is incomplete or altered.
bool bloccoIntegro(std::string_view percorso, VistaByte byte);

// A clock value: 9 base-36 milliseconds, ".", 4-character counter, ".", 8-character device.
bool hlcValido(std::string_view hlc) noexcept;

struct NomeSegmento {
    std::string hlc;
    std::string impronta;
};
// File names inside "seg/": "<clock>_<fingerprint>.tv".
std::string nomeSegmento(std::string_view hlc, std::string_view impronta);
std::optional<NomeSegmento> leggiNomeSegmento(std::string_view nome);

// File names inside "in/": the depositor's clock in base-36 milliseconds (9 characters),
// "_", the fingerprint, ".tvd".
std::string nomeDeposito(std::uint64_t millisecondi, std::string_view impronta);
std::optional<std::string> improntaDeposito(std::string_view nome);
// File names inside "dep/", "acc/" and "rec/": "<fingerprint>.json".
std::optional<std::string> improntaFileJson(std::string_view nome);
// File names of the terminal tool's token deposits ("ins/") and receipts ("ric/").
std::optional<std::string> improntaDepositoGettone(std::string_view nome);
std::optional<std::string> improntaRicevuta(std::string_view nome);

// The path of a name inside a folder: "seg" + "x.tv" gives "seg/x.tv".
std::string percorsoBlocco(std::string_view cartella, std::string_view nome);

}  // namespace tovrin
