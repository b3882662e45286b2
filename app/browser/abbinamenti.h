#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/buffer_sicuro.h"

namespace tovrin {

class ArchivioRegistro;

// The browser extensions paired with this device. Only the token's digest is kept, in the
// device's store; the token itself only the extension has.
struct Abbinamento {
    std::string id;
    std::string browser;
    std::string impronta;  // SHA-256 of the token, lower-case hexadecimal
    std::string creato;
};

class Abbinamenti {
  public:
    static constexpr std::string_view kChiave = "tovrin.browser.abbinati";
    static constexpr std::size_t kMinimoGettone = 20;

    explicit Abbinamenti(ArchivioRegistro& archivio) : archivio_(archivio) {}

    // What the store holds; a spoilt value reads as none, entries without a digest are left out.
    std::vector<Abbinamento> elenco() const;
    // Whether the token is one a paired extension was given. A store that cannot be read
    // raises: the extension must not take it for a pairing forgotten.
    bool valido(std::string_view gettone) const;
    // Pairs an extension: its record is stored and the new token answered. Both this and
    // dimentica raise when the store cannot be read, rather than write over what it holds.
    BufferSicuro abbina(std::string_view browser, std::string creato);
    // Forgets one pairing (its browser's name, or nothing when there was none), or all.
    std::optional<std::string> dimentica(std::string_view id);
    void dimenticaTutti();

    static std::string improntaDi(std::string_view gettone);

  private:
    std::vector<Abbinamento> letti() const;
    void scrivi(const std::vector<Abbinamento>& abbinamenti);

    ArchivioRegistro& archivio_;
};

}  // namespace tovrin
