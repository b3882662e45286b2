#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bunch/blocco_accesso.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/coppie.h"

namespace tovrin {

// How an invited user's password finds their access block at opening: only blocks an opening
// may afford to try, grouped by the password key they need, one Argon2id derivation per group.

// At most this many groups of blocks are derived for.
inline constexpr std::size_t kGruppiMassimi = 16;

struct CandidatoInvitato {
    BufferSicuro chiave;  // the epoch-0 Bunch key the envelope gave
    Identita identita;
    std::string idUtente;
    std::string radice;  // the founder's public signing key the envelope names
};

// The blocks of acc/ (name, block, in listing order) an invited user may be addressed by:
// not the founder's own, its id that of its signing key, within kKdfMassimoInvito. Those
// named among `noti` (this device's blocks from earlier openings, as "acc/…" or ending in
// "/…") come first.
std::vector<BloccoAccesso> blocchiInvitati(std::vector<std::pair<std::string, BloccoAccesso>> letti,
                                           const std::vector<std::string>& noti);

// Blocks that need the same password key: same salt, passes and memory, in order of first
// appearance; only the first kGruppiMassimi.
struct GruppoAccessi {
    std::string sale;
    std::uint64_t ops = 0;
    std::uint64_t mem = 0;
    std::vector<BloccoAccesso> blocchi;
};
std::vector<GruppoAccessi> gruppiPerChiave(const std::vector<BloccoAccesso>& blocchi);

// What the identity a password gave opens among the blocks: one candidate per founder (root)
// named by an envelope, with the epoch-0 key of the first envelope with that root that has
// one. Every other key read is wiped.
std::vector<CandidatoInvitato> candidatiDi(const std::vector<BloccoAccesso>& blocchi,
                                           const Identita& identita);

Identita copiaIdentita(const Identita& identita);

}  // namespace tovrin
