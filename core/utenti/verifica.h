#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/utenti/registro.h"
#include "core/utenti/richieste.h"

namespace tovrin {

// Who is in a Bunch, computed from the entries of the users register alone, with the same
// deterministic rules on every device, whatever the order the segments arrived in and whatever
// times were written in them. Trust starts from the founder's public signing key (the root);
// an entry that does not check out is ignored, never reported.

using NomiSegmenti = std::set<std::string, std::less<>>;

// A segment an entry was read from.
struct OrigineVoce {
    std::string segmento;                    // file name in seg/, without the folder
    std::optional<std::string> chiaveFirma;  // the segment's signing key, none when unsigned
    std::vector<std::uint64_t> epoche;  // epochs for which the key that decrypted it is trusted
    bool operator==(const OrigineVoce&) const = default;
    auto operator<=>(const OrigineVoce&) const = default;
};

// An entry of the register as gathered: key, value as stored, and the segments it appeared in
// (none when not known).
struct VoceRaccolta {
    std::string chiave;
    nlohmann::ordered_json valore;
    std::vector<OrigineVoce> origini;
};

// One entry of a person that counts, from its time on.
struct PermessiDal {
    std::int64_t ms = 0;  // its `t`
    Permessi permessi;
    bool daAmministratore = false;  // countersigned by someone who administers
    bool operator==(const PermessiDal&) const = default;
};

// A person in the Bunch, as the entry in force describes them.
struct Utente {
    std::string id;  // "fondatore", or "u" + 20 hex digits of their key
    std::string nome;
    bool fondatore = false;
    std::string chiave;  // public signing key
    std::string box;     // box public key
    Permessi permessi;
    bool revocato = false;
    bool uscito = false;
    std::string voce;          // register key of the entry in force
    std::string improntaVoce;  // of the entry in force; empty for the founder
    // Not for the founder: who countersigned the entry in force, and the request's fields.
    std::string da;
    std::string sale;
    std::int64_t ops = 0;
    std::int64_t mem = 0;
    std::string firmaRichiesta;
    // Every entry of theirs that counts, in time order: what they could do at any moment.
    std::vector<PermessiDal> storia;
    bool operator==(const Utente&) const = default;
};

// What the user could do at that moment (ms), by the same rule that picks the entry in force
// among the entries written by then: the founder could do anything, anyone else nothing before
// their first entry.
Permessi permessiAl(const Utente& utente, std::int64_t ms);

// The request an entry was made from, for a new entry of the same person (new permissions).
Richiesta richiestaDi(const Utente& utente);

// A removal that counts.
struct Revoca {
    std::string voce;  // its register key
    std::string t;
    std::string id;  // the removed user
    std::uint64_t epoca = 0;
    NomiSegmenti segmenti;  // the removed user's segments that still count
    std::set<std::string, std::less<>> voci;
    std::string da;
    std::string chiaveDa;
    std::string firma;
    bool operator==(const Revoca&) const = default;
};

// A leaving that counts.
struct Uscita {
    std::string voce;
    std::string t;
    std::string id;
    std::string chiave;
    NomiSegmenti segmenti;
    std::string firma;
    bool operator==(const Uscita&) const = default;
};

struct StatoUtenti {
    std::vector<Utente> utenti;  // the founder first (when there is one), then by id
    // The unsigned segments written before users, or none when no list was signed.
    std::optional<NomiSegmenti> prima;
    // Each removed user's segments that still count.
    std::map<std::string, NomiSegmenti, std::less<>> esclusi;
    std::uint64_t epoca = 0;      // the highest epoch a removal that counts created
    std::vector<Revoca> revoche;  // by time, then signature
    std::vector<Uscita> uscite;   // by time, then signature
    bool operator==(const StatoUtenti&) const = default;
};

// The users state from every entry of the register (each gathered once; repeats are merged).
// `radice` is the founder's public signing key, empty when not known: then there is no founder
// and nobody else.
//
// Every signature is checked once. The founder is the first valid founder entry by time; a
// user is let in by an entry countersigned by someone in the Bunch who may invite, granting no
// more than they may; an administrator's entry (the last by time) overrides an inviter's (the
// first by time wins among those). Entries countersigned by someone later removed or departed
// count only where the removal or leaving keeps them. A removal counts when an administrator
// still in the Bunch wrote it with the key of the epoch it creates; of two removals that each
// remove the other's author, the earlier by time (then by signature) counts and the other does
// not. Users, removals and leavings are settled in rounds (at most 10) until they stop moving.
StatoUtenti verificaUtenti(std::string_view idBunch, const std::vector<VoceRaccolta>& voci,
                           std::string_view radice);

}  // namespace tovrin
