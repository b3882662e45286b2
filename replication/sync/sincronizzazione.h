#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replication/replicas/esito_copia.h"

namespace tovrin {

// The steps of a full alignment, as the progress record shows them.
enum class Passo { cerco, elenchi, copio, controllo, fine };
// "cerco", "elenchi", "copio", "controllo", "fine".
std::string_view testoPasso(Passo passo);

enum class EsitoSincronizzazione { ok, parziale, errore };
// "ok", "parziale", "errore".
std::string_view testoEsitoSincronizzazione(EsitoSincronizzazione esito);

// One active replica in the progress record.
struct VoceSincronizzazione {
    std::string id;
    std::string descrizione;
    std::string tipo;
    bool occasionale = false;
    std::optional<StatoCopia> stato;  // nothing while its state is not decided yet ("attesa")
    std::size_t ricevuti = 0;
    std::optional<std::string> errore;
    std::optional<Causa> causa;

    // "attesa", or the decided state.
    std::string_view testoStato() const;
};

// The progress record of a full alignment.
struct Sincronizzazione {
    std::string idBunch;
    std::string etichetta;
    std::int64_t iniziata = 0;
    std::optional<std::int64_t> finita;
    Passo passo = Passo::cerco;
    std::size_t fatto = 0;
    std::size_t totale = 0;
    bool daUtente = false;  // origine: "utente" when true, else "automatica"
    std::vector<VoceSincronizzazione> copie;
    std::optional<EsitoSincronizzazione> esito;
    std::optional<std::string> errore;

    std::string_view origine() const { return daUtente ? "utente" : "automatica"; }
    VoceSincronizzazione* voce(std::string_view id);
    const VoceSincronizzazione* voce(std::string_view id) const;
    // Takes a replica's decided state into its entry, with the cause when it is not in line.
    void decidi(const EsitoCopia& deciso);
    // Drops the entry of a replica that no longer takes part.
    void togli(std::string_view id);
};

// What a full alignment answers.
struct EsitoAllineamento {
    std::vector<EsitoCopia> copie;
    std::size_t segmenti = 0;  // distinct block names in the union
    bool completo = false;     // every replica in line and none unreachable
};

}  // namespace tovrin
