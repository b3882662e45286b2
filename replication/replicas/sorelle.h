#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace tovrin
