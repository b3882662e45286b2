#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "replication/places/riferimento_luogo.h"

namespace tovrin {

// What the device remembers of a tombstone found in a replica's place.
struct LapideRegistro {
    std::string quando;
    std::string nomeDispositivo;
    std::string etichetta;
    friend bool operator==(const LapideRegistro&, const LapideRegistro&) = default;
};

// One replica as seen from this device: where it is, and what happened to it here.
// All times are ISO 8601 in UTC.
struct CopiaRegistro : RiferimentoLuogo {
    std::string id;            // 8 characters, unique within its Bunch entry
    bool dissociata = false;   // detached: neither read nor written from here
    bool daAllineare = false;  // waiting for changes: needs a full alignment
    std::string aggiunta;
    bool daCreare = false;  // its header is still to be written
    std::optional<std::string> idGlobale;
    bool morta = false;
    std::optional<LapideRegistro> lapide;
    bool occasionale = false;  // on a removable drive
    std::optional<std::string> ultimoEsito;
    std::optional<std::string> ultimoAllineamento;
    std::optional<std::string> revisioneVista;

    // Neither detached nor tombstoned: a replica the sync reads and writes.
    bool attiva() const { return !dissociata && !lapide; }
    // Waiting for changes and still meant to get them.
    bool inAttesa() const { return daAllineare && !dissociata && !morta && !lapide; }
    friend bool operator==(const CopiaRegistro&, const CopiaRegistro&) = default;
};

// A Bunch known on this device.
struct VoceRegistro {
    std::string id;
    std::string etichetta;
    std::vector<CopiaRegistro> copie;
    std::string aggiunta;
    nlohmann::ordered_json testata;  // the last known header; null when none
    std::optional<std::string> copiaPreferita;
    std::optional<std::string> ultimaApertura;
    std::optional<std::string> radice;
    std::optional<std::vector<std::string>> amministratori;
    std::map<std::string, std::string> accessi;  // access blocks by name, in base64url
    std::vector<std::string> nonQui;             // identities not reachable from this device
    std::optional<std::string> proceduraVista;

    CopiaRegistro* trova(std::string_view idCopia);
    const CopiaRegistro* trova(std::string_view idCopia) const;
    friend bool operator==(const VoceRegistro&, const VoceRegistro&) = default;
};

// A replica still to be dealt with by a deletion: "lapide" or "distruggi".
struct CopiaDaSistemare {
    CopiaRegistro copia;
    std::string sorte;
    friend bool operator==(const CopiaDaSistemare&, const CopiaDaSistemare&) = default;
};

// A Bunch deleted from this device, with the work its deletion still has to do.
struct Cancellazione {
    std::string id;
    std::string etichetta;
    std::string quando;
    std::optional<std::string>
        lapide;  // the tombstone file in base64url; gone when no work is left
    std::vector<CopiaDaSistemare> restano;
    std::vector<CopiaRegistro> lapidi;  // replicas that received a tombstone

    bool conLavoro() const { return !restano.empty(); }
    friend bool operator==(const Cancellazione&, const Cancellazione&) = default;
};

struct ValoreRegistro {
    int v = 1;
    std::string dispositivo;
    std::optional<std::string> nomeDispositivo;
    std::vector<VoceRegistro> cassaforti;
    std::vector<Cancellazione> cancellati;

    VoceRegistro* voce(std::string_view idBunch);
    const VoceRegistro* voce(std::string_view idBunch) const;
    Cancellazione* cancellato(std::string_view idBunch);
    const Cancellazione* cancellato(std::string_view idBunch) const;
    friend bool operator==(const ValoreRegistro&, const ValoreRegistro&) = default;
};

// The stored form: optional members left out when absent. Reading is lenient about members it
// does not know or cannot read; anything but a JSON object raises an Errore.
nlohmann::ordered_json copiaInJson(const CopiaRegistro& copia);
std::optional<CopiaRegistro> copiaDaJson(const nlohmann::ordered_json& j);
nlohmann::ordered_json valoreInJson(const ValoreRegistro& valore);
ValoreRegistro valoreDaJson(const nlohmann::ordered_json& j);

}  // namespace tovrin
