#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replication/registry/valore_registro.h"
#include "replication/replicas/sorelle.h"

namespace tovrin {

// What the replica map of one Bunch is drawn from.
struct IngressoMappa {
    // This device's replicas of the Bunch, from the registry.
    std::vector<CopiaRegistro> locali;
    // The replicas the Bunch itself knows, with every device's sights: only while it is open.
    std::optional<std::vector<Sorella>> sorelle;
    std::string dispositivo;
    std::string nomeDispositivo;
    std::string genere = "computer";       // this device: "computer", "telefono" or "browser"
    std::optional<std::string> inUso;      // registry id of the replica the open Bunch reads
    std::optional<std::string> preferita;  // registry id, only when more than one is active
    std::int64_t adessoMs = 0;
    // Whether a disk path lies inside a folder a sync service keeps in the cloud.
    std::function<bool(std::string_view percorso)> sincronizzata;
};

// Which devices see which replicas and how recently, which replicas are bridges between
// devices, and through which bridges a replica known only elsewhere is reached from here. Pure:
// answers {dispositivi, repliche, archi, completa, riassunto} as JSON for the page and the
// command line.
nlohmann::json modelloMappa(const IngressoMappa& ingresso);

// "telefono", "browser" or "computer", from a device's name.
std::string genereDaNome(std::string_view nome);
// The text after the last "·", then its last path segment.
std::string nomeBreve(std::string_view descrizione);

}  // namespace tovrin
