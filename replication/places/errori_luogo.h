#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/errore.h"

namespace tovrin {

// A place could not be reached or refused the operation. The message is what the user sees
// and carries the word of its cause ("permesso", "rete", "quota", "non trovato" ...), which
// the sync sorts failures by; causa keeps the underlying error's text, if any.
class ErroreLuogo : public Errore {
  public:
    explicit ErroreLuogo(const std::string& messaggio,
                         std::optional<std::string> causa = std::nullopt)
        : Errore(messaggio), causa_(std::move(causa)) {}
    std::string_view nome() const noexcept override { return "ErroreLuogo"; }
    const std::optional<std::string>& causa() const noexcept { return causa_; }

  private:
    std::optional<std::string> causa_;
};

// A block written into a place whose header is gone: the replica was deleted or moved, and
// is not made again from a save.
inline constexpr std::string_view kSenzaTestataDaScrivere =
    "Il file della replica non c'è più (o è vuoto): non lo ricreo. Se l'hai cancellato tu, togli "
    "la replica dall'elenco.";

// A write was refused because the place holds a header that is not the one of the Bunch
// being written (another Bunch, or the same one with another header); trovata is that header,
// null when it could not be read as JSON.
class ErroreTestataAltrui : public ErroreLuogo {
  public:
    explicit ErroreTestataAltrui(nlohmann::ordered_json trovata)
        : ErroreLuogo("In questo luogo c'è un altro Bunch, o un'altra testata: non ci scrivo."),
          trovata_(std::move(trovata)) {}
    const nlohmann::ordered_json& trovata() const noexcept { return trovata_; }

  private:
    nlohmann::ordered_json trovata_;
};

// A write met a tombstone: the replica belongs to a deleted Bunch and is never written again.
class ErroreLapide : public Errore {
  public:
    explicit ErroreLapide(nlohmann::ordered_json lapide);
    std::string_view nome() const noexcept override { return "ErroreLapide"; }
    const nlohmann::ordered_json& lapide() const noexcept { return lapide_; }

  private:
    nlohmann::ordered_json lapide_;
};

// "Il Bunch «…» è stato cancellato da «…» il dd/mm/yyyy hh:mm: …", in local time.
std::string testoLapide(const nlohmann::ordered_json& lapide);

}  // namespace tovrin
