// Replicas that hold the same segments show the same state, whatever order the segments came
// in and however often they were read in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "core/bunch/banco_prova.h"

namespace tovrin {
namespace {

using namespace test;
using Json = nlohmann::ordered_json;

// Serialises everything a reader can observe (every version of each record, the listing including
// deleted entries, the "preferenze" map, the segment count and the discarded segments), so two
// replicas compare equal only if all of it matches.
std::string istantanea(Segmenti& s) {
    std::ostringstream o;
    for (const auto& rec : s.records()) {
        o << rec << ":";
        for (const auto& v : s.versioni(rec)) {
            o << " " << v.op << "/" << v.hlc << "/" << v.tipo << "/" << v.corrente << "/"
              << v.inConflitto;
        }
        o << "\n";
    }
    for (const auto& r : s.elenco(true)) {
        o << r.rec << " " << r.versione << " " << r.hlc << " " << r.eliminato << " " << r.conflitti
          << " " << r.codiceDoppio << " " << r.testata->codice << " "
          << r.testata->attributo("descrizione").v << "\n";
    }
    o << s.mappa("preferenze").dump() << "\n" << s.numeroSegmenti() << "\n";
    for (const auto& [nome, motivo] : s.scartati())
        o << nome << " " << motivo << "\n";
    return o.str();
}

// A history written by three devices that see each other's segments only now and then, so
// that edits, deletions and map entries cross.
std::vector<BloccoNominato> storia(Banco& banco, std::mt19937& caso) {
    std::vector<std::unique_ptr<Segmenti>> dispositivi;
    for (const char* id : {"aaaaaaaa", "bbbbbbbb", "cccccccc"})
        dispositivi.push_back(banco.dispositivo(id));
    std::vector<BloccoNominato> blocchi;
    // tra(n) draws from [0, n) out of the shared generator, so a seed reproduces the whole
    // history.
    const auto tra = [&](int n) { return static_cast<int>(caso() % static_cast<unsigned>(n)); };
    const char* descrizioni[] = {"posta", "Posta", "banca", "àncora", "zeta"};
    const char* tempi[] = {"2025-01-01", "2025-01-02", "2025-01-03"};

    for (int passo = 0; passo < 40; ++passo) {
        Segmenti& s = *dispositivi[static_cast<std::size_t>(tra(3))];
        banco.adesso += tra(3);  // draws within one millisecond happen
        const auto recs = s.records();
        std::vector<std::string> logins;
        for (const auto& r : recs) {
            // Records whose name starts with '~' are never picked for editing or deletion.
            if (r[0] != '~') logins.push_back(r);
        }
        const std::string descrizione = descrizioni[tra(5)];
        const std::string codice = std::to_string(tra(4));
        // Five choices: new login, edit, deletion, map entry, or reading others' blocks (the
        // default, which takes values 4 and up).
        switch (tra(5)) {
            case 0:
                blocchi.push_back(salva(s, std::nullopt, descrizione, codice).second);
                break;
            case 1:
                if (!logins.empty()) {
                    const std::string& rec =
                        logins[static_cast<std::size_t>(tra(static_cast<int>(logins.size())))];
                    std::vector<std::string> unisce;
                    // Half the edits also merge every version currently in conflict.
                    if (tra(2) == 0) {
                        for (const auto& v : s.versioni(rec)) {
                            if (v.inConflitto) unisce.push_back(v.op);
                        }
                    }
                    blocchi.push_back(salva(s, rec, descrizione, codice, unisce).second);
                }
                break;
            case 2:
                if (!logins.empty()) {
                    const std::string& rec =
                        logins[static_cast<std::size_t>(tra(static_cast<int>(logins.size())))];
                    blocchi.push_back(scrivi(s, {s.opElimina(rec)}));
                }
                break;
            case 3:
                blocchi.push_back(
                    scrivi(s, {s.opMappa("preferenze",
                                         {{"etichetta:" + std::to_string(tra(3)),
                                           {{"t", tempi[tra(3)]}, {"preferita", tra(2) == 0}}}})}));
                break;
            default:
                // Bring in some of what the others wrote.
                for (const auto& b : blocchi) {
                    if (tra(2) == 0) porta(s, b);
                }
                s.elabora();
        }
    }
    // At least one block is needed, since front() is used below.
    if (blocchi.empty()) blocchi.push_back(salva(*dispositivi[0], std::nullopt, "posta").second);
    // A damaged copy and a segment of another Bunch travel with the rest.
    BloccoNominato alterato = blocchi.front();
    // Flipping one bit makes the contents no longer match; the new name keeps the original hlc
    // with a different 32-character suffix, so both copies travel side by side.
    alterato.dati.back() ^= 1;
    alterato.nome = "seg/" + nomeSegmento(leggiNomeSegmento(nomeDi(blocchi.front()))->hlc,
                                          std::string(32, 'e'));
    blocchi.push_back(alterato);
    const BufferSicuro estranea = BufferSicuro::casuale(32);
    // Sealed with a fresh random key, so no device can read it as part of its own Bunch.
    blocchi.push_back(banco.daTesto("0mik4y7gr.0000.eeeeeeee", R"({"v":1,"ops":[]})", &estranea));

    // The writers themselves end up where any reader does.
    for (auto& s : dispositivi) {
        for (const auto& b : blocchi)
            porta(*s, b);
        s->elabora();
    }
    const std::string prima = istantanea(*dispositivi[0]);
    for (auto& s : dispositivi)
        EXPECT_EQ(istantanea(*s), prima);
    return blocchi;
}

TEST(Convergenza, AnyOrderOfArrivalGivesTheSameState) {
    // Twelve seeds, each giving a different three-device history.
    for (unsigned seme = 1; seme <= 12; ++seme) {
        SCOPED_TRACE("seme " + std::to_string(seme));
        std::mt19937 caso(seme);
        Banco banco;
        const auto blocchi = storia(banco, caso);

        // The reference receives the blocks in the order they were written and processes them
        // once; each later round must match its snapshot.
        auto riferimento = banco.dispositivo("zzzzzzzz");
        for (const auto& b : blocchi)
            porta(*riferimento, b);
        riferimento->elabora();
        const std::string attesa = istantanea(*riferimento);
        ASSERT_GT(riferimento->numeroSegmenti(), 0U);

        for (int giro = 0; giro < 4; ++giro) {
            std::vector<const BloccoNominato*> ordine;
            for (const auto& b : blocchi)
                ordine.push_back(&b);
            // The shuffle draws from the same generator as the history, so every round differs yet
            // the run stays reproducible.
            std::shuffle(ordine.begin(), ordine.end(), caso);
            auto lettore = banco.dispositivo("yyyyyyyy");
            // Read in batches, as a replica receives blocks over several alignments.
            for (std::size_t i = 0; i < ordine.size(); ++i) {
                porta(*lettore, *ordine[i]);
                // About one block in four triggers an early elabora and elenco, so reading a
                // partial state must not change the final result.
                if (caso() % 4 == 0) {
                    lettore->elabora();
                    lettore->elenco();
                }
            }
            lettore->elabora();
            EXPECT_EQ(istantanea(*lettore), attesa);
        }
    }
}

}  // namespace
}  // namespace tovrin
