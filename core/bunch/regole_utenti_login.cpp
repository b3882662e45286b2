// The rules of private logins: which versions count, and the login keys sealed per reader.

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/bunch/errori.h"
#include "core/bunch/identificativi.h"
#include "core/bunch/legami.h"
#include "core/bunch/regole_utenti.h"
#include "core/bunch/segmenti.h"
#include "core/crypto/cifratura.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"

namespace tovrin {

// Returns the key inside an envelope, opening each envelope text once; with no identity there is
// none. Each opened text is also listed under its record, so `chiavePrivata` can try every key
// opened for that record.
std::optional<VistaByte> RegoleUtenti::apriBusta(std::string_view idBunch, std::string_view rec,
                                                 const std::string& busta) {
    if (!identita_) return std::nullopt;
    if (const auto it = busteAperte_.find(busta); it != busteAperte_.end())
        return cassetta_.chiave(it->second);
    // Opens straight into the next slot; `tieni`, reached only on success, keeps it and gives its
    // index.
    if (!apriChiaveLogin(busta, identita_->box, idBunch, rec, cassetta_.prossimo()))
        return std::nullopt;
    const std::size_t posto = cassetta_.tieni();
    chiaviPerRec_[std::string(rec)].push_back(busta);
    busteAperte_.emplace(busta, posto);
    return cassetta_.chiave(posto);
}

// Opens the opener's envelopes for many versions at once, before they are judged, and stores the
// header test in `apreCache_` so `apreLaMia` does not repeat it.
void RegoleUtenti::preparaChiaviPrivate(const std::vector<const OpAccolta*>& ops, Segmenti& s,
                                        const InParallelo& parallelo) {
    if (!identita_) return;
    struct DaAprire {
        const OpAccolta* op;
        const std::string* busta;
    };
    std::vector<DaAprire> daAprire;
    std::unordered_set<std::string_view> viste;
    for (const OpAccolta* op : ops) {
        const auto mia = op->op.buste.find(io_);
        if (mia == op->op.buste.end() || !mia->is_string()) continue;
        const std::string& busta = mia->get_ref<const std::string&>();
        // Skips texts already opened, and repeats within this call.
        if (busteAperte_.contains(busta) || !viste.insert(busta).second) continue;
        daAprire.push_back({op, &busta});
    }
    // With one envelope or none, the one-by-one path in `apreLaMia` is left to open it.
    if (daAprire.size() < 2) return;
    // Opened side by side in one guarded block, then kept in order. Each version's header is
    // read there with its key: the test of the opener's own envelope, and the row it lists.
    BufferSicuro aperte(daAprire.size() * CassettaChiavi::kLunghezza);
    // `char` instead of `bool`, so each thread writes its own byte.
    std::vector<char> riuscite(daAprire.size(), 0);
    std::vector<char> leggeTestata(daAprire.size(), 0);
    parallelo(daAprire.size(), [&](std::size_t i) {
        const std::span<std::uint8_t> chiave(aperte.data() + i * CassettaChiavi::kLunghezza,
                                             CassettaChiavi::kLunghezza);
        const OpAccolta& op = *daAprire[i].op;
        riuscite[i] =
            apriChiaveLogin(*daAprire[i].busta, identita_->box, s.idBunch(), op.op.rec, chiave);
        leggeTestata[i] = riuscite[i] && s.leggiTestataCon(op, chiave);
    });
    // The results are stored on this thread only, in batch order, so the slots follow the order of
    // `ops`.
    for (std::size_t i = 0; i < daAprire.size(); ++i) {
        // Failures are cached too, as false, so `apreLaMia` does not retry them.
        apreCache_.emplace(daAprire[i].op, leggeTestata[i] != 0);
        if (!riuscite[i]) continue;
        const std::span<std::uint8_t> posto = cassetta_.prossimo();
        std::memcpy(posto.data(), aperte.data() + i * CassettaChiavi::kLunghezza, posto.size());
        const std::size_t indice = cassetta_.tieni();
        chiaviPerRec_[daAprire[i].op->op.rec].push_back(*daAprire[i].busta);
        busteAperte_.emplace(*daAprire[i].busta, indice);
    }
}

// True only if this version has a text envelope for the opener, it opens, and its key reads the
// header. The answer is cached per version.
bool RegoleUtenti::apreLaMia(const OpAccolta& op, Segmenti& s) {
    if (const auto it = apreCache_.find(&op); it != apreCache_.end()) return it->second;
    bool apre = false;
    const auto mia = op.op.buste.find(io_);
    if (mia != op.op.buste.end() && mia->is_string()) {
        const auto k = apriBusta(s.idBunch(), op.op.rec, mia->get<std::string>());
        apre = k && s.leggiTestataCon(op, *k);
    }
    apreCache_.emplace(&op, apre);
    return apre;
}

// Every envelope must belong to the owner or someone listed, and must be text; the owner must have
// one. A listed reader may lack one only if known and removed or gone. E.g. list {owner a, b} with
// envelopes {a, b, c}: "c" marks the record and fails.
bool RegoleUtenti::busteInRegola(const OpAccolta& op, const AccessoLogin& accesso, Segmenti& s) {
    const auto& buste = op.op.buste;
    for (const auto& [id, busta] : buste.items()) {
        if (id != accesso.proprietario && !accesso.accesso.contains(id)) {
            // Sealed for someone the owner did not choose: the owner's next edit draws a new key.
            trapelate_.insert(op.op.rec);
            return false;
        }
        if (!busta.is_string()) return false;
    }
    if (!buste.contains(accesso.proprietario)) return false;
    for (const auto& [id, livello] : accesso.accesso) {
        if (buste.contains(id)) continue;
        const Utente* u = utente(id, s);
        if (!u || !(u->revocato || u->uscito)) return false;
    }
    // A deletion carries the previous envelopes unchanged and is not tested this way.
    if (accesso.proprietario == io_ && !op.op.elimina) return apreLaMia(op, s);
    return true;
}

// Judged once per version. `inCorso` is stored first, so a base chain that leads back to this
// version reads it as not authorised. A first version must be written by the owner; a later one
// needs an authorised base with the same owner.
bool RegoleUtenti::autorizzata(const OpAccolta& op, const std::vector<const OpAccolta*>& ops,
                               std::string_view proprietario, Segmenti& s) {
    if (const auto it = giudizi_.find(&op); it != giudizi_.end()) return it->second == Giudizio::si;
    giudizi_.emplace(&op, Giudizio::inCorso);
    const auto giudica = [&]() -> bool {
        const std::optional<AccessoLogin> accesso = leggiAccesso(op.op.acl);
        if (!accesso || !op.op.buste.is_object() || accesso->proprietario != proprietario)
            return false;
        if (!op.op.base) return op.autore == proprietario && busteInRegola(op, *accesso, s);
        // Several entries can share one id; the first authorised one is the base.
        const auto base = std::find_if(ops.begin(), ops.end(), [&](const OpAccolta* b) {
            return b->op.id == *op.op.base && autorizzata(*b, ops, proprietario, s);
        });
        if (base == ops.end()) return false;
        const std::optional<AccessoLogin> prima = leggiAccesso((*base)->op.acl);
        if (!prima || prima->proprietario != proprietario) return false;
        if (op.autore != prima->proprietario) {
            // An editor writes new content under the same list; only the owner changes it.
            const auto suo = prima->accesso.find(op.autore);
            if (suo == prima->accesso.end() || suo->second != AccessoLogin::kModifica ||
                *accesso != *prima) {
                return false;
            }
        }
        return busteInRegola(op, *accesso, s);
    };
    const bool si = giudica();
    giudizi_[&op] = si ? Giudizio::si : Giudizio::no;
    return si;
}

// Keeps the versions that count, in their given order.
std::vector<const OpAccolta*> RegoleUtenti::autorizzate(std::string_view rec,
                                                        std::vector<const OpAccolta*> ops,
                                                        Segmenti& s) {
    const std::optional<std::string> proprietario = proprietarioRec(rec);
    std::vector<const OpAccolta*> valide;
    valide.reserve(ops.size());
    for (const OpAccolta* op : ops) {
        // A whole-Bunch login: the founder's and the administrators', judged when written.
        const bool ok = proprietario ? autorizzata(*op, ops, *proprietario, s)
                                     : scrittaDaAmministratore(*op, s);
        if (ok) valide.push_back(op);
    }
    return valide;
}

// Tries the opener's envelope in this version first. Failing that, it opens the envelopes of the
// record's counted versions (once, when none is opened yet) and returns the first key that reads
// this version's header.
VistaByte RegoleUtenti::chiavePrivata(std::string_view rec, const OpAccolta& op, Segmenti& s) {
    const auto aperta = [&](const OpAccolta& o) -> std::optional<VistaByte> {
        const auto mia = o.op.buste.find(io_);
        if (mia == o.op.buste.end() || !mia->is_string()) return std::nullopt;
        return apriBusta(s.idBunch(), rec, mia->get<std::string>());
    };
    if (const auto k = aperta(op)) return *k;
    const std::string chiave(rec);
    if (!chiaviPerRec_.contains(chiave)) {
        for (const OpAccolta* altra : s.ordinate(rec))
            aperta(*altra);
    }
    if (const auto raccolte = chiaviPerRec_.find(chiave); raccolte != chiaviPerRec_.end()) {
        for (const std::string& busta : raccolte->second) {
            const VistaByte k = cassetta_.chiave(busteAperte_.at(busta));
            if (s.leggiTestataCon(op, k)) return k;
        }
    }
    throw ErroreCassaforte("Questo login non è condiviso con te.");
}

// Seals the key for the owner and each listed reader. Active users get it under their register
// key; the opener, when not active, under its own identity; known removed or departed users get
// none.
nlohmann::ordered_json RegoleUtenti::busteDi(std::string_view rec, VistaByte chiave,
                                             const AccessoLogin& accesso, Segmenti& s) {
    nlohmann::ordered_json buste = nlohmann::ordered_json::object();
    std::vector<std::string_view> lettori{accesso.proprietario};
    for (const auto& [id, livello] : accesso.accesso)
        lettori.push_back(id);
    for (std::string_view id : lettori) {
        const Utente* u = utente(id, s);
        if (u && !u->revocato && !u->uscito) {
            buste[std::string(id)] = sigillaChiaveLogin(u->box, s.idBunch(), rec, chiave);
        } else if (id == io_ && identita_) {
            buste[std::string(id)] =
                sigillaChiaveLogin(aBase64Url(identita_->box.pubblica), s.idBunch(), rec, chiave);
        } else if (!u) {
            // A version without this reader's envelope would not count anywhere: nothing is
            // written rather than a save lost in silence.
            throw ErroreCassaforte("Non posso sigillare la chiave del login per «" +
                                   std::string(id) + "»: non è tra gli utenti del Bunch.");
        }
    }
    return buste;
}

// True only where an envelope was sealed for an outsider and the opener owns the record;
// `preparaOp` then draws a new key.
bool RegoleUtenti::chiaveDaRinnovare(std::string_view rec) {
    return trapelate_.contains(rec) && proprietarioRec(rec) == io_;
}

}  // namespace tovrin
