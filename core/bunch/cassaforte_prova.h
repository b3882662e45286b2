/*
 * Backs the tests of an open Bunch with a place held in a map from path to bytes, answering
 * listings, reads and create-only writes from it. Counters, a failure switch, a one-shot read hook
 * and a write delay let a test measure and disturb what the engine does; the free helpers build
 * passwords, options, headers and bodies with fixed values.
 */
#pragma once

// A place in memory and small makers of logins, for the tests of an open Bunch.

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/bunch/cassaforte.h"

namespace tovrin::test {

// The cheapest derivation parameters, one pass and 8192 of memory, so every derivation in the
// tests stays quick.
inline constexpr ParametriKdf kPavimento{1, 8192};
// One fixed time for every attribute and element made here, so the logins made do not depend on
// the clock.
inline constexpr const char* kOra = "2025-11-29T10:15:30.123Z";

// A place in memory that counts its writes and can be made to fail.
class LuogoProva : public Luogo {
  public:
    std::map<std::string, Byte> blocchi;
    int scritture = 0;
    int letture = 0;
    int elenchi = 0;
    bool guasto = false;
    std::function<void()> primaDiLeggere;  // runs once, at the next read
    bool scritturaLenta = false;           // a write waits a moment, as on a network

    std::string tipo() const override { return "memoria"; }
    std::string descrizione() const override { return "prova"; }
    // Lists only direct children: under "seg" a block "seg/x" yields "x" while "seg/a/b" yields
    // nothing; an empty `sotto` gives the top-level names that hold no slash.
    QCoro::Task<std::vector<std::string>> elenca(std::string sotto) override {
        if (guasto) throw Errore("luogo irraggiungibile (rete)");
        ++elenchi;
        std::vector<std::string> nomi;
        const std::string prefisso = sotto.empty() ? "" : sotto + "/";
        for (const auto& [nome, dati] : blocchi) {
            if (nome.starts_with(prefisso) && nome.find('/', prefisso.size()) == std::string::npos)
                nomi.push_back(nome.substr(prefisso.size()));
        }
        co_return nomi;
    }
    QCoro::Task<std::optional<Byte>> leggi(std::string percorso) override {
        if (guasto) throw Errore("luogo irraggiungibile (rete)");
        // The hook is cleared before it runs, so a read the hook itself causes does not run it a
        // second time.
        if (auto prima = std::exchange(primaDiLeggere, nullptr)) prima();
        ++letture;
        const auto it = blocchi.find(percorso);
        if (it == blocchi.end()) co_return std::nullopt;
        co_return Byte(it->second);
    }
    // The delay comes before the existence check, so two slow writes of one path both wait and
    // only the first stores; a refused write is not counted.
    QCoro::Task<bool> scriviSeNonEsiste(std::string percorso, Byte dati) override {
        if (guasto) throw Errore("luogo irraggiungibile (rete)");
        if (scritturaLenta) co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (blocchi.contains(percorso)) co_return false;
        ++scritture;
        blocchi.emplace(std::move(percorso), std::move(dati));
        co_return true;
    }
};

inline BufferSicuro pw(std::string_view testo) {
    return BufferSicuro::daTesto(testo);
}

inline OpzioniCrea opzioni(std::string etichetta = "Casa", std::string dispositivo = "dispaaaa") {
    return {std::move(etichetta), std::move(dispositivo), kPavimento, nullptr};
}

inline Testata testataCon(std::string_view descrizione, std::string_view codice) {
    Testata t = nuovaTestata(kOra);
    t.attributo("descrizione").v = descrizione;
    t.codice = codice;
    return t;
}

inline Corpo corpoCon(std::string_view password) {
    Corpo c;
    Elemento e = nuovoElemento("password", BufferSicuro::daTesto(password), kOra);
    e.segreto = true;
    c.elementi.push_back(std::move(e));
    return c;
}

// The first element's text, or "-" when no body can be read for the record.
inline std::string valoreDi(Cassaforte& c, const std::string& rec) {
    const auto corpo = c.corpo(rec);
    return corpo ? std::string(corpo->elementi.front().valore.testo()) : std::string("-");
}

}  // namespace tovrin::test
