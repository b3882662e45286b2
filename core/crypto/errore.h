#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tovrin {

// Base of every error the vault raises. The message is the Italian text the user sees;
// nome() names the class, which is what callers and the page test for. A plain error
// (a failed check with its own text and no class of its own) is an Errore named "Error".
class Errore : public std::runtime_error {
  public:
    explicit Errore(const std::string& messaggio) : std::runtime_error(messaggio) {}
    virtual std::string_view nome() const noexcept { return "Error"; }
};

// A decryption or a sealed box that did not open.
class ErroreCifratura : public Errore {
  public:
    static constexpr std::string_view testoPredefinito =
        "Decifratura non riuscita: password sbagliata o dati alterati.";

    ErroreCifratura() : Errore(std::string(testoPredefinito)) {}
    explicit ErroreCifratura(const std::string& messaggio) : Errore(messaggio) {}
    std::string_view nome() const noexcept override { return "ErroreCifratura"; }
};

}  // namespace tovrin
