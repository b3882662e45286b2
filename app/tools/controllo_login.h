#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/tools/violazioni.h"
#include "core/logins/login.h"

namespace tovrin {

// The login check: repeated, weak, old and breached passwords, and logins without two-step
// verification. Pure: the logins and the breach answers in, the report out.

// A login as read from the open Bunch.
struct LoginDaControllare {
    std::string rec;
    std::shared_ptr<const Testata> testata;
    Corpo corpo;
};

// Which items of a body are its passwords: secret items in use with a value, neither a
// reminder, nor a PIN, PUK, CVV or CVC by their label, nor a 2FA seed; of those, the ones
// labelled as a password, or else the only one left. By index in the body.
std::vector<std::size_t> passwordDelLogin(const Corpo& corpo);

// One password entry of the report. Never its value.
struct VocePassword {
    std::string rec;
    std::string nome;  // the description, trimmed, or the code
    std::string etichetta;
    std::string idElemento;
    std::string inserito;
    int livello = 0;          // strength level 0 to 4
    std::int64_t giorni = 0;  // whole days since inserito, 0 when unreadable
    std::uint64_t volte = 0;  // times seen in known breaches

    // Its key in the breach check.
    std::string chiave() const { return rec + "/" + idElemento; }
};

struct LoginSegnalato {
    std::string rec;
    std::string nome;
};

struct Rapporto {
    enum class Violazioni { spento, fatto, nonRiuscito };

    std::size_t esaminati = 0;           // logins in use
    std::vector<VocePassword> password;  // every password examined, in the logins' order
    std::vector<std::vector<VocePassword>> ripetute;  // largest group first
    std::vector<VocePassword> deboli;                 // weakest first
    std::vector<VocePassword> vecchie;                // oldest first
    std::vector<LoginSegnalato> senza2fa;
    std::vector<VocePassword> violate;  // most seen first
    Violazioni violazioni = Violazioni::spento;
    std::string erroreViolazioni;

    // Repeated groups, weak, old and breached entries together.
    std::size_t daSistemare() const;
};

inline constexpr int kLivelloDebole = 2;             // this level or below is weak
inline constexpr std::int64_t kGiorniVecchia = 365;  // more days than this is old

// The check of the logins given (the caller leaves out deleted logins and those that do not
// decrypt; obsolete ones are left out here). adessoMs is now.
Rapporto controlloLogin(const std::vector<LoginDaControllare>& logins, std::int64_t adessoMs);

// What the breach check asks about: every password of the report, under VocePassword::chiave,
// its digest made here so the values need not outlive the reading.
std::vector<VoceViolazioni> vociPerViolazioni(const std::vector<LoginDaControllare>& logins);

// The breach answers into the report: entries seen at least once, most seen first.
void aggiungiViolazioni(Rapporto& rapporto, const std::map<std::string, std::uint64_t>& volte);
// The breach check failed; the rest of the report stands.
void violazioniNonRiuscite(Rapporto& rapporto, std::string errore);

// The report for the window, its texts in the current language: a title, the lines under it
// and the sections that are not empty, each with its entries (rec, nome, etichetta, dettaglio).
nlohmann::json rapportoInJson(const Rapporto& rapporto);

}  // namespace tovrin
