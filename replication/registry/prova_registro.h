/*
 * A test fixture that makes a unique temporary folder with mkdtemp and removes it recursively when
 * destroyed. Copying is disabled, so two owners never remove the same folder.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tovrin::test {

// A fresh data folder, removed with everything in it at the end.
class CartellaTemporanea {
  public:
    CartellaTemporanea() {
        std::string modello = (std::filesystem::temp_directory_path() / "tovrin-reg-XXXXXX");
        // Failure is reported but not fatal; percorso() then holds the unfilled template.
        if (mkdtemp(modello.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
        percorso_ = modello;
    }
    ~CartellaTemporanea() {
        std::error_code e;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(percorso_, e);
    }
    CartellaTemporanea(const CartellaTemporanea&) = delete;
    CartellaTemporanea& operator=(const CartellaTemporanea&) = delete;

    const std::string& percorso() const { return percorso_; }

  private:
    std::string percorso_;
};

}  // namespace tovrin::test
