/*
 * User-aware access rules. `raccogli` gathers each entry of the users map's live versions, tagging
 * it with its segment, signing key and the epochs its decrypting key is trusted for.
 * `verificaUtenti` turns these into a `StatoUtenti`, which is cached in `stato_`. Access blocks
 * handed in through `aggiungiAccesso` feed the ring in `aggiornaChiavi`. The current epoch and the
 * write key are derived from the register, a locally chosen key and signed blocks from
 * administrators.
 */
#include "core/bunch/regole_utenti.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/bunch/errori.h"
#include "core/bunch/identificativi.h"
#include "core/bunch/orologio.h"
#include "core/bunch/segmenti.h"
#include "core/crypto/confronti.h"
#include "core/crypto/errore.h"
#include "core/crypto/impronte.h"

namespace tovrin {

RegoleUtenti::RegoleUtenti(std::string radice, std::string io, bool conUtenti)
    : RegoleAccesso(std::move(radice)), io_(std::move(io)), conUtenti_(conUtenti) {}

// Only revocations with an unsigned `epoca` and a string `chiaveDa` are noted. Malformed ones are
// still collected as plain entries by `raccogli`. The segment is kept so `impegnata` can check
// which key decrypted it.
void RegoleUtenti::notaRevoca(const nlohmann::ordered_json& valore, const OrigineVoce& origine) {
    const auto epoca = valore.find("epoca");
    const auto chiaveDa = valore.find("chiaveDa");
    if (epoca == valore.end() || !epoca->is_number_unsigned() || chiaveDa == valore.end() ||
        !chiaveDa->is_string()) {
        return;
    }
    revocheGrezze_.push_back(
        {epoca->get<std::uint64_t>(), chiaveDa->get<std::string>(), origine.segmento});
}

std::vector<VoceRaccolta> RegoleUtenti::raccogli(Segmenti& s) {
    // Cleared on each pass, so the noted revocations reflect only the current collection.
    revocheGrezze_.clear();
    // Equal entries (same key, same value) are one, with every segment they came in.
    std::map<std::pair<std::string, std::string>, VoceRaccolta> voci;
    const auto& anello = s.anello().chiavi();
    // Deleted versions are skipped. A header that fails to decode is skipped rather than failing
    // the whole collection.
    for (const OpAccolta* op : s.ordinate(recMappa(mappe::kUtenti))) {
        if (op->op.elimina) continue;
        std::shared_ptr<const nlohmann::ordered_json> grezza;
        try {
            grezza = s.testataGrezza(*op);
        } catch (const Errore&) {
            continue;
        }
        if (!grezza->is_object()) continue;
        const auto nuove = grezza->find("voci");
        if (nuove == grezza->end() || !nuove->is_object()) continue;

        OrigineVoce origine{op->segmento, std::nullopt, {}};
        if (const MetaSegmento* meta = s.metaSeg(op->segmento)) {
            origine.chiaveFirma = meta->chiaveFirma;
            // The epochs for which the key that decrypted the segment is trusted.
            if (meta->chiaveBunch < anello.size()) {
                const auto& k = anello[meta->chiaveBunch].k;
                for (const auto& c : anello)
                    if (c.fidata && stessiByte(c.k, k)) origine.epoche.push_back(c.epoca);
            }
        }
        for (const auto& [chiave, valore] : nuove->items()) {
            if (chiave.starts_with("r:")) notaRevoca(valore, origine);
            // Keyed by entry name and serialized value: one name with two values stays as two
            // entries. Duplicates merge their origins, each origin recorded once.
            auto [it, nuova] = voci.try_emplace({chiave, valore.dump()});
            if (nuova) {
                it->second.chiave = chiave;
                it->second.valore = valore;
            }
            auto& origini = it->second.origini;
            if (std::find(origini.begin(), origini.end(), origine) == origini.end())
                origini.push_back(origine);
        }
    }
    std::vector<VoceRaccolta> elenco;
    elenco.reserve(voci.size());
    // The result follows the map's order: entry name first, then serialized value.
    for (auto& [chiave, voce] : voci)
        elenco.push_back(std::move(voce));
    return elenco;
}

const StatoUtenti& RegoleUtenti::stato(Segmenti& s) {
    // Computed on the first call and reused until `stato_` is reset.
    if (!stato_) stato_ = verificaUtenti(s.idBunch(), raccogli(s), radice());
    return *stato_;
}

const Utente* RegoleUtenti::utente(std::string_view id, Segmenti& s) {
    for (const Utente& u : stato(s).utenti)
        if (u.id == id) return &u;
    return nullptr;
}

// Founder entries are skipped in the loop, so only the root key maps to "fondatore".
std::optional<std::string> RegoleUtenti::utenteDaChiave(std::string_view chiave, Segmenti& s) {
    if (!radice().empty() && chiave == radice()) return std::string("fondatore");
    for (const Utente& u : stato(s).utenti)
        if (!u.fondatore && u.chiave == chiave) return u.id;
    return std::nullopt;
}

bool RegoleUtenti::utentiAttivi(Segmenti& s) {
    const auto& utenti = stato(s).utenti;
    // Users count as active only when the first verified user is the founder.
    return !utenti.empty() && utenti.front().fondatore;
}

bool RegoleUtenti::multiutente(Segmenti& s) {
    const StatoUtenti& st = stato(s);
    return st.prima.has_value() || st.utenti.size() > 1;
}

Politica RegoleUtenti::politica(Segmenti& s) {
    const StatoUtenti& st = stato(s);
    Politica p;
    p.prima = st.prima;
    // Only a removal shuts someone's later segments out: a leaving is written in a segment of
    // the leaver's own, after the list it signs.
    for (const auto& [id, segmenti] : st.esclusi)
        p.esclusi.emplace(id, segmenti);
    return p;
}

void RegoleUtenti::aggiungiAccesso(BloccoAccesso blocco, BustaAperta busta) {
    accessi_.push_back({std::move(blocco), std::move(busta)});
}

// A block is trusted when its signature is valid and its signing key belongs to the user it names.
// The founder is always trusted. Any other user must not be revoked. At epoch 0 that is enough;
// above 0 the user must also administer and not have left.
bool RegoleUtenti::bloccoFidato(const BloccoAccesso& blocco, std::uint64_t epoca, Segmenti& s) {
    if (!firmaBloccoValida(blocco)) return false;
    const auto chi = utenteDaChiave(blocco.chiaveDa, s);
    if (!chi || *chi != blocco.da) return false;
    if (*chi == "fondatore") return true;
    const Utente* u = utente(*chi, s);
    if (!u || u->revocato) return false;
    return epoca == 0 || (u->permessi.amministra && !u->uscito);
}

bool RegoleUtenti::decifratoCon(const MetaSegmento& meta, VistaByte k, const Anello& anello) {
    return meta.chiaveBunch < anello.chiavi().size() &&
           stessiByte(anello.chiavi()[meta.chiaveBunch].k, k);
}

// For the founder's opening, epoch-0 keys from blocks are never added here, since the ring already
// starts with the header's key. For an invited opener, keys from untrusted blocks join untrusted,
// and only when their bytes are not in the ring under any epoch.
bool RegoleUtenti::aggiornaChiavi(Anello& anello, Segmenti& s) {
    const bool invitato = !apertaDalFondatore();
    bool cambiato = false;
    for (const Accesso& a : accessi_) {
        for (const ChiaveEpoca& c : a.busta.tutte) {
            // Never demoted within an opening: a key its administrator gave out before leaving
            // stays trusted, and the leaving is only read with the keys of that epoch.
            if ((invitato || c.epoca > 0) && bloccoFidato(a.blocco, c.epoca, s)) {
                // `aggiungi` comes before `||` so it runs even once `cambiato` is already true.
                cambiato = anello.aggiungi(c.epoca, c.k, true) || cambiato;
            } else if (invitato) {
                const bool gia =
                    std::any_of(anello.chiavi().begin(), anello.chiavi().end(),
                                [&](const ChiaveAnello& k) { return stessiByte(k.k, c.k); });
                if (!gia) cambiato = anello.aggiungi(c.epoca, c.k, false) || cambiato;
            }
        }
    }
    if (cambiato) registroCambiato();
    return cambiato;
}

// Drops every key and access structure held for this opening.
void RegoleUtenti::azzeraChiavi() noexcept {
    accessi_.clear();
    scelta_.reset();
    busteAperte_.clear();
    cassetta_.azzera();
    chiaviPerRec_.clear();
    identita_ = nullptr;
}

// Only blocks with a valid signature are recorded. Whether the signer administers is checked later
// in `epoca`, against the state at that time.
void RegoleUtenti::bloccoVisto(const BloccoAccesso& blocco) {
    if (firmaBloccoValida(blocco))
        epocheViste_.emplace_back(blocco.epoca, blocco.da, blocco.chiaveDa);
}

// The result is the largest of the register's epoch, the chosen epoch, and any seen block's epoch
// signed by its own author who administers now. Example: register 2, choice 3, a block at 5 by an
// administrator gives 5; the same block by a non-administrator gives 3.
std::uint64_t RegoleUtenti::epoca(Segmenti& s) {
    std::uint64_t e = stato(s).epoca;
    if (scelta_) e = std::max(e, scelta_->epoca);
    for (const auto& [epoca, da, chiaveDa] : epocheViste_) {
        if (epoca <= e) continue;
        const auto chi = utenteDaChiave(chiaveDa, s);
        if (!chi || *chi != da) continue;
        if (!amministratore(*chi, s)) continue;
        e = epoca;
    }
    return e;
}

// A key is committed to an epoch when a segment backs it. At epoch 0, the founder's opening checks
// the ring's first key; any other opener needs a root-signed segment decrypted with `k`. Above 0,
// a verified revocation for `e` must match a raw one with the same signer, whose segment that
// signer signed and `k` decrypted.
bool RegoleUtenti::impegnata(VistaByte k, std::uint64_t e, Segmenti& s) {
    const Anello& anello = s.anello();
    if (e == 0) {
        // The founder's ring starts with the header's key, trusted at epoch 0.
        if (apertaDalFondatore()) {
            return !anello.chiavi().empty() && anello.chiavi().front().epoca == 0 &&
                   stessiByte(anello.chiavi().front().k, k);
        }
        for (const auto& [nome, meta] : s.metaSegmenti()) {
            if (meta.chiaveFirma && *meta.chiaveFirma == radice() && decifratoCon(meta, k, anello))
                return true;
        }
        return false;
    }
    for (const Revoca& r : stato(s).revoche) {
        if (r.epoca != e) continue;
        for (const RevocaGrezza& g : revocheGrezze_) {
            if (g.epoca != e || g.chiaveDa != r.chiaveDa) continue;
            const MetaSegmento* meta = s.metaSeg(g.segmento);
            if (meta && meta->chiaveFirma == r.chiaveDa && decifratoCon(*meta, k, anello))
                return true;
        }
    }
    return false;
}

std::vector<VistaByte> RegoleUtenti::chiaviImpegnate(std::uint64_t e, const Anello& anello,
                                                     Segmenti& s) {
    std::vector<VistaByte> chiavi;
    // Each trusted key of epoch `e` is tested once, even if its bytes appear more than once.
    for (const ChiaveAnello& c : anello.chiavi()) {
        if (!c.fidata || c.epoca != e) continue;
        if (std::any_of(chiavi.begin(), chiavi.end(),
                        [&](VistaByte k) { return stessiByte(k, c.k); }))
            continue;
        if (impegnata(c.k, e, s)) chiavi.push_back(c.k);
    }
    return chiavi;
}

void RegoleUtenti::scegli(std::uint64_t e, VistaByte k, Anello& anello) {
    anello.aggiungi(e, k, true);
    scelta_ = Scelta{e, BufferSicuro::da(k)};
    registroCambiato();
}

// Tries, in order: the local choice for the current epoch, then the committed keys, then the base
// rule for the founder at epoch 0. Otherwise it raises the missing-key error.
VistaByte RegoleUtenti::chiaveScrittura(const Anello& anello, Segmenti& s) {
    const std::uint64_t e = epoca(s);
    if (scelta_ && scelta_->epoca == e) return scelta_->k;
    std::vector<VistaByte> chiavi = chiaviImpegnate(e, anello, s);
    if (chiavi.size() > 1) {
        // Two administrators made this epoch at once: every device picks the same key.
        return *std::min_element(chiavi.begin(), chiavi.end(), [](VistaByte a, VistaByte b) {
            return improntaCorta(a) < improntaCorta(b);
        });
    }
    if (!chiavi.empty()) return chiavi.front();
    if (e == 0 && apertaDalFondatore()) return RegoleAccesso::chiaveScrittura(anello, s);
    throw ErroreCassaforte(std::string(kSenzaChiaveAttuale));
}

// Permissions are taken at the operation's own time, read from its hlc, so a version written while
// its author administered still counts.
bool RegoleUtenti::scrittaDaAmministratore(const OpAccolta& op, Segmenti& s) {
    if (op.autore == kFondatore) return true;
    const Utente* u = utente(op.autore, s);
    return u && permessiAl(*u, tempoDi(op.op.hlc)).amministra;
}

// Administers now: holds `amministra` and is neither revoked nor gone.
bool RegoleUtenti::amministratore(std::string_view autore, Segmenti& s) {
    if (autore == "fondatore") return true;
    const Utente* u = utente(autore, s);
    return u && u->permessi.amministra && !u->revocato && !u->uscito;
}

}  // namespace tovrin
