#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tools/violazioni.h"
#include "core/crypto/errore.h"

class QNetworkAccessManager;

namespace tovrin {

class Impostazioni;
class Orario;

// Leave to ask the breach service. Only the device's setting or the user's own request on the
// command line gives one, and no request leaves without it.
class PermessoViolazioni {
  public:
    // Only while the setting violazioni is on.
    static std::optional<PermessoViolazioni> daImpostazioni(const Impostazioni& impostazioni);
    // The user asked for this check in so many words (the command line's --violazioni).
    static PermessoViolazioni chiestoDallUtente() { return {}; }

  private:
    PermessoViolazioni() = default;
};

class ErroreViolazioni : public Errore {
  public:
    enum class Causa { risposta, rete, tempo, annullato };
    ErroreViolazioni(Causa causa, const std::string& messaggio)
        : Errore(messaggio), causa_(causa) {}
    std::string_view nome() const noexcept override { return "ErroreViolazioni"; }
    Causa causa() const noexcept { return causa_; }

  private:
    Causa causa_;
};

// The busy dialog's Cancel: the request in flight is aborted and the check ends with
// ErroreViolazioni (annullato). Harmless when repeated or when nothing runs. The event loop's
// thread only.
class AnnullaViolazioni {
  public:
    void annulla();
    bool annullato() const noexcept { return annullato_; }

    // Set by the check while a request is in flight.
    void seAnnullato(std::function<void()> interrompi) { interrompi_ = std::move(interrompi); }

  private:
    bool annullato_ = false;
    std::function<void()> interrompi_;
};

inline constexpr std::string_view kIndirizzoViolazioni = "https://api.pwnedpasswords.com/range/";
inline constexpr std::chrono::milliseconds kAttesaViolazioni{15000};

// TOVRIN_PWNED_URL when set (tests point it at a local server), else kIndirizzoViolazioni;
// always ending in "/".
std::string indirizzoViolazioni();

struct OpzioniViolazioni {
    std::string indirizzo = indirizzoViolazioni();
    // For one answer, from the request to its last byte.
    std::chrono::milliseconds attesaMassima = kAttesaViolazioni;
    Orario* orario = nullptr;               // the system clock when none
    QNetworkAccessManager* rete = nullptr;  // one of its own when none
    // (requests done, requests in all) after each request.
    std::function<void(std::size_t, std::size_t)> progresso;
    std::shared_ptr<AnnullaViolazioni> annulla;
};

// Times each password was seen in known breaches, by key, 0 when never. Only the first five
// digits of each digest leave the device: one GET of the address followed by the prefix for
// each distinct prefix, in order of first appearance, one after the other, with "Add-Padding:
// true", no cache and no credentials. The first failure ends the check with ErroreViolazioni:
// an answer that is not a success, no network, no answer in time, or a cancel.
QCoro::Task<std::map<std::string, std::uint64_t>> violazioniNote(PermessoViolazioni permesso,
                                                                 std::vector<VoceViolazioni> voci,
                                                                 OpzioniViolazioni opzioni = {});

}  // namespace tovrin
