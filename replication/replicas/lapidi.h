#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bunch/luogo.h"
#include "core/crypto/byte.h"
#include "replication/registry/registro.h"
#include "replication/replicas/identita.h"

namespace tovrin {

// What a deleted Bunch leaves in a shared place: who deleted which Bunch and when, proved with
// the Bunch key (only its holders can make the proof) and, when the deleting user has a
// signing key, signed.
struct CampiLapide {
    std::string bunch;
    std::string etichetta;
    std::string quando;
    std::string dispositivo;
    std::string nomeDispositivo;
    std::optional<nlohmann::ordered_json> testata;
};

// Whoever signs: the public key, and an operation signing bytes with the private key kept
// elsewhere.
struct FirmatarioLapide {
    Byte pubblica;
    std::function<Byte(VistaByte)> firma;
};

// The compact array formato, bunch, etichetta, quando, dispositivo, nomeDispositivo (and the
// header when the record has one): what the proof and the signature are made over.
std::string contenutoLapide(const nlohmann::ordered_json& lapide);

// The record: formato, the fields, prova, then firma and chiaveFirma with a signer.
nlohmann::ordered_json creaLapide(VistaByte chiaveBunch, const CampiLapide& campi,
                                  const FirmatarioLapide* firmatario = nullptr);

// True when the proof opens under the Bunch key and holds the record's fingerprint, and, for a
// signed record, its key is the expected one (when given) and the signature verifies. Any
// failure is false, never an error.
bool verificaLapide(VistaByte chiaveBunch, const nlohmann::ordered_json& lapide,
                    std::optional<std::string_view> chiaveAttesa = std::nullopt) noexcept;
// True only for a record signed by one of the Bunch's administrators (public keys, base64url).
bool lapideDiAmministratore(VistaByte chiaveBunch, const nlohmann::ordered_json& lapide,
                            const std::vector<std::string>& amministratori) noexcept;

// What the registry keeps of a tombstone found in a replica's place.
LapideRegistro lapidePerRegistro(const nlohmann::ordered_json& lapide);

// Tombstones met while the program runs, by Bunch and replica record.
class LapidiViste {
  public:
    void ricorda(const std::string& idBunch, const std::string& idCopia,
                 nlohmann::ordered_json lapide);
    std::optional<nlohmann::ordered_json> di(const std::string& idBunch,
                                             const std::string& idCopia) const;
    std::vector<nlohmann::ordered_json> delBunch(const std::string& idBunch) const;

  private:
    std::map<std::pair<std::string, std::string>, nlohmann::ordered_json> lapidi_;
};

// Sets aside, before an alignment, every opened single-file replica whose file holds a
// tombstone of this Bunch (another Bunch's tombstone is not this Bunch's business): the record
// gets the tombstone and stops waiting for changes, and the tombstone is remembered. Answers
// the records set aside; their places are neither read nor written again. Failing reads are
// left to the alignment.
QCoro::Task<std::vector<std::string>> mettiDaParteLapidi(Registro& registro, std::string idBunch,
                                                         std::vector<CopiaAperta> aperte,
                                                         LapidiViste& viste);

// No active replica is left and some carry a tombstone: opening and aligning refuse with
// these texts.
bool soloLapidi(const Registro& registro, std::string_view idBunch);
inline constexpr std::string_view kAperturaSoloLapidi =
    "Questo Bunch risulta cancellato su un altro dispositivo (al posto delle repliche c'è una "
    "lapide): conferma con «Bunch cancellato altrove».";
inline constexpr std::string_view kAllineamentoSoloLapidi =
    "Il Bunch risulta cancellato su un altro dispositivo (al posto della replica c'è una "
    "lapide): verifica e conferma dal pannello Bunch.";

}  // namespace tovrin
