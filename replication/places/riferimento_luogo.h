#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tovrin {

// Where one replica is: the part of a replica record that the place factory opens.
struct RiferimentoLuogo {
    std::string tipo;                    // "disco", "drive" (the desktop's), "cartella", "browser"
    std::string descrizione;             // what the user sees: the path, "Google Drive · name" ...
    std::string rif;                     // the path of the file or folder, or the Drive identifier
    std::optional<std::string> formato;  // "file" for a single file; absent for a folder
    std::optional<std::string> account;  // Drive only: whose Drive; never stored in the Bunch

    bool inUnFile() const { return formato == "file"; }
    friend bool operator==(const RiferimentoLuogo&, const RiferimentoLuogo&) = default;
};

inline constexpr const char* kFormatoInFile = "file";

// As stored in a replica record: absent optional fields are left out. A reference that lacks
// a text field reads as nothing.
nlohmann::ordered_json riferimentoInJson(const RiferimentoLuogo& r);
std::optional<RiferimentoLuogo> riferimentoDaJson(const nlohmann::ordered_json& j);

}  // namespace tovrin
