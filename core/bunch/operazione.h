#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

// One operation of a segment: a new version of a record ("scrivi") or its deletion
// ("elimina"). Encrypted pieces stay as the base64url texts they were written as.
struct Operazione {
    std::string id;                   // names this version
    std::string rec;                  // the record
    std::string hlc;                  // the clock drawn when it was prepared
    std::optional<std::string> base;  // the version it was based on; none for a first version
    std::vector<std::string> unisce;  // other versions this one resolves
    bool elimina = false;
    std::string chiave;  // the login key under the write key; empty for private records
    // Private records only: envelopes of the login key and the access list, as read.
    nlohmann::ordered_json buste;
    nlohmann::ordered_json acl;
    std::string testata;  // writes only
    std::string corpo;    // writes only

    const char* tipo() const noexcept { return elimina ? "elimina" : "scrivi"; }
};

// The check every operation of an accepted segment passes: texts where texts are due, a clock
// value as its clock, a known kind, the header and body of a write, the merged ids.
bool operazioneValida(const nlohmann::ordered_json& op);

// A checked operation; its private-record fields are moved out of `op`.
Operazione leggiOperazione(nlohmann::ordered_json&& op);

// The operation as written, fields in their stored order.
nlohmann::ordered_json operazioneInJson(const Operazione& op);

}  // namespace tovrin
