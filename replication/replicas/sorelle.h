#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replication/registry/valore_registro.h"

namespace tovrin {

// The Bunch's own list of its replicas is the map "sorelle": per replica identity a "c:{id}"
// entry (kind, description, removable, dead) and one "v:{id}@{device}" entry per device that
// aligned it (a sight). These functions read and write its entries, given as the map's JSON
// object from key to entry; the engine reads the map and saves new entries.

// One device's sight of a replica.
struct VistaSorella {
    std::string dispositivo;
    std::string nomeDispositivo;  // the device identifier when the sight names none
    std::string quando;           // the sight's quando, else its t
    std::string tipo;             // the sight's, else the replica's
    std::optional<std::string> rif;
    std::string descrizione;
    std::optional<std::string> formato;  // "file" only
};

// One replica of the Bunch, wherever it is.
struct Sorella {
    std::string id;
    std::string tipo = "disco";
    std::string descrizione;
    bool occasionale = false;
    std::optional<std::string> morta;  // when declared dead
    std::vector<VistaSorella> viste;   // newest first
    std::optional<std::string> ultimaVista;
};

// One record per identity, the live ones first, then the most recently seen first.
std::vector<Sorella> leggiSorelle(const nlohmann::ordered_json& voci);

// A device records its sight of a replica at most this often.
inline constexpr std::int64_t kIntervalloVisteMs = 21'600'000;

// The entries to save after an alignment, in one write of the map: for each identified record
// (idGlobale set) a new sight by this device when its last one is missing or more than six
// hours old, and the replica's "c:" entry when missing. A sight whose time cannot be read is
// left as it is. Empty when nothing is due.
nlohmann::ordered_json nuoveViste(const nlohmann::ordered_json& voci,
                                  const std::vector<CopiaRegistro>& identificate,
                                  std::string_view dispositivo, std::string_view nomeDispositivo,
                                  std::int64_t adessoMs);

// The "c:" entry that declares a replica dead (or alive again), over its old members.
nlohmann::ordered_json voceMorta(const nlohmann::ordered_json& voci, std::string_view identita,
                                 bool morta, std::int64_t adessoMs);
// The "c:" entry that marks a replica as removable or not, over its old members.
nlohmann::ordered_json voceOccasionale(const nlohmann::ordered_json& voci,
                                       std::string_view identita, std::string_view tipo,
                                       std::string_view descrizione, bool occasionale,
                                       std::int64_t adessoMs);

}  // namespace tovrin
