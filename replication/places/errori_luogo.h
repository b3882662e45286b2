#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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
