#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/comandi/blocco_automatico.h"
#include "app/comandi/percorsi_consegnati.h"
#include "app/comandi/registro_comandi.h"
#include "app/settings/impostazioni.h"
#include "core/bunch/orario.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/chiavi.h"

namespace tovrin {

class CicloRepliche;
class Custode;
class ElementiInChiaro;
class Fabbrica;
class Gestore;
class GoogleDrive;
class Registro;

// What the window's page works through: the sync engine, the registry and the settings of this
// device, the language, and the auto-lock. It answers the page's application commands and tells
// the page, through one listener, every change it must redraw from.
class ServiziApplicazione {
  public:
    // An event for the page: "cambio" with the snapshot, "blocco" when the open Bunch was locked,
    // "avviso" with a notice to show.
    using Evento = std::function<void(std::string_view nome, const nlohmann::json& dati)>;

    // Loads the settings (lingua defaults to linguaPredefinita) and applies them: the language of
    // every lookup, the periodic alignment, the auto-lock's minutes.
    // consegnati: the paths the host's dialogs handed out, the only ones a command acts on.
    ServiziApplicazione(Registro& registro, Gestore& gestore, const Fabbrica& fabbrica,
                        const PercorsiConsegnati& consegnati, Orario& orario,
                        std::string_view linguaPredefinita);
    ~ServiziApplicazione();
    ServiziApplicazione(const ServiziApplicazione&) = delete;
    ServiziApplicazione& operator=(const ServiziApplicazione&) = delete;

    const Impostazioni& impostazioni() const noexcept { return impostazioni_; }
    // For the other tables of application commands.
    Registro& registro() noexcept { return registro_; }
    Gestore& gestore() noexcept { return gestore_; }
    CicloRepliche& ciclo() noexcept { return *ciclo_; }
    const Fabbrica& fabbrica() const noexcept { return fabbrica_; }
    const PercorsiConsegnati& consegnati() const noexcept { return consegnati_; }
    // After a change the engine does not announce itself (a registry edit): the page redraws.
    void notificaCambio() { cambiato(false); }
    // A notice for the page to show; with apri, the record key of a login it offers to open.
    void avvisa(const std::string& testo, std::optional<std::string> apri = std::nullopt);
    // Any other event for the page.
    void emetti(std::string_view nome, const nlohmann::json& dati);
    // A step of long work, for the line of the page's busy dialog.
    void passo(const std::string& testo);
    // The key derivation of Bunches created from here: the default, lighter only in tests.
    const ParametriKdf& kdfNuovi() const noexcept { return kdfNuovi_; }
    void impostaKdfNuovi(ParametriKdf kdf) noexcept { kdfNuovi_ = kdf; }
    BloccoAutomatico& bloccoAutomatico() noexcept { return blocco_; }
    // The open Bunch's decrypted items, for the search (Ricercatore::cerca); emptied by every
    // lock before the page or the host hear of it.
    ElementiInChiaro& elementiInChiaro() noexcept { return *elementi_; }
    // The password keeper, where the device has one; it must outlive these services.
    void impostaCustode(Custode* custode) noexcept { custode_ = custode; }
    Custode* custode() noexcept { return custode_; }
    // Google Drive, where this build and environment have a client; it must outlive these.
    void impostaGoogle(GoogleDrive* google) noexcept { google_ = google; }
    GoogleDrive* google() noexcept { return google_; }

    // The one listener. Changes of the engine and of the registry are gathered and sent once
    // the event loop is free, so a burst of them costs one snapshot.
    void suEvento(Evento evento) { evento_ = std::move(evento); }
    // Each is called after every lock, for cleaning of its own (the clipboard, a file read).
    void suBlocco(std::function<void()> gestore) { dopoBlocco_.push_back(std::move(gestore)); }
    // Where an item's value goes when the page asks to copy it: the clipboard, which clears a
    // secret after dopo (zero: never). Answers the notice for the page.
    using CopiaValore =
        std::function<nlohmann::json(BufferSicuro valore, bool segreto, std::chrono::seconds dopo)>;
    void impostaAppunti(CopiaValore copia) { copia_ = std::move(copia); }
    // A value for the clipboard straight from the native side, never through the page: a secret
    // is cleared after the setting's seconds. Answers the notice for the page.
    nlohmann::json copiaValore(BufferSicuro valore, bool segreto);

    // What the shell draws from.
    nlohmann::json fotografia() const;

    // Locks the open Bunch: its keys are wiped; the page closes every dialog and goes back to
    // the Bunch panel, showing avviso when there is one.
    void blocca(std::optional<std::string> avviso = std::nullopt);

    // Looks whether another program changed the registry, and tells the page if so.
    void controllaRegistro();

    // stato, impostazioni, imposta_impostazione, apri_bunch, mappa_bunch, blocca,
    // modifiche_in_corso, tenta_prima_di_uscire, ferma_riprova, appunti_copia_elemento.
    std::vector<Comando> comandi();

  private:
    void cambiato(bool daFuori);
    void inviaCambio();
    void applicaImpostazioni();
    void programmaSguardo();
    nlohmann::json imposta(const std::string& chiave, const nlohmann::json& valore);
    // Answers the open Bunch, or {"kdfDaConfermare": {ops, mem}} when its header asks for an
    // unusually costly derivation that `consentito` does not allow, or {"fondatoreDaConfermare":
    // fingerprint} when an invited user opens here first and `fondatore` confirms nothing.
    // With `conservata` the password is the keeper's, handed over once the system checked the
    // user: {"annullata": true} when the user did not confirm.
    QCoro::Task<nlohmann::json> apri(std::string idBunch, BufferSicuro password,
                                     std::optional<ParametriKdf> consentito,
                                     std::optional<std::string> fondatore, bool conRecupero,
                                     bool conservata);
    QCoro::Task<void> conservaDopoApertura(std::string idBunch, BufferSicuro password);
    nlohmann::json mappa(const std::string& idBunch) const;
    nlohmann::json copiaElemento(const std::string& rec, const std::string& idElemento);

    Registro& registro_;
    Gestore& gestore_;
    const Fabbrica& fabbrica_;
    const PercorsiConsegnati& consegnati_;
    Orario& orario_;
    std::unique_ptr<CicloRepliche> ciclo_;
    std::unique_ptr<ElementiInChiaro> elementi_;
    ParametriKdf kdfNuovi_ = kKdfPredefinito;
    Custode* custode_ = nullptr;
    GoogleDrive* google_ = nullptr;
    Impostazioni impostazioni_;
    BloccoAutomatico blocco_;
    Evento evento_;
    std::vector<std::function<void()>> dopoBlocco_;
    CopiaValore copia_;
    // Where the gathered change is posted; gone with this object, so nothing runs after it.
    std::unique_ptr<QObject> contesto_;
    std::optional<int> sincroniaApplicata_;
    bool cambioInViaggio_ = false;
    bool daFuori_ = false;
    std::unique_ptr<Orario::Sveglia> sguardoRegistro_;
    std::shared_ptr<bool> vivo_ = std::make_shared<bool>(true);
};

}  // namespace tovrin
