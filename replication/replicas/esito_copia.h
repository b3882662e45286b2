#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

enum class StatoCopia { allineata, irraggiungibile, discorde, incompleta };
// "allineata", "irraggiungibile", "discorde", "incompleta".
std::string_view testoStato(StatoCopia stato);

// What an alignment did to one replica.
struct EsitoCopia {
    std::string id;  // the replica record's identifier in the registry
    StatoCopia stato = StatoCopia::allineata;
    std::size_t ricevuti = 0;  // blocks written into it
    bool testataCreata = false;
    std::optional<std::string> errore;  // for every state but "allineata"
};

namespace testi_esito {
inline constexpr std::string_view kSenzaTestata =
    "il file della replica non c'è più (cancellato o spostato): non lo ricreo";
inline constexpr std::string_view kTestataDiversa = "stesso Bunch ma testata diversa";
inline constexpr std::string_view kAltroBunch = "è un altro Bunch";
inline constexpr std::string_view kGuastiInBlocco = "alcuni file non sono integri in nessuna copia";
inline constexpr std::string_view kGuastiUnoAUno =
    "alcuni file non sono integri in nessuna replica";
}  // namespace testi_esito

EsitoCopia esitoAllineata(std::string id, std::size_t ricevuti = 0);
EsitoCopia esitoIrraggiungibile(std::string id, std::string errore);
// A header that differs by the header key: the same Bunch in another state, or another Bunch.
EsitoCopia esitoDiscorde(std::string id, const nlohmann::ordered_json& riferimento,
                         const nlohmann::ordered_json& testata);
// Some missing block has no intact copy anywhere; inBlocco for a replica that takes its
// blocks in one write.
EsitoCopia esitoIncompleta(std::string id, bool inBlocco, std::size_t ricevuti = 0);

// Whether the replica was found holding a header, or was given one: nothing is left to
// create there.
bool haTestata(const EsitoCopia& esito);

// The outcome text kept in the replica record: "allineata", "non raggiungibile[: …]",
// "discorde: …", "incompleta: …".
std::string testoEsito(const EsitoCopia& esito);

// Why a replica is not in line, as the sync panel explains it.
enum class Causa {
    permesso,
    spazio,
    rete,
    nonTrovata,
    altroBunch,
    testataDiversa,
    fileGuasti,
    sconosciuta,
};
// "permesso", "spazio", "rete", "non-trovata", "altro-bunch", "testata-diversa",
// "file-guasti", "sconosciuta".
std::string_view codiceCausa(Causa causa);
// Nothing for a replica in line. Unreachable replicas are sorted by the words of their error
// text; paths and quoted names inside it are not read, so that a folder called "Rete" or a
// Bunch called «Spazio» does not decide the cause.
std::optional<Causa> causaDi(StatoCopia stato, std::string_view errore);
std::optional<Causa> causaDi(const EsitoCopia& esito);
// The problem the panel shows for a cause.
std::string_view problemaDi(Causa causa, bool occasionale = false);

}  // namespace tovrin
