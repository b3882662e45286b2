#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

class ArchivioRegistro;

// "it" when the locale the C library would use for messages (LC_ALL, then LC_MESSAGES, then
// LANG: the first one set and not empty) starts with "it", else "en". variabile reads one
// environment variable, or answers null when it is unset.
std::string_view linguaDaAmbiente(const std::function<const char*(const char*)>& variabile);
// The same, from this process's environment.
std::string_view linguaDiSistema();

// The device's settings: one JSON object under kChiave in the registry's key-value table, the
// same object the page reads and writes. Every known key always holds one of its allowed
// values; keys this version does not know are kept as they came and written back untouched.
class Impostazioni {
  public:
    using Json = nlohmann::ordered_json;

    static constexpr std::string_view kChiave = "tovrin.impostazioni";

    // Every key at its default; lingua is linguaPredefinita ("it" or anything else for "en").
    explicit Impostazioni(std::string_view linguaPredefinita);

    // The stored text spread over the defaults. Nothing stored, a text that is not a JSON
    // object, and any known key whose value has the wrong type or is not in its list all
    // give the defaults for what they spoil.
    static Impostazioni daTesto(const std::optional<std::string>& testo,
                                std::string_view linguaPredefinita);
    // The same, read from the store; a failure to read the store is raised.
    static Impostazioni carica(ArchivioRegistro& archivio,
                               std::string_view linguaPredefinita = linguaDiSistema());

    // Writes the whole object. Answers the reason when the store refused it, nothing when it
    // was written; the settings in memory stay as they are either way.
    std::optional<std::string> salva(ArchivioRegistro& archivio) const;

    // The object as the page sees it: the known keys in the table's order, then the others.
    const Json& oggetto() const noexcept { return oggetto_; }
    std::string testo() const;

    // A change from the page. An unknown key is kept with whatever value it brings; a known
    // key with a value outside its list raises an Errore naming the key, changing nothing.
    void imposta(std::string_view chiave, const Json& valore);
    // Several changes at once, all or none: the first bad one raises and nothing changes.
    void aggiorna(const Json& valori);

    // "auto", "chiaro" or "scuro".
    const std::string& tema() const;
    // "it" or "en".
    const std::string& lingua() const;
    // 0 means never, for each of the three.
    int bloccoMinuti() const;
    int appuntiSecondi() const;
    int sincroniaMinuti() const;
    bool riservata() const;
    bool violazioni() const;
    bool biometria() const;

  private:
    Json oggetto_;
};

}  // namespace tovrin
