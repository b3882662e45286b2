#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/bunch/orario.h"
#include "core/crypto/byte.h"
#include "replication/registry/archivio_registro.h"
#include "replication/registry/valore_registro.h"

namespace tovrin {

// "Mac · app", "Linux · app" ...: the name a device shows others until the user gives one.
std::string nomeDispositivoPredefinito();

// The device registry: this device's identifier and name, the Bunches it knows and their
// replicas, and the Bunches deleted from here. It holds no secret.
//
// Reads answer from the value in memory, reloaded first when another process has written
// since. Every change goes through modifica: inside one database transaction it reads the
// stored value again, applies the change to a copy, writes it back and only then takes the
// copy as its own, so two programs changing the registry at once both keep their change and
// a failed write leaves the value in memory equal to the stored one.
class Registro {
  public:
    using Casuale = std::function<Byte(std::size_t)>;

    // Loads the stored value, or makes a new one with a fresh device identifier, and writes it
    // back at once. A device whose name still equals its identifier gets nomePredefinito.
    Registro(ArchivioRegistro& archivio, Orario& orario, Casuale casuale,
             std::string nomePredefinito = nomeDispositivoPredefinito());
    explicit Registro(ArchivioRegistro& archivio);

    std::string dispositivo() const;
    // The name, or the identifier when there is none.
    std::string nomeDispositivo() const;
    // Sets the trimmed name; an empty one is ignored.
    void impostaNomeDispositivo(std::string_view nome);

    std::vector<VoceRegistro> cassaforti() const;
    std::optional<VoceRegistro> voce(std::string_view idBunch) const;
    std::optional<CopiaRegistro> copia(std::string_view idBunch, std::string_view idCopia) const;
    std::optional<CopiaRegistro> copiaDaIdentita(std::string_view idBunch,
                                                 std::string_view identita) const;
    // Neither detached nor tombstoned; the preferred one first, the others in their order.
    std::vector<CopiaRegistro> copieAttive(std::string_view idBunch) const;

    struct Aggiunta {
        VoceRegistro voce;
        CopiaRegistro copia;
        bool nuovaCassaforte = false;
    };
    // Adds a replica of the header's Bunch, or answers the record already at that place.
    // Refuses a Bunch deleted from here until dimenticaCancellato.
    Aggiunta aggiungiCopia(const nlohmann::ordered_json& testata, const RiferimentoLuogo& luogo,
                           bool daCreare = false);
    void dissocia(std::string_view idBunch, std::string_view idCopia);
    void riassocia(std::string_view idBunch, std::string_view idCopia);
    // Removes the record; a Bunch left without records is removed.
    void rimuoviCopia(std::string_view idBunch, std::string_view idCopia);
    void impostaPreferita(std::string_view idBunch, std::string_view idCopia);
    void rinomina(std::string_view idBunch, std::string_view etichetta);

    struct EsitoDaSegnare {
        std::string copia;
        bool ok = false;
        std::string testo;
        // The place was found holding a header (this Bunch's or another's): nothing is to be
        // created there any more.
        bool conTestata = false;
    };
    void segna(std::string_view idBunch, const std::vector<EsitoDaSegnare>& esiti);
    void segnaDaAllineare(std::string_view idBunch);
    void impostaIdentita(std::string_view idBunch, std::string_view idCopia,
                         std::string_view identita);
    void impostaOccasionale(std::string_view idBunch, std::string_view idCopia, bool occasionale);
    void impostaNonQui(std::string_view idBunch, std::string_view identita, bool nonQui);
    void segnaProceduraVista(std::string_view idBunch);
    void segnaApertura(std::string_view idBunch);
    // Every record with that identity: a dead one is detached and waits for nothing.
    void segnaMorta(std::string_view idBunch, std::string_view identita, bool morta);
    void segnaLapide(std::string_view idBunch, std::string_view idCopia,
                     const std::optional<LapideRegistro>& lapide);
    // Keeps the later of the stored and the given time.
    void impostaRevisioneVista(std::string_view idBunch, std::string_view idCopia,
                               std::string_view quando);
    void ricordaTestata(const nlohmann::ordered_json& testata);
    void ricordaRadice(std::string_view idBunch, std::string_view radice);
    void ricordaUtenti(std::string_view idBunch, const std::vector<std::string>& amministratori,
                       const std::map<std::string, std::string>& accessi);

    // Records waiting for changes that are not detached, dead or tombstoned, in one Bunch or
    // in all.
    std::size_t inAttesa(std::optional<std::string_view> idBunch = std::nullopt) const;
    // The same over all Bunches without the removable ones: those that hold back quitting.
    std::size_t inAttesaBloccanti() const;

    std::optional<Cancellazione> cancellato(std::string_view idBunch) const;
    std::vector<Cancellazione> cancellatiTutti() const;
    std::vector<Cancellazione> cancellatiConLavoro() const;
    // A replica's fate at a deletion, "lapide" or "distruggi"; empty for one with nothing left
    // to do (a replica a password change already rewrote).
    using Sorte = std::function<std::string(const CopiaRegistro&)>;
    // Starts a deletion: the entry goes, a deletion record takes its place.
    Cancellazione iniziaCancellazione(std::string_view idBunch,
                                      const std::optional<std::string>& lapide, const Sorte& sorte);
    void replicaSistemata(std::string_view idBunch, std::string_view idCopia);
    void lapideTolta(std::string_view idBunch, std::string_view idCopia);
    void dimenticaCancellato(std::string_view idBunch);

    // Replaces the value in memory with the stored one.
    void ricarica();
    // Reloads when another process wrote since the last look and then tells the handlers;
    // true when it did. The shell calls it on a timer or when the window gets the focus.
    bool controllaCambi();
    void suCambioAltrove(std::function<void()> gestore);

    // The only way to change the registry; answers what the change answered.
    template <typename F>
    auto modifica(F&& cambio) -> std::invoke_result_t<F&, ValoreRegistro&> {
        using R = std::invoke_result_t<F&, ValoreRegistro&>;
        if constexpr (std::is_void_v<R>) {
            applica([&](ValoreRegistro& v) { cambio(v); });
        } else {
            std::optional<R> risposta;
            applica([&](ValoreRegistro& v) { risposta.emplace(cambio(v)); });
            return std::move(*risposta);
        }
    }

    // The value in memory, for tests and diagnostics.
    const ValoreRegistro& valore() const;
    ArchivioRegistro& archivio() noexcept { return archivio_; }

  private:
    void applica(const std::function<void(ValoreRegistro&)>& cambio);
    // Takes the stored value when another connection committed since the last look.
    bool aggiorna() const;
    void carica(const std::string& nomePredefinito);
    std::string adesso() const;
    std::string nuovoId() const;

    ArchivioRegistro& archivio_;
    Orario& orario_;
    Casuale casuale_;
    // The stored value as this object last read or wrote it, with its text and the database's
    // data_version at that moment.
    mutable ValoreRegistro valore_;
    mutable std::string testo_;
    mutable std::int64_t versione_ = 0;
    mutable bool cambiatoAltrove_ = false;
    std::vector<std::function<void()>> gestori_;
};

}  // namespace tovrin
