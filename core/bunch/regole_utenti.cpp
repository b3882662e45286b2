#include "core/bunch/regole_utenti.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/bunch/identificativi.h"
#include "core/bunch/segmenti.h"
#include "core/crypto/confronti.h"
#include "core/crypto/errore.h"

namespace tovrin {

RegoleUtenti::RegoleUtenti(std::string radice, std::string io, bool conUtenti)
    : RegoleAccesso(std::move(radice)), io_(std::move(io)), conUtenti_(conUtenti) {}

std::vector<VoceRaccolta> RegoleUtenti::raccogli(Segmenti& s) {
    // Equal entries (same key, same value) are one, with every segment they came in.
    std::map<std::pair<std::string, std::string>, VoceRaccolta> voci;
    const auto& anello = s.anello().chiavi();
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
    for (auto& [chiave, voce] : voci)
        elenco.push_back(std::move(voce));
    return elenco;
}

const StatoUtenti& RegoleUtenti::stato(Segmenti& s) {
    if (!stato_) stato_ = verificaUtenti(s.idBunch(), raccogli(s), radice());
    return *stato_;
}

const Utente* RegoleUtenti::utente(std::string_view id, Segmenti& s) {
    for (const Utente& u : stato(s).utenti)
        if (u.id == id) return &u;
    return nullptr;
}

std::optional<std::string> RegoleUtenti::utenteDaChiave(std::string_view chiave, Segmenti& s) {
    if (!radice().empty() && chiave == radice()) return std::string("fondatore");
    for (const Utente& u : stato(s).utenti)
        if (!u.fondatore && u.chiave == chiave) return u.id;
    return std::nullopt;
}

bool RegoleUtenti::utentiAttivi(Segmenti& s) {
    const auto& utenti = stato(s).utenti;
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
    for (const auto& [id, segmenti] : st.esclusi)
        p.esclusi.emplace(id, segmenti);
    // A user who left keeps only the segments their leaving lists.
    for (const Uscita& u : st.uscite)
        p.esclusi[u.id].insert(u.segmenti.begin(), u.segmenti.end());
    return p;
}

void RegoleUtenti::aggiungiAccesso(BloccoAccesso blocco, BustaAperta busta) {
    accessi_.push_back({std::move(blocco), std::move(busta)});
}

bool RegoleUtenti::bloccoFidato(const BloccoAccesso& blocco, std::uint64_t epoca, Segmenti& s) {
    if (!firmaBloccoValida(blocco)) return false;
    const auto chi = utenteDaChiave(blocco.chiaveDa, s);
    if (!chi || *chi != blocco.da) return false;
    if (*chi == "fondatore") return true;
    const Utente* u = utente(*chi, s);
    if (!u || u->revocato) return false;
    return epoca == 0 || (u->permessi.amministra && !u->uscito);
}

bool RegoleUtenti::aggiornaChiavi(Anello& anello, Segmenti& s) {
    const bool invitato = !apertaDalFondatore();
    bool cambiato = false;
    for (const Accesso& a : accessi_) {
        for (const ChiaveEpoca& c : a.busta.tutte) {
            if ((invitato || c.epoca > 0) && bloccoFidato(a.blocco, c.epoca, s)) {
                cambiato = anello.aggiungi(c.epoca, c.k, true) || cambiato;
            } else if (invitato) {
                const bool gia =
                    std::any_of(anello.chiavi().begin(), anello.chiavi().end(),
                                [&](const ChiaveAnello& k) { return stessiByte(k.k, c.k); });
                if (!gia) cambiato = anello.aggiungi(c.epoca, c.k, false) || cambiato;
            }
        }
    }
    if (cambiato) stato_.reset();
    return cambiato;
}

bool RegoleUtenti::amministratore(std::string_view autore, Segmenti& s) {
    if (autore == "fondatore") return true;
    const Utente* u = utente(autore, s);
    return u && u->permessi.amministra && !u->revocato && !u->uscito;
}

}  // namespace tovrin
