/*
 * Builds a copy of an open Bunch under a new password in an in-memory place, then keeps it in step
 * with the old one. crea copies each readable login with salvaMolti and records two things for
 * each one: the new record it became and the version carried. It then closes and reopens the new
 * Bunch to count its logins, and keeps it open. segui walks the old list against those two maps:
 * unchanged versions are skipped, new or changed ones are saved again, and mapped logins no longer
 * listed are deleted in the new Bunch. file and blocchiNuovi read the blocks held by the in-memory
 * place, always leaving out the kCopia block.
 */
#include "replication/sync/trascodifica.h"

#include <set>
#include <utility>
#include <vector>

#include "core/bunch/errori.h"
#include "core/bunch/nomi_blocchi.h"
#include "replication/places/formato_file.h"

namespace tovrin {

namespace {

// Name of the map carried over by crea and compared again by segui.
constexpr std::string_view kPreferenze = "preferenze";

// A login as the old Bunch reads it now; nothing for one it cannot read whole.
std::optional<VoceSalvataggio> daPortare(Cassaforte& vecchia, const std::string& rec,
                                         std::optional<std::string> nuovo) {
    const std::shared_ptr<const Testata> testata = vecchia.testataLogin(rec);
    std::optional<Corpo> corpo = vecchia.corpo(rec);
    // Header and body must both be readable; otherwise the login is skipped whole.
    if (!testata || !corpo) return std::nullopt;
    // nuovo is empty for a first copy in crea, and holds the mapped new record when segui carries
    // a change.
    return VoceSalvataggio{std::move(nuovo), *testata, std::move(*corpo), {}, {}};
}

std::string nomeFondatore(Cassaforte& c) {
    for (const auto& u : c.statoUtenti().utenti)
        if (u.fondatore) return u.nome;
    // Fallback name when no user is marked as founder.
    return "Proprietario";
}

}  // namespace

QCoro::Task<std::unique_ptr<Trascodifica>> Trascodifica::crea(Cassaforte& vecchia,
                                                              const BufferSicuro& password,
                                                              std::string etichetta,
                                                              std::string dispositivo,
                                                              ParametriKdf kdf, Orario* orario) {
    std::unique_ptr<Trascodifica> t(new Trascodifica);
    t->luogo_ = std::make_shared<LuogoMemoria>("trascodifica");
    OpzioniCrea opzioni;
    // An empty label falls back to the old header's "etichetta", which is itself empty if the
    // header lacks it.
    opzioni.etichetta = etichetta.empty() ? vecchia.testata().value("etichetta", "") : etichetta;
    opzioni.dispositivo = dispositivo;
    opzioni.kdf = kdf;
    opzioni.orario = orario;
    std::unique_ptr<Cassaforte> nuova = co_await Cassaforte::crea(t->luogo_, password, opzioni);
    // Holds a reference to the variable, not the object, so if the count check throws after the
    // reopen, the reopened Bunch is closed. Once nuova has been moved into t->nuova_, it is null
    // and nothing is closed twice.
    struct Chiudi {
        std::unique_ptr<Cassaforte>& c;
        ~Chiudi() {
            if (c) c->chiudi();
        }
    } chiudi{nuova};
    // Deposits are taken from the start, as by any new Bunch.
    co_await nuova->preparaDepositi();

    std::vector<VoceSalvataggio> voci;
    std::vector<std::pair<std::string, std::string>> portati;  // old record, its version
    const std::vector<VoceElenco> elenco = vecchia.elenco();
    for (const VoceElenco& v : elenco) {
        if (auto voce = daPortare(vecchia, v.rec, std::nullopt)) {
            voci.push_back(std::move(*voce));
            // portati grows in step with voci, so the i-th saved record maps back to the i-th old
            // record.
            portati.emplace_back(v.rec, v.versione);
        }
    }
    // Deleted logins are only counted from the list that includes them; none are carried over.
    for (const VoceElenco& v : vecchia.elenco(true))
        if (v.eliminato) ++t->eliminatiLasciati_;
    if (!voci.empty()) {
        const EsitoSalvaMolti salvati = co_await nuova->salvaMolti(std::move(voci));
        // Loops over the records salvaMolti returned, pairing each with portati in the same order.
        for (std::size_t i = 0; i < salvati.rec.size(); ++i) {
            t->nuovoDi_[portati[i].first] = salvati.rec[i];
            t->versioneDi_[portati[i].first] = portati[i].second;
        }
    }
    // The favourite labels go along; the list of replicas does not.
    t->preferenze_ = vecchia.mappa(kPreferenze);
    if (!t->preferenze_.empty())
        co_await nuova->scriviMappa(std::string(kPreferenze), t->preferenze_);
    // Users are switched on in the new Bunch only if they are active in the old one, under the old
    // founder's name.
    if (vecchia.utentiAttivi()) co_await nuova->attivaUtenti(nomeFondatore(vecchia));
    // Closed first, so the following apri reads the new Bunch back from the in-memory place.
    nuova->chiudi();

    // Checked as anyone will find it: opened again with the new password.
    nuova = co_await Cassaforte::apri(t->luogo_, password, dispositivo);
    const std::size_t contati = nuova->elenco().size();
    // For example, if 12 logins were saved but the reopened Bunch lists 11, crea throws and the
    // caller gets no Trascodifica.
    if (contati != t->nuovoDi_.size()) {
        throw ErroreCassaforte("Trascodifica incompleta: " + std::to_string(contati) +
                               " login invece di " + std::to_string(t->nuovoDi_.size()) + ".");
    }
    t->nuova_ = std::move(nuova);
    co_return t;
}

Trascodifica::~Trascodifica() {
    // After prendi has handed the Bunch over, nuova_ is null and nothing is closed here.
    if (nuova_) nuova_->chiudi();
}

QCoro::Task<bool> Trascodifica::segui(Cassaforte& vecchia) {
    bool scritto = false;
    std::vector<VoceSalvataggio> voci;
    std::vector<std::pair<std::string, std::string>> portati;
    std::set<std::string> ancora;
    const std::vector<VoceElenco> elenco = vecchia.elenco();
    for (const VoceElenco& v : elenco) {
        const auto versione = versioneDi_.find(v.rec);
        // A login whose version matches the one carried is unchanged: it is kept and not read
        // again.
        if (versione != versioneDi_.end() && versione->second == v.versione) {
            ancora.insert(v.rec);
            continue;
        }
        const auto nuovo = nuovoDi_.find(v.rec);
        auto voce = daPortare(
            vecchia, v.rec,
            nuovo == nuovoDi_.end() ? std::nullopt : std::optional<std::string>(nuovo->second));
        // A changed login that can no longer be read stays out of ancora, so the loop below
        // deletes its copy from the new Bunch.
        if (!voce) continue;
        ancora.insert(v.rec);
        voci.push_back(std::move(*voce));
        portati.emplace_back(v.rec, v.versione);
    }
    if (!voci.empty()) {
        const EsitoSalvaMolti salvati = co_await nuova_->salvaMolti(std::move(voci));
        for (std::size_t i = 0; i < salvati.rec.size(); ++i) {
            nuovoDi_[portati[i].first] = salvati.rec[i];
            versioneDi_[portati[i].first] = portati[i].second;
        }
        scritto = true;
    }
    // Deleted in the old Bunch since: deleted in the new one.
    for (auto it = nuovoDi_.begin(); it != nuovoDi_.end();) {
        if (ancora.contains(it->first)) {
            ++it;
            continue;
        }
        co_await nuova_->elimina(it->second);
        versioneDi_.erase(it->first);
        it = nuovoDi_.erase(it);
        ++eliminatiLasciati_;
        scritto = true;
    }
    nlohmann::ordered_json preferenze = vecchia.mappa(kPreferenze);
    // The whole map is compared, so any change rewrites it once and becomes the new reference.
    if (preferenze != preferenze_) {
        co_await nuova_->scriviMappa(std::string(kPreferenze), preferenze);
        preferenze_ = std::move(preferenze);
        scritto = true;
    }
    co_return scritto;
}

Byte Trascodifica::file() const {
    // The header first, where a reader of the file's start looks for it.
    std::vector<BloccoDaScrivere> tutti;
    const auto& tenuti = luogo_->blocchi();
    // at throws if the place holds no header block.
    tutti.push_back({blocchi::kTestata, tenuti.at(std::string(blocchi::kTestata))});
    for (const auto& [nome, dati] : tenuti)
        if (nome != blocchi::kTestata && nome != blocchi::kCopia) tutti.push_back({nome, dati});
    return scriviFile(tutti);
}

std::vector<BloccoNominato> Trascodifica::blocchiNuovi() const {
    std::vector<BloccoNominato> tutti;
    for (const auto& [nome, dati] : luogo_->blocchi())
        if (nome != blocchi::kCopia) tutti.push_back({nome, dati});
    return tutti;
}

const nlohmann::ordered_json& Trascodifica::testata() const {
    return nuova_->testata();
}

std::string Trascodifica::id() const {
    return nuova_->id();
}

}  // namespace tovrin
