/*
 * Chooses which access blocks an invited user's password may try, groups them by the key
 * derivation they need, and turns the blocks an identity opens into candidates. blocchiInvitati
 * filters and orders the blocks, and its output is the kind of list gruppiPerChiave and
 * candidatiDi take. Keys are handled as BufferSicuro and are copied explicitly wherever a
 * candidate needs its own.
 */
#include "core/bunch/accessi_invitati.h"

#include <algorithm>
#include <set>

#include "core/crypto/chiavi.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"

namespace tovrin {

namespace {

// Expects the name without "acc/"; a noti entry such as "/a/replica/acc/X" matches X through the
// "/X" suffix.
bool noto(std::string_view nome, const std::vector<std::string>& noti) {
    const std::string pieno = "acc/" + std::string(nome);
    return std::any_of(noti.begin(), noti.end(), [&](const std::string& n) {
        return n == pieno || n.ends_with("/" + std::string(nome));
    });
}

}  // namespace

std::vector<BloccoAccesso> blocchiInvitati(std::vector<std::pair<std::string, BloccoAccesso>> letti,
                                           const std::vector<std::string>& noti) {
    std::vector<BloccoAccesso> primi;
    std::vector<BloccoAccesso> altri;
    for (auto& [nome, b] : letti) {
        // Drops the founder's own block and any block whose id was not derived from its signing
        // key.
        if (b.id == "fondatore" || b.id != idUtenteDi(b.pubFirma)) continue;
        // Blocks asking for more passes or memory than an invitation allows are dropped before any
        // derivation is tried.
        if (b.ops > static_cast<std::uint64_t>(kKdfMassimoInvito.ops) ||
            b.mem > static_cast<std::uint64_t>(kKdfMassimoInvito.mem))
            continue;
        // Strips "acc/" so that both name forms compare the same way in noto.
        const std::string_view corto =
            std::string_view(nome).starts_with("acc/") ? std::string_view(nome).substr(4) : nome;
        (noto(corto, noti) ? primi : altri).push_back(std::move(b));
    }
    // Each half keeps its listing order, so the result is a stable partition with the known blocks
    // first.
    primi.insert(primi.end(), std::make_move_iterator(altri.begin()),
                 std::make_move_iterator(altri.end()));
    return primi;
}

std::vector<GruppoAccessi> gruppiPerChiave(const std::vector<BloccoAccesso>& blocchi) {
    std::vector<GruppoAccessi> gruppi;
    for (const BloccoAccesso& b : blocchi) {
        // Keys are not compared, only salt, passes and memory, so blocks with different contents
        // can share a group.
        auto g = std::find_if(gruppi.begin(), gruppi.end(), [&](const GruppoAccessi& x) {
            return x.sale == b.sale && x.ops == b.ops && x.mem == b.mem;
        });
        if (g == gruppi.end()) {
            // Once 16 groups exist, blocks needing a new group are dropped, but later blocks
            // matching an existing group still join it.
            if (gruppi.size() == kGruppiMassimi) continue;
            gruppi.push_back({b.sale, b.ops, b.mem, {}});
            g = std::prev(gruppi.end());
        }
        g->blocchi.push_back(b);
    }
    return gruppi;
}

Identita copiaIdentita(const Identita& identita) {
    return {{identita.firma.pubblica, identita.firma.privata.copia()},
            {identita.box.pubblica, identita.box.privata.copia()}};
}

std::vector<CandidatoInvitato> candidatiDi(const std::vector<BloccoAccesso>& blocchi,
                                           const Identita& identita) {
    // Encoded once, because block fields hold the public keys as base64url text.
    const std::string box = aBase64Url(identita.box.pubblica);
    const std::string firma = aBase64Url(identita.firma.pubblica);
    std::vector<CandidatoInvitato> candidati;
    std::set<std::string> radiciViste;
    for (const BloccoAccesso& b : blocchi) {
        if (b.pubBox != box || b.pubFirma != firma) continue;
        std::optional<BustaAperta> aperta = apriBloccoAccesso(b, identita.box);
        // Marks a root as seen only after an epoch-0 key is found, so an earlier envelope for that
        // root without one does not hide a later envelope that has one.
        if (!aperta || radiciViste.contains(aperta->radice)) continue;
        const auto zero = aperta->principali.find(0);
        if (zero == aperta->principali.end()) continue;
        radiciViste.insert(aperta->radice);
        // Copies the key and the identity so the candidate owns them after aperta is destroyed.
        candidati.push_back(
            {zero->second.copia(), copiaIdentita(identita), idUtenteDi(firma), aperta->radice});
        // The rest of the envelope goes with `aperta`, wiped by its buffers.
    }
    return candidati;
}

}  // namespace tovrin
