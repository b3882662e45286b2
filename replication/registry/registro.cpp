/*
 * Keeps the device's registry of Bunches and their replica records as one JSON value in the store,
 * with a cached copy in memory. Reads go through aggiorna, which reloads only when data_version
 * shows another connection committed, and flags such reloads for controllaCambi to announce to
 * registered handlers. applica runs an edit inside the store's write transaction: it rereads the
 * stored value, edits a copy, saves it only if the serialised text changed, and replaces the cache
 * only after the commit. Each mutator hands an edit to modifica; an unknown Bunch or record makes
 * most of them change nothing. Deleted Bunches move to a separate list of replicas still to settle
 * and tombstones.
 */
#include "replication/registry/registro.h"

#include <algorithm>
#include <limits>

#include "core/bunch/errori.h"
#include "core/bunch/lettura_json.h"
#include "core/crypto/casuali.h"
#include "core/crypto/errore.h"
#include "core/crypto/spazi_js.h"
#include "core/logins/tempo.h"

namespace tovrin {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kAlfabetoId = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kLunghezzaId = 8;
// A sentinel meaning "nothing read yet"; it forces the next aggiorna to load without counting as a
// change made elsewhere.
constexpr std::int64_t kMaiLetto = std::numeric_limits<std::int64_t>::min();

// Exactly 8 characters, each a lower-case letter or digit; carica replaces any other device id.
bool idValido(std::string_view id) {
    return id.size() == kLunghezzaId && std::all_of(id.begin(), id.end(), [](char c) {
               return kAlfabetoId.find(c) != std::string_view::npos;
           });
}

// A header is copied and written out with the registry, both by recursion: one nested deeper
// than any reader of this program takes came from elsewhere and is not kept.
void controllaTestata(const Json& testata) {
    if (profonditaJson(testata) > kProfonditaJson) {
        throw ErroreCassaforte("Il file tovrin.json non è leggibile.");
    }
}

// Gives an empty string rather than throwing when the field is absent or not text.
std::string testoDi(const Json& j, const char* campo) {
    auto it = j.find(campo);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The preferred record still exists.
bool conPreferita(const VoceRegistro& voce) {
    // False when no preferred id is set or it names a record no longer present.
    return voce.copiaPreferita && voce.trova(*voce.copiaPreferita);
}

// After the preferred record was detached or removed: the first one not detached, or none.
void spostaPreferita(VoceRegistro& voce) {
    // Cleared first, so a Bunch whose records are all detached ends with no preferred record.
    voce.copiaPreferita.reset();
    for (const auto& c : voce.copie) {
        if (!c.dissociata) {
            voce.copiaPreferita = c.id;
            return;
        }
    }
}

template <typename V, typename P>
void togliSe(V& elenco, P predicato) {
    // Erase-remove: drops every matching element in one pass and keeps the others in order.
    elenco.erase(std::remove_if(elenco.begin(), elenco.end(), predicato), elenco.end());
}

}  // namespace

std::string nomeDispositivoPredefinito() {
#if defined(__ANDROID__)
    constexpr const char* piattaforma = "Android";
#elif defined(__APPLE__)
    constexpr const char* piattaforma = "Mac";
#elif defined(_WIN32)
    constexpr const char* piattaforma = "Windows";
#elif defined(__linux__)
    constexpr const char* piattaforma = "Linux";
#else
    constexpr const char* piattaforma = "dispositivo";
#endif
    // For example "Linux · app" on a Linux build.
    return std::string(piattaforma) + " · app";
}

Registro::Registro(ArchivioRegistro& archivio, Orario& orario, Casuale casuale,
                   std::string nomePredefinito)
    : archivio_(archivio), orario_(orario), casuale_(std::move(casuale)), versione_(kMaiLetto) {
    carica(nomePredefinito);
}

Registro::Registro(ArchivioRegistro& archivio)
    : Registro(archivio, orarioDiSistema(), [](std::size_t n) { return casuali(n); }) {}

void Registro::carica(const std::string& nomePredefinito) {
    modifica([&](ValoreRegistro& v) {
        // Brings any stored value up to format 1 with a valid device id; a fresh store gets a new
        // random id here.
        v.v = 1;
        if (!idValido(v.dispositivo)) v.dispositivo = nuovoId();
        // Replaces the name only while it is unset or still equal to the id, so a name the user
        // chose survives; an empty default changes nothing.
        if ((!v.nomeDispositivo || *v.nomeDispositivo == v.dispositivo) &&
            !nomePredefinito.empty()) {
            v.nomeDispositivo = nomePredefinito;
        }
    });
    // Loading on construction is not news for the handlers.
    cambiatoAltrove_ = false;
}

std::string Registro::adesso() const {
    return isoDaMs(orario_.adessoMs());
}

std::string Registro::nuovoId() const {
    // One random byte per character, mapped by modulo 36: byte 40 gives index 4, 'e'.
    const Byte casuali = casuale_(kLunghezzaId);
    std::string id;
    for (std::size_t i = 0; i < kLunghezzaId; ++i)
        id.push_back(kAlfabetoId[casuali.at(i) % kAlfabetoId.size()]);
    return id;
}

bool Registro::aggiorna() const {
    // An unchanged number means no other connection has committed, so the cache is current and
    // nothing is read.
    const std::int64_t versione = archivio_.versioneDati();
    if (versione == versione_) return false;
    const std::optional<std::string> testo = archivio_.carica();
    ValoreRegistro letto;
    // With no stored text yet the value stays default-constructed.
    if (testo) {
        Json j;
        try {
            j = Json::parse(*testo);
        } catch (const std::exception&) {
            // Text that is not JSON fails the whole read, and the cache keeps its previous value.
            throw Errore("Il registro del dispositivo non è leggibile.");
        }
        letto = valoreDaJson(j);
    }
    const bool primaLettura = versione_ == kMaiLetto;
    valore_ = std::move(letto);
    // Keeps the re-serialised form rather than the raw stored text, so applica compares like with
    // like; empty means nothing stored yet.
    testo_ = testo ? valoreInJson(valore_).dump() : std::string();
    versione_ = versione;
    // Any reload after the first can only come from another connection's commit.
    if (!primaLettura) cambiatoAltrove_ = true;
    return true;
}

void Registro::applica(const std::function<void(ValoreRegistro&)>& cambio) {
    std::optional<ValoreRegistro> nuovo;
    std::string testoNuovo;
    archivio_.conBlocco([&] {
        // Under the write lock the stored value is the latest and nobody else can change it.
        aggiorna();
        // The edit works on a copy, so a throwing edit or a failed commit leaves the cache at the
        // value just read.
        nuovo = valore_;
        cambio(*nuovo);
        testoNuovo = valoreInJson(*nuovo).dump();
        // An edit that changes nothing writes nothing.
        if (testoNuovo != testo_) archivio_.salva(testoNuovo);
    });
    // Committed: only now does the change become the value in memory.
    valore_ = std::move(*nuovo);
    testo_ = std::move(testoNuovo);
}

const ValoreRegistro& Registro::valore() const {
    // Reloads first if another process committed; the returned reference's contents change at the
    // next call that reloads or edits.
    aggiorna();
    return valore_;
}

void Registro::ricarica() {
    // Resetting to the sentinel forces a read and, as a first read, sets no change flag.
    versione_ = kMaiLetto;
    aggiorna();
}

bool Registro::controllaCambi() {
    aggiorna();
    // Handlers run only from this call, once per detected change, even when a different read first
    // noticed it.
    if (!cambiatoAltrove_) return false;
    cambiatoAltrove_ = false;
    for (const auto& gestore : gestori_)
        gestore();
    return true;
}

void Registro::suCambioAltrove(std::function<void()> gestore) {
    gestori_.push_back(std::move(gestore));
}

std::string Registro::dispositivo() const {
    return valore().dispositivo;
}

std::string Registro::nomeDispositivo() const {
    const auto& v = valore();
    // Falls back to the device id when no name is set.
    return v.nomeDispositivo.value_or(v.dispositivo);
}

void Registro::impostaNomeDispositivo(std::string_view nome) {
    // A name that is empty after trimming is ignored, not stored.
    const std::string rifilato(rifilaJs(nome));
    if (rifilato.empty()) return;
    modifica([&](ValoreRegistro& v) { v.nomeDispositivo = rifilato; });
}

std::vector<VoceRegistro> Registro::cassaforti() const {
    return valore().cassaforti;
}

std::optional<VoceRegistro> Registro::voce(std::string_view idBunch) const {
    const VoceRegistro* v = valore().voce(idBunch);
    if (!v) return std::nullopt;
    return *v;
}

std::optional<CopiaRegistro> Registro::copia(std::string_view idBunch,
                                             std::string_view idCopia) const {
    const VoceRegistro* v = valore().voce(idBunch);
    const CopiaRegistro* c = v ? v->trova(idCopia) : nullptr;
    if (!c) return std::nullopt;
    return *c;
}

std::optional<CopiaRegistro> Registro::copiaDaIdentita(std::string_view idBunch,
                                                       std::string_view identita) const {
    const VoceRegistro* v = valore().voce(idBunch);
    if (!v) return std::nullopt;
    for (const auto& c : v->copie) {
        // Returns the first record carrying this identity.
        if (c.idGlobale == identita) return c;
    }
    return std::nullopt;
}

std::vector<CopiaRegistro> Registro::copieAttive(std::string_view idBunch) const {
    std::vector<CopiaRegistro> attive;
    const VoceRegistro* v = valore().voce(idBunch);
    if (!v) return attive;
    // The preferred record, when active, comes first; the others follow in stored order, with the
    // preferred one skipped by address.
    const CopiaRegistro* preferita = v->copiaPreferita ? v->trova(*v->copiaPreferita) : nullptr;
    if (preferita && preferita->attiva()) attive.push_back(*preferita);
    for (const auto& c : v->copie) {
        if (c.attiva() && &c != preferita) attive.push_back(c);
    }
    return attive;
}

Registro::Aggiunta Registro::aggiungiCopia(const Json& testata, const RiferimentoLuogo& luogo,
                                           bool daCreare) {
    controllaTestata(testata);
    const std::string idBunch = testoDi(testata, "id");
    return modifica([&](ValoreRegistro& v) {
        // A Bunch deleted on this device is refused until dimenticaCancellato drops its deletion
        // record.
        if (const Cancellazione* c = v.cancellato(idBunch)) {
            throw Errore("Il Bunch «" + c->etichetta +
                         "» è stato cancellato da questo dispositivo: non lo riaggiungo. Se vuoi "
                         "davvero recuperarlo, usa «Permetti di riaggiungerlo…» fra i Bunch "
                         "cancellati.");
        }
        Aggiunta risposta;
        VoceRegistro* voce = v.voce(idBunch);
        if (!voce) {
            VoceRegistro nuova;
            nuova.id = idBunch;
            nuova.etichetta = testoDi(testata, "etichetta");
            nuova.aggiunta = adesso();
            v.cassaforti.push_back(std::move(nuova));
            // Pointer taken after push_back, so a reallocation cannot leave it pointing at old
            // storage.
            voce = &v.cassaforti.back();
            risposta.nuovaCassaforte = true;
        }
        // Keeps the first header seen; later ones arrive through ricordaTestata.
        if (voce->testata.is_null()) voce->testata = testata;
        for (const auto& c : voce->copie) {
            // The same place means the same tipo, formato and rif, whatever the description or
            // account; adding it again returns the existing record unchanged.
            if (c.tipo == luogo.tipo && c.formato == luogo.formato && c.rif == luogo.rif) {
                risposta.voce = *voce;
                risposta.copia = c;
                return risposta;
            }
        }
        CopiaRegistro c;
        // Copies the place fields into the record's base part.
        static_cast<RiferimentoLuogo&>(c) = luogo;
        // Draws again on a clash with an id already in this Bunch.
        do {
            c.id = nuovoId();
        } while (voce->trova(c.id));
        // A record added to an existing Bunch starts waiting to be aligned; the first record of a
        // new Bunch does not.
        c.daAllineare = !risposta.nuovaCassaforte;
        c.aggiunta = adesso();
        c.daCreare = daCreare;
        voce->copie.push_back(c);
        // Becomes preferred only when the Bunch has no valid preferred record.
        if (!conPreferita(*voce)) voce->copiaPreferita = c.id;
        risposta.voce = *voce;
        risposta.copia = std::move(c);
        return risposta;
    });
}

void Registro::dissocia(std::string_view idBunch, std::string_view idCopia) {
    modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        CopiaRegistro* c = voce ? voce->trova(idCopia) : nullptr;
        if (!c) return;
        c->dissociata = true;
        // A detached record no longer waits for alignment.
        c->daAllineare = false;
        if (voce->copiaPreferita == idCopia) spostaPreferita(*voce);
    });
}

void Registro::riassocia(std::string_view idBunch, std::string_view idCopia) {
    modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        CopiaRegistro* c = voce ? voce->trova(idCopia) : nullptr;
        if (!c) return;
        c->dissociata = false;
        c->daAllineare = true;
        // Takes the preferred place only if nothing valid holds it.
        if (!conPreferita(*voce)) voce->copiaPreferita = c->id;
    });
}

void Registro::rimuoviCopia(std::string_view idBunch, std::string_view idCopia) {
    modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        if (!voce || !voce->trova(idCopia)) return;
        togliSe(voce->copie, [&](const CopiaRegistro& c) { return c.id == idCopia; });
        if (voce->copiaPreferita == idCopia) spostaPreferita(*voce);
        // Removing the last record drops the Bunch entry too, without making a deletion record as
        // iniziaCancellazione does.
        if (voce->copie.empty())
            togliSe(v.cassaforti, [&](const VoceRegistro& x) { return x.id == idBunch; });
    });
}

void Registro::impostaPreferita(std::string_view idBunch, std::string_view idCopia) {
    modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        // Ignored when the record is not in this Bunch.
        if (voce && voce->trova(idCopia)) voce->copiaPreferita = std::string(idCopia);
    });
}

void Registro::rinomina(std::string_view idBunch, std::string_view etichetta) {
    const std::string rifilata(rifilaJs(etichetta));
    if (rifilata.empty()) return;
    modifica([&](ValoreRegistro& v) {
        if (VoceRegistro* voce = v.voce(idBunch)) voce->etichetta = rifilata;
    });
}

void Registro::segna(std::string_view idBunch, const std::vector<EsitoDaSegnare>& esiti) {
    // Taken once before the transaction, so every success in the batch gets the same time.
    const std::string ora = adesso();
    modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        if (!voce) return;
        for (const auto& esito : esiti) {
            CopiaRegistro* c = voce->trova(esito.copia);
            if (!c) continue;
            // A failure leaves the record pending; ultimoEsito records the text either way.
            c->daAllineare = !esito.ok;
            c->ultimoEsito = esito.testo;
            if (esito.ok) c->ultimoAllineamento = ora;
            // A success, or a result marked conTestata, clears daCreare; any other failure keeps
            // it.
            if (esito.ok || esito.conTestata) c->daCreare = false;
        }
    });
}

void Registro::segnaDaAllineare(std::string_view idBunch) {
    modifica([&](ValoreRegistro& v) {
        if (VoceRegistro* voce = v.voce(idBunch)) {
            for (auto& c : voce->copie) {
                // Records for which attiva() is false keep their flag.
                if (c.attiva()) c.daAllineare = true;
            }
        }
    });
}

void Registro::impostaIdentita(std::string_view idBunch, std::string_view idCopia,
                               std::string_view identita) {
    modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        if (CopiaRegistro* c = voce ? voce->trova(idCopia) : nullptr)
            c->idGlobale = std::string(identita);
    });
}

void Registro::impostaOccasionale(std::string_view idBunch, std::string_view idCopia,
                                  bool occasionale) {
    modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        if (CopiaRegistro* c = voce ? voce->trova(idCopia) : nullptr) c->occasionale = occasionale;
    });
}

void Registro::impostaNonQui(std::string_view idBunch, std::string_view identita, bool nonQui) {
    modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        if (!voce) return;
        // Drops every occurrence first, so the list holds the identity at most once, and
        // nonQui=false just removes it.
        togliSe(voce->nonQui, [&](const std::string& x) { return x == identita; });
        if (nonQui) voce->nonQui.emplace_back(identita);
    });
}

void Registro::segnaProceduraVista(std::string_view idBunch) {
    const std::string ora = adesso();
    modifica([&](ValoreRegistro& v) {
        if (VoceRegistro* voce = v.voce(idBunch)) voce->proceduraVista = ora;
    });
}

void Registro::segnaApertura(std::string_view idBunch) {
    const std::string ora = adesso();
    modifica([&](ValoreRegistro& v) {
        if (VoceRegistro* voce = v.voce(idBunch)) voce->ultimaApertura = ora;
    });
}

void Registro::segnaMorta(std::string_view idBunch, std::string_view identita, bool morta) {
    modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        if (!voce) return;
        for (auto& c : voce->copie) {
            // Matches by global identity, so every record of this Bunch that carries it changes.
            if (c.idGlobale != identita) continue;
            c.morta = morta;
            // Marking dead also detaches and stops alignment; reviving reattaches and asks for
            // alignment.
            c.dissociata = morta;
            c.daAllineare = !morta;
        }
    });
}

void Registro::segnaLapide(std::string_view idBunch, std::string_view idCopia,
                           const std::optional<LapideRegistro>& lapide) {
    modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        CopiaRegistro* c = voce ? voce->trova(idCopia) : nullptr;
        if (!c) return;
        c->lapide = lapide;
        // Setting a tombstone stops alignment; clearing one leaves daAllineare as it was.
        if (lapide) c->daAllineare = false;
    });
}

void Registro::impostaRevisioneVista(std::string_view idBunch, std::string_view idCopia,
                                     std::string_view quando) {
    modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        CopiaRegistro* c = voce ? voce->trova(idCopia) : nullptr;
        // Moves only forward, comparing as plain strings; a value not greater than the stored one
        // is ignored.
        if (c && (!c->revisioneVista || quando > *c->revisioneVista))
            c->revisioneVista = std::string(quando);
    });
}

void Registro::ricordaTestata(const Json& testata) {
    controllaTestata(testata);
    const std::string idBunch = testoDi(testata, "id");
    const VoceRegistro* attuale = valore().voce(idBunch);
    // Reads outside any transaction to skip the write when the serialised headers match; an
    // unknown Bunch is ignored.
    if (!attuale || attuale->testata.dump() == testata.dump()) return;
    modifica([&](ValoreRegistro& v) {
        if (VoceRegistro* voce = v.voce(idBunch)) voce->testata = testata;
    });
}

void Registro::ricordaRadice(std::string_view idBunch, std::string_view radice) {
    modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        // Set once: a root already recorded is never replaced.
        if (voce && !voce->radice) voce->radice = std::string(radice);
    });
}

void Registro::ricordaUtenti(std::string_view idBunch,
                             const std::vector<std::string>& amministratori,
                             const std::map<std::string, std::string>& accessi) {
    modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        if (!voce) return;
        // Access entries are merged, overwriting by name and keeping names not passed; the
        // administrator list is replaced whole.
        for (const auto& [nome, blocco] : accessi)
            voce->accessi[nome] = blocco;
        voce->amministratori = amministratori;
    });
}

std::size_t Registro::inAttesa(std::optional<std::string_view> idBunch) const {
    std::size_t n = 0;
    for (const auto& voce : valore().cassaforti) {
        // With no id, every Bunch counts; with one, only that Bunch.
        if (idBunch && voce.id != *idBunch) continue;
        n += static_cast<std::size_t>(std::count_if(voce.copie.begin(), voce.copie.end(),
                                                    [](const auto& c) { return c.inAttesa(); }));
    }
    return n;
}

std::size_t Registro::inAttesaBloccanti() const {
    std::size_t n = 0;
    for (const auto& voce : valore().cassaforti) {
        n += static_cast<std::size_t>(
            std::count_if(voce.copie.begin(), voce.copie.end(),
                          [](const auto& c) { return c.inAttesa() && !c.occasionale; }));
    }
    return n;
}

std::optional<Cancellazione> Registro::cancellato(std::string_view idBunch) const {
    const Cancellazione* c = valore().cancellato(idBunch);
    if (!c) return std::nullopt;
    return *c;
}

std::vector<Cancellazione> Registro::cancellatiTutti() const {
    return valore().cancellati;
}

std::vector<Cancellazione> Registro::cancellatiConLavoro() const {
    std::vector<Cancellazione> r;
    for (const auto& c : valore().cancellati) {
        if (c.conLavoro()) r.push_back(c);
    }
    return r;
}

Cancellazione Registro::iniziaCancellazione(std::string_view idBunch,
                                            const std::optional<std::string>& lapide,
                                            const Sorte& sorte) {
    const std::string ora = adesso();
    return modifica([&](ValoreRegistro& v) {
        VoceRegistro* voce = v.voce(idBunch);
        if (!voce) {
            // Repeating the deletion of a Bunch already deleted returns the existing record and
            // changes nothing.
            if (const Cancellazione* c = v.cancellato(idBunch)) return *c;
            throw ErroreCassaforte("Bunch sconosciuto su questo dispositivo.");
        }
        Cancellazione nuova;
        nuova.id = voce->id;
        nuova.etichetta = voce->etichetta;
        nuova.quando = ora;
        nuova.lapide = lapide;
        for (const auto& c : voce->copie) {
            // Records that already carry a tombstone need no further handling.
            if (c.lapide) continue;
            // The caller's sorte chooses each record's fate; an empty answer means nothing is left
            // to do for it.
            std::string fato = sorte(c);
            if (!fato.empty()) nuova.restano.push_back({c, std::move(fato)});
        }
        // No replica to deal with: no work left, so nothing to keep the tombstone for.
        if (nuova.restano.empty()) nuova.lapide.reset();
        togliSe(v.cassaforti, [&](const VoceRegistro& x) { return x.id == idBunch; });
        // Drops any earlier record for the same id, so each id appears at most once in cancellati.
        togliSe(v.cancellati, [&](const Cancellazione& x) { return x.id == idBunch; });
        v.cancellati.push_back(nuova);
        return nuova;
    });
}

void Registro::replicaSistemata(std::string_view idBunch, std::string_view idCopia) {
    modifica([&](ValoreRegistro& v) {
        Cancellazione* canc = v.cancellato(idBunch);
        if (!canc) return;
        auto it = std::find_if(canc->restano.begin(), canc->restano.end(),
                               [&](const CopiaDaSistemare& r) { return r.copia.id == idCopia; });
        if (it == canc->restano.end()) return;
        CopiaDaSistemare sistemata = std::move(*it);
        canc->restano.erase(it);
        // Only the fate "lapide" keeps the record, moving it to lapidi in place of any entry with
        // the same id; other fates simply leave the list.
        if (sistemata.sorte == "lapide") {
            togliSe(canc->lapidi, [&](const CopiaRegistro& c) { return c.id == idCopia; });
            canc->lapidi.push_back(std::move(sistemata.copia));
        }
        // Once the last replica is settled, the tombstone is no longer kept.
        if (canc->restano.empty()) canc->lapide.reset();
    });
}

void Registro::lapideTolta(std::string_view idBunch, std::string_view idCopia) {
    modifica([&](ValoreRegistro& v) {
        if (Cancellazione* canc = v.cancellato(idBunch))
            togliSe(canc->lapidi, [&](const CopiaRegistro& c) { return c.id == idCopia; });
    });
}

void Registro::dimenticaCancellato(std::string_view idBunch) {
    modifica([&](ValoreRegistro& v) {
        // Without the deletion record, aggiungiCopia accepts the Bunch again.
        togliSe(v.cancellati, [&](const Cancellazione& c) { return c.id == idBunch; });
    });
}

}  // namespace tovrin
