// Opening and closing the Bunch, the work after opening, and working on the replica in use.
#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "core/bunch/errori.h"
#include "core/bunch/identificativi.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/codifiche.h"
#include "replication/replicas/famiglie_blocchi.h"
#include "replication/replicas/operazioni_sorelle.h"
#include "replication/replicas/sorelle.h"
#include "replication/sync/gestore.h"
#include "replication/sync/luogo_in_uso.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kSconosciuto = "Bunch sconosciuto su questo dispositivo.";
constexpr const char* kTutteDissociate =
    "Tutte le repliche di questo Bunch sono dissociate: riassociane una.";
constexpr const char* kNessunaRaggiungibile = "Nessuna replica raggiungibile.";
constexpr const char* kNessunoAperto = "Nessun Bunch aperto.";
constexpr std::string_view kInAttesa = "in attesa di modifiche";
constexpr std::string_view kLettaUnAltra = ": letta prima una replica allineata";
constexpr const char* kSolaAttiva =
    "È la sola replica attiva del Bunch aperto: chiudilo prima di dissociarla.";

// The header a place holds, as JSON; nothing when absent or unreadable as an object.
QCoro::Task<std::optional<Json>> testataIn(Luogo& luogo) {
    const std::string nome(blocchi::kTestata);
    const std::optional<Byte> dati = co_await luogo.leggi(nome);
    if (!dati) co_return std::nullopt;
    Json testata = testataDaByte(*dati);
    if (testata.is_discarded()) co_return std::nullopt;
    co_return testata;
}

QCoro::Task<std::vector<LuogoInUso::Candidata>> nessunaCandidata() {
    co_return {};
}

}  // namespace

namespace {

// Who this device opened the Bunch as before: the user its own access blocks name, or the
// founder when it opened without any; nothing for a Bunch never opened here.
std::optional<std::string> titolareNoto(const VoceRegistro& voce) {
    for (const auto& [nome, dati] : voce.accessi) {
        try {
            if (auto b = leggiBloccoAccesso(nome, daBase64Url(dati), voce.id)) return b->id;
        } catch (const Errore&) {
        }
    }
    if (voce.ultimaApertura) return std::string(kFondatore);
    return std::nullopt;
}

}  // namespace

QCoro::Task<Cassaforte*> Gestore::apri(std::string idBunch, BufferSicuro password,
                                       std::optional<std::string> copiaScelta,
                                       OpzioniApertura opzioni) {
    chiudi();
    const std::uint64_t apertura = aperture_;
    const std::optional<VoceRegistro> voce = registro_.voce(idBunch);
    if (!voce) throw ErroreCassaforte(kSconosciuto);

    noteApertura_.clear();
    if (registro_.copieAttive(idBunch).empty()) {
        if (soloLapidi(registro_, idBunch))
            throw ErroreCassaforte(std::string(kAperturaSoloLapidi));
        throw ErroreCassaforte(kTutteDissociate);
    }
    // A replica known to be behind would hide what the others hold: it is brought into line
    // before the replicas are ordered (no password needed), so that it can be read again.
    const auto indietro = [](const CopiaRegistro& c) { return c.daAllineare; };
    const std::vector<CopiaRegistro> attive = registro_.copieAttive(idBunch);
    const bool qualcunaIndietro = std::any_of(attive.begin(), attive.end(), indietro);
    std::optional<Json> testataNota;
    if (voce->testata.is_object()) testataNota = voce->testata;
    if ((opzioni.soloApertura || opzioni.allineaPrima) && qualcunaIndietro) {
        std::optional<EsitoAllineamento> esito = co_await allineaSeSiPuo(idBunch, testataNota);
        static_cast<void>(esito);
        if (aperture_ != apertura) throw ErroreCassaforte(std::string(Cassaforte::kChiuso));
    }
    std::vector<CopiaRegistro> copie = registro_.copieAttive(idBunch);
    if (copiaScelta) {
        const auto scelta = std::find_if(copie.begin(), copie.end(), [&](const CopiaRegistro& c) {
            return c.id == *copiaScelta;
        });
        if (scelta != copie.end()) std::rotate(copie.begin(), scelta, scelta + 1);
    }
    if (copie.empty()) throw ErroreCassaforte(kTutteDissociate);
    // Replicas in line first; one still behind is read only when no other opens.
    if (std::any_of(copie.begin(), copie.end(), std::not_fn(indietro))) {
        for (const auto& c : copie) {
            if (!indietro(c)) continue;
            std::string perche;
            if (c.ultimoEsito && *c.ultimoEsito != testoStato(StatoCopia::allineata))
                perche = " (" + *c.ultimoEsito + ")";
            noteApertura_[c.id] = std::string(kInAttesa) + perche + std::string(kLettaUnAltra);
        }
    }
    std::stable_partition(copie.begin(), copie.end(), std::not_fn(indietro));

    std::string note;
    const auto annota = [&](const CopiaRegistro& copia, std::string_view testo) {
        note += "\n" + copia.descrizione + ": " + std::string(testo);
        noteApertura_[copia.id] = std::string(testo);
    };
    // A command that writes starts from everything any replica holds: with nothing known to be
    // behind, the alignment runs while the key is derived, and what it brings is read after.
    std::optional<QCoro::Task<std::optional<EsitoAllineamento>>> intanto;
    std::vector<ConflittoRipreso> ripresiPrima;
    if (opzioni.allineaPrima && attive.size() > 1 && !qualcunaIndietro) {
        ripresiPrima = conflittiRipresi(idBunch);
        intanto = allineaSeSiPuo(idBunch, testataNota);
    }

    std::shared_ptr<Cassaforte> aperta;
    std::optional<CopiaRegistro> usata;
    std::exception_ptr errore;
    try {
        for (const auto& copia : copie) {
            std::shared_ptr<Luogo> luogo;
            std::optional<Json> testata;
            try {
                luogo = luogoDi(idBunch, copia);
                std::optional<Json> letta = co_await testataIn(*luogo);
                testata = std::move(letta);
            } catch (const std::exception& e) {
                dimenticaLuogo(idBunch, copia.id);
                annota(copia, e.what());
                continue;
            }
            if (!testata) {
                annota(copia, "nessun Bunch trovato");
                continue;
            }
            if (!testata->contains("id") || (*testata)["id"] != idBunch) {
                annota(copia, "contiene un altro Bunch");
                continue;
            }
            // From here a failure is the Bunch's, not the replica's: no other replica is tried.
            OpzioniApri perAprire;
            perAprire.conUtenti = voce->amministratori && !voce->amministratori->empty();
            for (const auto& [nome, blocco] : voce->accessi)
                perAprire.accessiNoti.push_back(nome);
            perAprire.radiceAttesa = voce->radice;
            perAprire.pretendiRadice = true;
            perAprire.confermaFondatore = opzioni.confermaFondatore;
            perAprire.confermaKdfAlto = opzioni.confermaKdfAlto;
            perAprire.orario = &orario_;
            if (opzioni.conRecupero) perAprire.titolareRecupero = titolareNoto(*voce);
            auto inUso = luogoInUso(idBunch, luogo);
            std::string dispositivo = registro_.dispositivo();
            // Two statements: GCC 12 mishandles co_await inside a conditional expression.
            std::unique_ptr<Cassaforte> c;
            if (opzioni.conRecupero) {
                c = co_await Cassaforte::apriConRecupero(inUso, password, std::move(dispositivo),
                                                         std::move(perAprire));
            } else {
                c = co_await Cassaforte::apri(inUso, password, std::move(dispositivo),
                                              std::move(perAprire));
            }
            aperta = std::move(c);
            usata = copia;
            if (aperta->multiutente() && !voce->radice && !aperta->radiceFiducia().empty())
                registro_.ricordaRadice(idBunch, aperta->radiceFiducia());
            if (voce->testata != aperta->testata()) registro_.ricordaTestata(aperta->testata());
            break;
        }
    } catch (const std::exception&) {
        errore = std::current_exception();
    }
    password.azzera();
    if (intanto) {
        // Awaited on every path: the alignment must not outlive the frame that started it.
        std::optional<EsitoAllineamento> esito = co_await *intanto;
        const bool portato =
            esito && (conflittiRipresi(idBunch) != ripresiPrima ||
                      std::any_of(esito->copie.begin(), esito->copie.end(),
                                  [](const EsitoCopia& e) { return e.ricevuti > 0; }));
        if (!errore && aperta && portato) {
            try {
                co_await aperta->ricarica();
            } catch (const ErroreCassaforte&) {
                errore = std::current_exception();
            } catch (const std::exception&) {
                // The replica in use failed: the next write moves to another one and reloads.
            }
        }
    }
    if (errore) {
        if (aperta) aperta->chiudi();
        std::rethrow_exception(errore);
    }
    if (!aperta) throw ErroreCassaforte(kNessunaRaggiungibile + note);
    // Locked while it waited (or another opening started since): its keys go at once.
    if (aperture_ != apertura) {
        aperta->chiudi();
        throw ErroreCassaforte(std::string(Cassaforte::kChiuso));
    }
    cassaforte_ = aperta;
    copiaInUso_ = usata;
    registro_.segnaApertura(idBunch);
    cambio();

    if (opzioni.soloApertura) co_return aperta.get();
    if (opzioni.sottofondo) {
        // Left to run on its own; it counts as a job while it lasts.
        QCoro::Task<void> lavoro = lavoroInSottofondo(aperta, std::move(opzioni.dopo));
        co_return aperta.get();
    }
    co_await lavoroDopoApertura(aperta);
    co_return aperta.get();
}

QCoro::Task<VoceRegistro> Gestore::crea(std::shared_ptr<Luogo> luogo, RiferimentoLuogo rif,
                                        std::string etichetta, BufferSicuro password,
                                        ParametriKdf kdf) {
    chiudi();
    const std::uint64_t apertura = aperture_;
    OpzioniCrea opzioni{std::move(etichetta), registro_.dispositivo(), kdf, &orario_};
    std::unique_ptr<Cassaforte> creata =
        co_await Cassaforte::crea(luogo, password, std::move(opzioni));
    password.azzera();
    // A new Bunch takes deposits from the start: its one replica gets the deposit key now.
    co_await creata->preparaDepositi();
    std::shared_ptr<Cassaforte> cassaforte = std::move(creata);
    const std::string idBunch = cassaforte->id();
    const Registro::Aggiunta aggiunta = registro_.aggiungiCopia(cassaforte->testata(), rif);
    custodisci(idBunch, *luogo);
    luoghi_[{idBunch, aggiunta.copia.id}] = luogo;
    // The new Bunch is known here either way; it is left open only if nothing locked it since.
    if (aperture_ != apertura) {
        cassaforte->chiudi();
        cambio();
        co_return *registro_.voce(idBunch);
    }
    cassaforte->cambiaLuogo(luogoInUso(idBunch, luogo));
    cassaforte_ = std::move(cassaforte);
    copiaInUso_ = aggiunta.copia;
    registro_.segnaApertura(idBunch);
    cambio();
    co_return *registro_.voce(idBunch);
}

QCoro::Task<Gestore::Uscita> Gestore::esciDalBunch(std::shared_ptr<Luogo> luogo,
                                                   RiferimentoLuogo rif, std::string etichetta,
                                                   BufferSicuro password, ParametriKdf kdf) {
    struct Azzera {
        BufferSicuro& p;
        ~Azzera() { p.azzera(); }
    } azzera{password};
    if (!cassaforte_) throw ErroreCassaforte(std::string(kNessunoAperto));
    const std::shared_ptr<Cassaforte> vecchia = cassaforte_;
    if (vecchia->io() == kFondatore)
        throw ErroreCassaforte("Il fondatore non esce dal suo Bunch: può cancellarlo.");

    std::vector<Cassaforte::LoginMio> miei = vecchia->loginMiei();
    OpzioniCrea opzioni{std::move(etichetta), registro_.dispositivo(), kdf, &orario_};
    std::unique_ptr<Cassaforte> nuova = co_await Cassaforte::crea(luogo, password, opzioni);
    std::vector<VoceSalvataggio> voci;
    for (Cassaforte::LoginMio& m : miei)
        voci.push_back({std::nullopt, std::move(m.testata), std::move(m.corpo), {}, {}});
    const std::size_t portati = voci.size();
    if (!voci.empty()) co_await nuova->salvaMolti(std::move(voci));
    nuova->chiudi();

    // Checked as anyone will find it: opened again with the password just chosen.
    std::unique_ptr<Cassaforte> riaperta =
        co_await Cassaforte::apri(luogo, password, registro_.dispositivo());
    if (riaperta->elenco().size() != portati) {
        riaperta->chiudi();
        throw ErroreCassaforte(
            "Il Bunch nuovo non risulta completo: nel vecchio non ho cambiato nulla.");
    }

    if (cassaforte_ != vecchia) {
        riaperta->chiudi();
        throw ErroreCassaforte(std::string(kNessunoAperto));
    }
    co_await scriviEDiffondi([](Cassaforte& c) { return c.esci(); });
    co_await attendiDiffusioni();
    chiudi();

    std::shared_ptr<Cassaforte> aperta = std::move(riaperta);
    const std::string idBunch = aperta->id();
    const Registro::Aggiunta aggiunta = registro_.aggiungiCopia(aperta->testata(), rif);
    custodisci(idBunch, *luogo);
    luoghi_[{idBunch, aggiunta.copia.id}] = luogo;
    aperta->cambiaLuogo(luogoInUso(idBunch, luogo));
    cassaforte_ = std::move(aperta);
    copiaInUso_ = aggiunta.copia;
    registro_.segnaApertura(idBunch);
    cambio();
    co_return Uscita{portati, *registro_.voce(idBunch)};
}

QCoro::Task<void> Gestore::dissocia(std::string idBunch, std::string idCopia) {
    const bool inUso =
        cassaforte_ && cassaforte_->id() == idBunch && copiaInUso_ && copiaInUso_->id == idCopia;
    if (inUso) {
        const auto attive = registro_.copieAttive(idBunch);
        const bool altra = std::any_of(attive.begin(), attive.end(),
                                       [&](const CopiaRegistro& c) { return c.id != idCopia; });
        if (!altra) throw ErroreCassaforte(kSolaAttiva);
    }
    registro_.dissocia(idBunch, idCopia);
    if (inUso) {
        // No longer active, the replica is not among those the Bunch reloads from.
        const std::shared_ptr<Cassaforte> cassaforte = cassaforte_;
        co_await ricaricaConRitorno(cassaforte);
    }
    cambio();
}

QCoro::Task<void> Gestore::lavoroInSottofondo(std::shared_ptr<Cassaforte> cassaforte,
                                              std::function<void()> dopo) {
    const std::shared_ptr<bool> vivo = vivo_;
    ++lavoriInCorso_;
    cambio();
    try {
        co_await lavoroDopoApertura(cassaforte);
    } catch (const std::exception&) {
        // The next alignment does it again.
    }
    if (!*vivo) co_return;
    --lavoriInCorso_;
    cambio();
    if (dopo && cassaforte_ == cassaforte) dopo();
}

QCoro::Task<void> Gestore::lavoroDopoApertura(std::shared_ptr<Cassaforte> cassaforte) {
    const std::shared_ptr<bool> vivo = vivo_;
    const std::string idBunch = cassaforte->id();
    co_await riallinea(idBunch);
    if (!*vivo || cassaforte_ != cassaforte) co_return;
    if (cassaforte->multiutente()) {
        try {
            // Two administrators who removed someone at once left two keys for one epoch.
            co_await scriviEDiffondi([](Cassaforte& c) { return c.fondiEpoche(); });
            if (!*vivo || cassaforte_ != cassaforte) co_return;
            // Logins of this user's still shared with someone who is gone, and the copies
            // two administrators made of one deposit at the same moment.
            co_await scriviEDiffondi([](Cassaforte& c) -> QCoro::Task<std::vector<BloccoNominato>> {
                std::vector<BloccoNominato> scritti;
                if (auto s = co_await c.ruotaDopoRevoche()) scritti.push_back(std::move(*s));
                if (auto s = co_await c.fondiDepositiDoppi()) scritti.push_back(std::move(*s));
                co_return scritti;
            });
        } catch (const std::exception&) {
            // Tried again at the next opening.
        }
        if (!*vivo || cassaforte_ != cassaforte) co_return;
        // Who may sign for the whole Bunch, and this user's own blocks to try first next time.
        registro_.ricordaUtenti(idBunch, cassaforte->amministratori(),
                                cassaforte->blocchiAccessoMiei());
    }
    try {
        co_await collegaNote(cassaforte);
    } catch (const std::exception&) {
        // Linking is tried again at the next opening.
    }
    if (!*vivo || cassaforte_ != cassaforte) co_return;
    try {
        // The deposit key published if the Bunch has none yet, then what was deposited.
        co_await scriviEDiffondi([](Cassaforte& c) -> QCoro::Task<std::vector<BloccoNominato>> {
            std::vector<BloccoNominato> scritti;
            if (auto chiave = co_await c.preparaDepositi()) scritti.push_back(std::move(*chiave));
            if (auto applicati = co_await c.applicaDepositi(); applicati && applicati->segmento)
                scritti.push_back(std::move(*applicati->segmento));
            co_return scritti;
        });
    } catch (const std::exception&) {
        // Tried again at the next opening.
    }
}

QCoro::Task<void> Gestore::collegaNote(std::shared_ptr<Cassaforte> cassaforte) {
    const std::string idBunch = cassaforte->id();
    std::vector<Sorella> sorelle = leggiSorelle(cassaforte->mappa(mappe::kSorelle));
    std::optional<std::string> identita;
    if (const auto inUso = copiaAttuale()) identita = inUso->idGlobale;
    Aperture aperture;
    if (fabbrica_) {
        aperture = apertureDi(*fabbrica_);
    } else {
        aperture.apri = [this](const RiferimentoLuogo& rif) {
            CopiaRegistro copia;
            static_cast<RiferimentoLuogo&>(copia) = rif;
            return apri_(copia);
        };
        aperture.soloLettura = [](RiferimentoLuogo) -> QCoro::Task<bool> { co_return false; };
    }
    LimitiCollegamento limiti;
    limiti.cartelleScelte = cartelleScelte(registro_);
    Collegamento collegamento =
        co_await collegaSorelleNote(registro_, idBunch, std::move(sorelle), std::move(identita),
                                    std::move(aperture), std::move(limiti));
    for (auto& [idCopia, luogo] : collegamento.luoghi) {
        custodisci(idBunch, *luogo);
        luoghi_[{idBunch, idCopia}] = std::move(luogo);
    }
    if (collegamento.collegate == 0) co_return;
    cambio();
    if (cassaforte_ != cassaforte) co_return;
    co_await riallinea(idBunch);
}

Gestore::Lavorando::Lavorando(Gestore& g) : gestore(g), vivo(g.vivo_) {
    ++gestore.lavoriInCorso_;
}

void Gestore::Lavorando::fine() {
    if (inCorso && *vivo) --gestore.lavoriInCorso_;
    inCorso = false;
}

std::shared_ptr<Luogo> Gestore::luogoInUso(const std::string& idBunch,
                                           std::shared_ptr<Luogo> luogo) {
    // Both callbacks act only while this Bunch is the open one.
    LuogoInUso::Altre altre = [this, idBunch, vivo = vivo_]() {
        if (!*vivo) return nessunaCandidata();
        if (copiaInUso_) dimenticaLuogo(idBunch, copiaInUso_->id);
        return copieDiRiserva(idBunch);
    };
    LuogoInUso::Passata passata = [this, idBunch, vivo = vivo_](const CopiaRegistro& copia) {
        if (*vivo && cassaforte_ && cassaforte_->id() == idBunch) copiaInUso_ = copia;
    };
    return std::make_shared<LuogoInUso>(std::move(luogo), std::move(altre), std::move(passata));
}

QCoro::Task<std::vector<LuogoInUso::Candidata>> Gestore::copieDiRiserva(std::string idBunch) {
    std::vector<LuogoInUso::Candidata> candidate;
    if (!cassaforte_ || cassaforte_->id() != idBunch || !copiaInUso_) co_return candidate;
    const std::shared_ptr<Cassaforte> cassaforte = cassaforte_;
    const std::string inUso = copiaInUso_->id;
    // The replica in use first, opened again, then the others in the registry's order.
    std::vector<CopiaRegistro> copie = registro_.copieAttive(idBunch);
    std::stable_partition(copie.begin(), copie.end(),
                          [&](const CopiaRegistro& c) { return c.id == inUso; });
    for (const auto& copia : copie) {
        try {
            std::shared_ptr<Luogo> luogo = luogoDi(idBunch, copia);
            const std::optional<Json> testata = co_await testataIn(*luogo);
            if (!testata || !cassaforte->aperta() ||
                !stessaTestata(cassaforte->testata(), *testata))
                continue;
            candidate.push_back({copia, std::move(luogo)});
        } catch (const std::exception&) {
            dimenticaLuogo(idBunch, copia.id);
        }
    }
    co_return candidate;
}

QCoro::Task<bool> Gestore::ricaricaConRitorno(std::shared_ptr<Cassaforte> cassaforte) {
    const std::string idBunch = cassaforte->id();
    if (copiaInUso_) dimenticaLuogo(idBunch, copiaInUso_->id);
    std::vector<LuogoInUso::Candidata> candidate = co_await copieDiRiserva(idBunch);
    for (auto& candidata : candidate) {
        if (cassaforte_ != cassaforte) co_return false;
        cassaforte->cambiaLuogo(luogoInUso(idBunch, candidata.luogo));
        try {
            co_await cassaforte->ricarica();
        } catch (const ErroreCassaforte&) {
            throw;
        } catch (const std::exception&) {
            dimenticaLuogo(idBunch, candidata.copia.id);
            continue;
        }
        if (cassaforte_ != cassaforte) co_return false;
        copiaInUso_ = candidata.copia;
        co_return true;
    }
    co_return false;
}

QCoro::Task<void> Gestore::conCopiaInUso(Lavoro lavoro) {
    if (!cassaforte_ || !copiaInUso_) throw ErroreCassaforte(kNessunoAperto);
    const std::shared_ptr<Cassaforte> cassaforte = cassaforte_;
    const std::string prima = copiaInUso_->id;
    std::exception_ptr errore;
    try {
        co_await lavoro(*cassaforte);
    } catch (const ErroreCassaforte&) {
        throw;
    } catch (const std::exception&) {
        errore = std::current_exception();
    }
    if (!errore) {
        // A write that moved to another replica: read what that one holds.
        if (copiaInUso_ && copiaInUso_->id != prima && cassaforte_ == cassaforte) {
            try {
                co_await cassaforte->ricarica();
            } catch (const std::exception&) {
                // The next alignment reloads it.
            }
            cambio();
        }
        co_return;
    }
    const bool ricaricata = co_await ricaricaConRitorno(cassaforte);
    if (!ricaricata || !copiaInUso_ || copiaInUso_->id == prima) std::rethrow_exception(errore);
    cambio();
    co_await lavoro(*cassaforte);
}

QCoro::Task<void> Gestore::dopoAllineamentoAperto(std::shared_ptr<Cassaforte> cassaforte,
                                                  std::set<std::string> inLinea) {
    bool guasta = false;
    try {
        co_await cassaforte->ricarica();
    } catch (const ErroreCassaforte&) {
        throw;
    } catch (const std::exception&) {
        guasta = true;
    }
    if (guasta) {
        const bool ricaricata = co_await ricaricaConRitorno(cassaforte);
        if (!ricaricata) co_return;
        cambio();
    }
    if (cassaforte_ != cassaforte) co_return;
    co_await togliRecuperiRitirati(cassaforte, inLinea);
    if (cassaforte_ != cassaforte) co_return;
    // Only what this device saw just now: an absent stick recorded as seen would hide, from
    // the check before a replica is deleted, the devices that use nothing else.
    std::vector<CopiaRegistro> identificate;
    for (const auto& copia : registro_.copieAttive(cassaforte->id())) {
        if (copia.idGlobale && inLinea.contains(copia.id)) identificate.push_back(copia);
    }
    Json voci =
        nuoveViste(cassaforte->mappa(mappe::kSorelle), identificate, registro_.dispositivo(),
                   registro_.nomeDispositivo(), orario_.adessoMs());
    if (voci.empty()) co_return;
    std::string nome(mappe::kSorelle);
    co_await scriviMappa(std::move(nome), std::move(voci));
}

QCoro::Task<std::optional<EsitoAllineamento>> Gestore::allineaSeSiPuo(std::string idBunch,
                                                                      std::optional<Json> testata) {
    try {
        EsitoAllineamento esito = co_await riallinea(std::move(idBunch), std::move(testata));
        co_return esito;
    } catch (const std::exception&) {
        // The opening says what is wrong with each replica.
    }
    co_return std::nullopt;
}

}  // namespace tovrin
