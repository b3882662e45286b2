/*
 * Exercises the tombstone functions. A shared campi() and a Firmante holding a fresh signing pair
 * feed record creation. The tests check the member order and content string, how deeply a
 * tombstone read from a file may nest, and a table of verification cases that each change one
 * thing in a valid record. They also cover the administrator check and, in the DaParte fixture,
 * which opened replicas mettiDaParteLapidi sets aside and when soloLapidi turns true.
 */
#include "replication/replicas/lapidi.h"

#include <gtest/gtest.h>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "replication/places/file_memoria.h"
#include "replication/places/formato_file.h"
#include "replication/places/lapide.h"
#include "replication/places/luogo_file.h"
#include "replication/places/luogo_memoria.h"
#include "replication/registry/prova_registro.h"
#include "replication/replicas/prova_repliche.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

// The fields include a header, so a record built from them carries all six content fields plus
// testata.
CampiLapide campi() {
    return {"AAECAwQFBgcICQoLDA0ODw",
            "Famiglia",
            "2026-03-01T10:00:00.000Z",
            "abcd1234",
            "Portatile",
            Json{{"formato", "tovrin/1"}, {"id", "AAECAwQFBgcICQoLDA0ODw"}, {"chiave", "k"}}};
}

struct Firmante {
    CoppiaChiavi coppia = coppiaFirmaDaSeme(BufferSicuro::casuale(32));
    FirmatarioLapide firmatario() const {
        // The lambda captures this, so the Firmante must outlive every FirmatarioLapide it hands
        // out; each test keeps both in the same scope.
        return {coppia.pubblica, [this](VistaByte dati) { return firmaDi(coppia.privata, dati); }};
    }
    std::string pubblica() const { return aBase64Url(coppia.pubblica); }
};

TEST(Lapidi, RecordLayout) {
    const BufferSicuro chiave = BufferSicuro::casuale(32);
    const Firmante io;
    const auto firmatario = io.firmatario();
    const Json l = creaLapide(chiave, campi(), &firmatario);
    std::vector<std::string> membri;
    for (const auto& [nome, valore] : l.items())
        membri.push_back(nome);
    // ordered_json keeps insertion order, so this also checks the order creaLapide writes: content
    // fields, header, proof, then signature.
    EXPECT_EQ(membri, (std::vector<std::string>{"formato", "bunch", "etichetta", "quando",
                                                "dispositivo", "nomeDispositivo", "testata",
                                                "prova", "firma", "chiaveFirma"}));
    EXPECT_EQ(l["formato"], "tovrin-lapide/1");
    EXPECT_EQ(l["chiaveFirma"], io.pubblica());
    // The content is the compact array of the six fields with the header last; prova and firma do
    // not appear in it.
    EXPECT_EQ(contenutoLapide(l),
              R"(["tovrin-lapide/1","AAECAwQFBgcICQoLDA0ODw","Famiglia",)"
              R"("2026-03-01T10:00:00.000Z","abcd1234","Portatile",)"
              R"({"formato":"tovrin/1","id":"AAECAwQFBgcICQoLDA0ODw","chiave":"k"}])");
    // As written into a tombstone file, and read back from it.
    const auto letta = leggiLapide(testoInByte(l.dump(2) + "\n"));
    ASSERT_TRUE(letta);
    // Read back from indented text with a trailing newline, the record still verifies: the
    // formatting of the file does not enter the content.
    EXPECT_TRUE(verificaLapide(chiave, *letta, io.pubblica()));
    // Without a signer no firma member is written.
    EXPECT_FALSE(creaLapide(chiave, campi()).contains("firma"));
}

// A tombstone comes from a place anyone may write: one nested past the reader's depth is no
// tombstone, and reading it ends without running out of stack.
TEST(Lapidi, NestingBeyondTheReadersDepth) {
    // Only the header nests, and the other members are short fixed strings, so depth alone decides
    // whether the record is read.
    const std::string inizio =
        R"({"formato":"tovrin-lapide/1","bunch":"b","prova":"p","quando":"q","testata":)";
    struct Caso {
        std::size_t livelli;
        bool letta;
    };
    // Depths 1 and 400 are read and 600 and 100000 are not, so the reader's limit lies between 400
    // and 600; the last case checks that a very deep input fails instead of exhausting the stack.
    for (const Caso c : {Caso{1, true}, Caso{400, true}, Caso{600, false}, Caso{100000, false}}) {
        std::string testata;
        for (std::size_t i = 0; i < c.livelli; ++i)
            testata += R"({"a":)";
        // The innermost value is 1, wrapped in livelli objects that are all closed here; the final
        // "}" below closes the outer record.
        testata += "1" + std::string(c.livelli, '}');
        EXPECT_EQ(leggiLapide(testoInByte(inizio + testata + "}")).has_value(), c.letta)
            << c.livelli;
    }
}

TEST(Lapidi, Verification) {
    const BufferSicuro chiave = BufferSicuro::casuale(32);
    const BufferSicuro altraChiave = BufferSicuro::casuale(32);
    const Firmante io, altro;
    const auto firmatario = io.firmatario();
    const Json firmata = creaLapide(chiave, campi(), &firmatario);
    const Json semplice = creaLapide(chiave, campi());
    CampiLapide senzaTestata = campi();
    senzaTestata.testata.reset();
    // corta has no header, for the cases where one is added to it or none is expected.
    const Json corta = creaLapide(chiave, senzaTestata);

    struct Caso {
        const char* nome;
        Json lapide;
        const BufferSicuro* chiave;
        std::optional<std::string> attesa;
        bool valida;
    };
    // Takes the record by value, so each case changes its own copy and semplice and firmata stay
    // intact.
    const auto cambia = [](Json l, auto&& f) {
        f(l);
        return l;
    };
    const std::vector<Caso> casi = {
        {"unsigned", semplice, &chiave, std::nullopt, true},
        {"unsigned, a key expected", semplice, &chiave, io.pubblica(), true},
        {"without header", corta, &chiave, std::nullopt, true},
        {"signed", firmata, &chiave, std::nullopt, true},
        {"signed, the expected key", firmata, &chiave, io.pubblica(), true},
        {"signed, another key expected", firmata, &chiave, altro.pubblica(), false},
        {"wrong Bunch key", semplice, &altraChiave, std::nullopt, false},
        {"label changed", cambia(semplice, [](Json& l) { l["etichetta"] = "Altro"; }), &chiave,
         std::nullopt, false},
        {"label of a signed one changed, proof made again",
         cambia(firmata,
                [&](Json& l) {
                    // The label is changed and a valid proof for the new content is rebuilt with
                    // the right key, so only the signature, still over the old content, can fail.
                    l["etichetta"] = "Altro";
                    CampiLapide c = campi();
                    c.etichetta = "Altro";
                    l["prova"] = creaLapide(chiave, c)["prova"];
                }),
         &chiave, std::nullopt, false},
        {"header changed", cambia(semplice, [](Json& l) { l["testata"]["chiave"] = "x"; }), &chiave,
         std::nullopt, false},
        {"header removed", cambia(semplice, [](Json& l) { l.erase("testata"); }), &chiave,
         std::nullopt, false},
        {"header added", cambia(corta, [](Json& l) { l["testata"] = Json::object(); }), &chiave,
         std::nullopt, false},
        {"time changed", cambia(semplice, [](Json& l) { l["quando"] = "2026-03-02"; }), &chiave,
         std::nullopt, false},
        {"proof of another Bunch",
         cambia(semplice, [](Json& l) { l["bunch"] = "BAECAwQFBgcICQoLDA0ODw"; }), &chiave,
         std::nullopt, false},
        {"bad base64 proof", cambia(semplice, [](Json& l) { l["prova"] = "!!!"; }), &chiave,
         std::nullopt, false},
        {"short proof", cambia(semplice, [](Json& l) { l["prova"] = "AAAA"; }), &chiave,
         std::nullopt, false},
        {"no proof", cambia(semplice, [](Json& l) { l.erase("prova"); }), &chiave, std::nullopt,
         false},
        {"bad base64 signature", cambia(firmata, [](Json& l) { l["firma"] = "***"; }), &chiave,
         std::nullopt, false},
        {"signature without its key", cambia(firmata, [](Json& l) { l.erase("chiaveFirma"); }),
         &chiave, std::nullopt, false},
        {"signature under another key",
         cambia(firmata, [&](Json& l) { l["chiaveFirma"] = altro.pubblica(); }), &chiave,
         altro.pubblica(), false},
        {"bad base64 signing key", cambia(firmata, [](Json& l) { l["chiaveFirma"] = "%%"; }),
         &chiave, std::nullopt, false},
        {"not an object", Json::array(), &chiave, std::nullopt, false},
    };
    for (const auto& caso : casi) {
        // The string_view points into caso.attesa, which lives for the whole iteration.
        const auto attesa = caso.attesa ? std::optional<std::string_view>(*caso.attesa)
                                        : std::optional<std::string_view>();
        EXPECT_EQ(verificaLapide(*caso.chiave, caso.lapide, attesa), caso.valida) << caso.nome;
    }
}

TEST(Lapidi, SignedByAnAdministrator) {
    const BufferSicuro chiave = BufferSicuro::casuale(32);
    const Firmante io, altro;
    const auto firmatario = io.firmatario();
    const Json firmata = creaLapide(chiave, campi(), &firmatario);
    // The signer's key may sit anywhere in the list; a list without it, an unsigned record and a
    // wrong Bunch key each give false.
    EXPECT_TRUE(lapideDiAmministratore(chiave, firmata, {altro.pubblica(), io.pubblica()}));
    EXPECT_FALSE(lapideDiAmministratore(chiave, firmata, {altro.pubblica()}));
    EXPECT_FALSE(lapideDiAmministratore(chiave, creaLapide(chiave, campi()), {io.pubblica()}));
    EXPECT_FALSE(lapideDiAmministratore(BufferSicuro::casuale(32), firmata, {io.pubblica()}));
}

// Each test gets a fresh temporary folder, registry and manual clock.
class DaParte : public testing::Test {
  protected:
    // A container of Bunch "B" holding a tombstone of bunch, or an ordinary one.
    std::unique_ptr<LuogoFile> contenitore(std::optional<std::string> bunch) {
        auto file = std::make_unique<test::FileRileggibile>();
        if (bunch) {
            CampiLapide c = campi();
            c.bunch = *bunch;
            // The proof is made under a fresh random key, not under any key of Bunch B; the
            // replica is still set aside, since mettiDaParteLapidi checks only the record's bunch
            // member.
            file->imposta(fileLapide(creaLapide(BufferSicuro::casuale(32), c)));
        } else {
            // A container holding only a tovrin.json entry, with no tombstone.
            file->imposta(scriviFile({{"tovrin.json", testoInByte("{}")}}));
        }
        return std::make_unique<LuogoFile>(std::move(file), orario);
    }
    // Registers a disk replica of Bunch B at the given path and returns its record id.
    std::string aggiungi(const std::string& nome) {
        return registro
            .aggiungiCopia(Json{{"id", "B"}, {"etichetta", "B"}},
                           {"disco", nome, nome, "file", std::nullopt})
            .copia.id;
    }

    // Members are built in declaration order: the archive needs the folder, and the registry needs
    // the archive and the clock.
    test::CartellaTemporanea cartella;
    ArchivioRegistro archivio{cartella.percorso()};
    OrarioManuale orario;
    Registro registro{archivio, orario, casuali, "prova"};
};

TEST_F(DaParte, OnlyThisBunchsTombstonesSetAReplicaAside) {
    const auto buona = aggiungi("/a.tovrin");
    const auto lapide = aggiungi("/b.tovrin");
    const auto altrui = aggiungi("/c.tovrin");
    const auto cartellaId = aggiungi("/d");
    registro.segnaDaAllineare("B");
    auto a = contenitore(std::nullopt);
    auto b = contenitore("B");
    // c holds another Bunch's tombstone, and d is a memory place, not a file container; neither
    // may be set aside.
    auto c = contenitore("C");
    LuogoMemoria d;
    LapidiViste viste;
    const auto messe = test::aspetta(mettiDaParteLapidi(
        registro, "B", {{buona, a.get()}, {lapide, b.get()}, {altrui, c.get()}, {cartellaId, &d}},
        viste));
    EXPECT_EQ(messe, std::vector<std::string>{lapide});
    const auto segnata = *registro.copia("B", lapide);
    ASSERT_TRUE(segnata.lapide);
    EXPECT_EQ(*segnata.lapide,
              (LapideRegistro{"2026-03-01T10:00:00.000Z", "Portatile", "Famiglia"}));
    EXPECT_FALSE(segnata.daAllineare);
    EXPECT_FALSE(registro.copia("B", altrui)->lapide);
    EXPECT_TRUE(viste.di("B", lapide));
    EXPECT_FALSE(viste.di("B", altrui));
    EXPECT_EQ(viste.delBunch("B").size(), 1u);
    // After segnaDaAllineare, three records are still waiting: every one except the record set
    // aside.
    EXPECT_EQ(registro.inAttesa("B"), 3u);

    // The other replicas are still active, so soloLapidi stays false until all three are detached.
    EXPECT_FALSE(soloLapidi(registro, "B"));
    for (const auto& id : {buona, altrui, cartellaId})
        registro.dissocia("B", id);
    EXPECT_TRUE(soloLapidi(registro, "B"));
    // An id the registry does not know has no entry, so the answer is false.
    EXPECT_FALSE(soloLapidi(registro, "ignoto"));
}

}  // namespace
}  // namespace tovrin
