#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replication/registry/valore_registro.h"
#include "replication/replicas/sorelle.h"

namespace tovrin {

// One finding about the whole family of a Bunch's replicas, as the Bunch panel shows it.
struct Rilievo {
    // "ponte-unico", "isola", "dispositivo-assente", "stesso-disco", "da-collegare".
    std::string genere;
    std::optional<std::string> ponte;  // ponte-unico: the bridge's description
    std::optional<std::string> nome;   // dispositivo-assente: the device's name
    std::optional<std::int64_t> giorni;
    std::optional<std::string> disco;   // stesso-disco: the storage root
    std::optional<std::size_t> quante;  // da-collegare
    friend bool operator==(const Rilievo&, const Rilievo&) = default;
};

// The storage a disk path lives on, as a root that is the same for every path on one disk:
// nothing for folders kept in sync by a service (CloudStorage, Dropbox, OneDrive, Google
// Drive), "/Volumes/{volume}" for a mounted volume, "C:" for a Windows path, otherwise the
// mount point of the device (st_dev) of the path or its folder; nothing when neither exists
// (an unplugged drive cannot be told apart from the disk its mount folder is on) or the path
// is not absolute.
std::optional<std::string> discoDi(std::string_view percorso);
using DiscoDi = std::function<std::optional<std::string>(std::string_view)>;

// What is wrong with the family, from the Bunch's list of replicas (dead ones left out), this
// device's records of the Bunch (detached ones left out), this device's identifier, the
// identities marked as not reachable from here, and now (ms). In this order: ponte-unico,
// isola, one dispositivo-assente per absent device, stesso-disco, da-collegare.
std::vector<Rilievo> statoFamiglia(const std::vector<Sorella>& sorelle,
                                   const std::vector<CopiaRegistro>& copieQui,
                                   std::string_view dispositivo,
                                   const std::vector<std::string>& nonQui, std::int64_t adessoMs,
                                   const DiscoDi& disco = discoDi);

struct RiassuntoFamiglia {
    std::size_t dispositivi = 0;  // devices that use the Bunch, this one included
    std::size_t ponti = 0;        // live replicas seen by two devices or more
    std::size_t pontiQui = 0;     // of those, the ones this device reaches
    friend bool operator==(const RiassuntoFamiglia&, const RiassuntoFamiglia&) = default;
};
RiassuntoFamiglia riassuntoFamiglia(const std::vector<Sorella>& sorelle,
                                    const std::vector<CopiaRegistro>& copieQui,
                                    std::string_view dispositivo);

// Records of this device that carry the same identity.
struct Duplicato {
    std::string idGlobale;
    std::vector<CopiaRegistro> repliche;
    // "stessa-via": one Drive file reached online and through the Google Drive for desktop
    // folder; "copiata": a replica copied by hand, to be given a new identity.
    std::string genere;
};
std::vector<Duplicato> duplicati(const std::vector<CopiaRegistro>& copieQui);

// Whole days from an ISO time to now, never below 0; nothing when it cannot be read.
std::optional<std::int64_t> giorniDa(std::optional<std::string_view> quando, std::int64_t adessoMs);

}  // namespace tovrin
