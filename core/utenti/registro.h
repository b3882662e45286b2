#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/byte.h"
#include "core/utenti/richieste.h"

namespace tovrin {

// The entries of the users register, the map `utenti` of the record "~utenti". Each is signed
// over a tuple of its fields; the builders below make the entries the engine writes, fields in
// their stored order, `t` given by the caller (the time of the write, as ISO text). Lists of
// segment names and entry fingerprints are sorted (and kept once each) before signing; segment
// names are file names in seg/ without the folder, as the segment store keys them ("seg/" is
// dropped when given).

inline constexpr std::string_view kFondatore = "fondatore";

struct Permessi {
    bool invita = false;      // approves requests, granting at most what it holds
    bool amministra = false;  // grants anything, changes permissions, removes users
    bool operator==(const Permessi&) const = default;
};

// An entry: its key in the map and its value.
struct VoceUtenti {
    std::string chiave;
    nlohmann::ordered_json valore;
};

// Who signs an entry: their user id ("fondatore" for the founder), their public signing key
// (base64url) and the 64-byte private signing key, which stays the caller's.
struct FirmatarioVoce {
    std::string id;
    std::string chiave;
    VistaByte privata;
};

// "h:" and improntaDi of the countersignature's text: names one exact countersigned entry.
std::string improntaVoce(std::string_view controfirma);

// The founder's entry "u:fondatore:" + the first 16 characters of their key, signed by the
// founder in `firmaVoce`. The name is trimmed; a blank one becomes "Proprietario".
VoceUtenti voceFondatore(std::string_view idBunch, std::string_view t, std::string_view nome,
                         std::string_view pubBox, const FirmatarioVoce& fondatore);

// A user entry "u:" + id + ":" + t: the request's fields, the permissions granted, and the
// countersignature of whoever lets the person in (or changes their permissions).
VoceUtenti voceUtente(std::string_view idBunch, std::string_view t, const Richiesta& richiesta,
                      Permessi permessi, const FirmatarioVoce& da);

// A removal "r:" + id + ":" + t by an administrator: the new epoch it creates, the segments of
// the removed user that still count, and the fingerprints of the entries they countersigned
// that stay in force.
VoceUtenti voceRevoca(std::string_view idBunch, std::string_view t, std::string_view id,
                      std::uint64_t epoca, std::vector<std::string> segmenti,
                      std::vector<std::string> voci, const FirmatarioVoce& da);

// A leaving "x:" + id + ":" + t, signed by the one who leaves, with the segments they signed.
VoceUtenti voceUscita(std::string_view idBunch, std::string_view t,
                      std::vector<std::string> segmenti, const FirmatarioVoce& uscente);

// The list "p:prima:" + t of the unsigned segments written before users, signed by the founder.
VoceUtenti vocePrima(std::string_view idBunch, std::string_view t,
                     std::vector<std::string> segmenti, const FirmatarioVoce& fondatore);

}  // namespace tovrin
