#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"
#include "core/crypto/coppie.h"

namespace tovrin {

// Who sees a private login: its owner, and everyone else it is shared with, each with
// "lettura" (reads and copies) or "modifica" (may also change the content).
struct AccessoLogin {
    static constexpr std::string_view kLettura = "lettura";
    static constexpr std::string_view kModifica = "modifica";

    std::string proprietario;
    std::map<std::string, std::string, std::less<>> accesso;

    bool operator==(const AccessoLogin&) const = default;
};

// The access list of an operation, or nothing when it is not one (an unknown access counts as
// no list at all: such a version is never authorised).
std::optional<AccessoLogin> leggiAccesso(const nlohmann::ordered_json& acl);
nlohmann::ordered_json accessoInJson(const AccessoLogin& a);

// A login key sealed to one user's box key, naming its Bunch and record so it cannot be moved
// to another: base64url of the sealed "tovrin-tlogin/1|bunch|rec|" followed by the key.
std::string sigillaChiaveLogin(std::string_view pubBox, std::string_view idBunch,
                               std::string_view rec, VistaByte chiave);
// The key inside an envelope written into `chiave` (32 bytes the caller wipes); false when it
// is not for this pair, Bunch and record.
bool apriChiaveLogin(std::string_view busta, const CoppiaChiavi& box, std::string_view idBunch,
                     std::string_view rec, std::span<std::uint8_t> chiave);

}  // namespace tovrin
