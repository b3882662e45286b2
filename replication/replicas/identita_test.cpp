/*
 * Tests for the identity block: its exact bytes and when it is accepted, creation only when
 * missing, two racing writers, and the registry-facing operations. A slow place built on a manual
 * clock forces the race. A fixture with a real file container and a registry record is used for
 * nuovaIdentita and identificaCopie.
 */
#include "replication/replicas/identita.h"

#include <gtest/gtest.h>

#include "core/bunch/errori.h"
#include "core/crypto/casuali.h"
#include "core/crypto/codifiche.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/file_memoria.h"
#include "replication/places/luogo_file.h"
#include "replication/places/luogo_memoria.h"
#include "replication/registry/prova_registro.h"
#include "replication/replicas/prova_repliche.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

Byte testo(std::string_view s) {
    return testoInByte(s);
}

TEST(Identita, ValidOnlyForThisBunchAndFormat) {
    // The block must match byte for byte: two-space indent, this member order, and a closing line
    // feed.
    const Byte buono = bloccoIdentita("B", "AAAAAAAAAAAA", "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(byteInTesto(buono),
              "{\n  \"formato\": \"tovrin-copia/1\",\n  \"cassaforte\": \"B\",\n  \"copia\": "
              "\"AAAAAAAAAAAA\",\n  \"creata\": \"2026-01-01T00:00:00.000Z\"\n}\n");
    EXPECT_EQ(leggiIdentita(buono, "B"), "AAAAAAAAAAAA");
    struct Caso {
        const char* nome;
        std::string dati;
    };
    // Each case breaks one rule; every one must give no identity.
    const Caso casi[] = {
        {"another Bunch's", R"({"formato":"tovrin-copia/1","cassaforte":"C","copia":"x"})"},
        {"another format", R"({"formato":"tovrin-copia/2","cassaforte":"B","copia":"x"})"},
        {"identity not text", R"({"formato":"tovrin-copia/1","cassaforte":"B","copia":1})"},
        {"no identity", R"({"formato":"tovrin-copia/1","cassaforte":"B"})"},
        {"not an object", R"(["tovrin-copia/1"])"},
        {"unreadable JSON", R"({"formato":)"},
        {"not UTF-8", "\xff\xfe"},
        {"nested past the reader's depth",
         R"({"formato":"tovrin-copia/1","cassaforte":"B","copia":"x","z":)" +
             std::string(100000, '[') + std::string(100000, ']') + "}"},
    };
    for (const auto& caso : casi)
        EXPECT_FALSE(leggiIdentita(testo(caso.dati), "B")) << caso.nome;
}

TEST(Identita, CreatedOnlyWhenMissingAndAllowed) {
    LuogoMemoria luogo;
    OrarioManuale orario;
    // With creation not allowed, a missing block gives nothing and nothing is written.
    EXPECT_FALSE(test::aspetta(identitaReplica(luogo, "B", false)));
    EXPECT_TRUE(luogo.blocchi().empty());

    const auto creata = test::aspetta(identitaReplica(luogo, "B", true, {}, orario));
    ASSERT_TRUE(creata);
    // 12 characters that are valid base64url for 9 bytes.
    EXPECT_EQ(creata->size(), 12u);
    EXPECT_TRUE(b64Valido(*creata, 9));
    // Later calls read the block that is now there, with or without permission to create.
    EXPECT_EQ(test::aspetta(identitaReplica(luogo, "B", true, {}, orario)), creata);
    EXPECT_EQ(test::aspetta(identitaReplica(luogo, "B", false)), creata);
    // The same block read for another Bunch is no identity.
    EXPECT_FALSE(test::aspetta(identitaReplica(luogo, "C", true)));

    // An invalid block is never replaced.
    LuogoMemoria guasta;
    const Byte altrui = testo(R"({"formato":"tovrin-copia/1","cassaforte":"C","copia":"x"})");
    test::aspetta(guasta.scriviSeNonEsiste("copia.json", altrui));
    EXPECT_FALSE(test::aspetta(identitaReplica(guasta, "B", true)));
    EXPECT_EQ(guasta.blocchi().at("copia.json"), altrui);
}

// A place whose writes wait for the clock, so that two writers both read "missing" first.
class LuogoLento : public Luogo {
  public:
    // Forwards everything to the inner place except writes, which first wait 1 ms on the manual
    // clock.
    LuogoLento(Luogo& dentro, OrarioManuale& orario) : dentro_(dentro), orario_(orario) {}
    std::string tipo() const override { return dentro_.tipo(); }
    std::string descrizione() const override { return dentro_.descrizione(); }
    QCoro::Task<std::vector<std::string>> elenca(std::string sotto) override {
        co_return co_await dentro_.elenca(std::move(sotto));
    }
    QCoro::Task<std::optional<Byte>> leggi(std::string percorso) override {
        co_return co_await dentro_.leggi(std::move(percorso));
    }
    QCoro::Task<bool> scriviSeNonEsiste(std::string percorso, Byte dati) override {
        // Both coroutines stop here after reading "missing", so neither can see the other's write
        // before trying its own.
        co_await orario_.attendi(1ms);
        co_return co_await dentro_.scriviSeNonEsiste(std::move(percorso), std::move(dati));
    }

  private:
    Luogo& dentro_;
    OrarioManuale& orario_;
};

TEST(Identita, TwoWritersRacingEndWithTheSameIdentity) {
    LuogoMemoria condiviso;
    OrarioManuale orario;
    LuogoLento uno(condiviso, orario), due(condiviso, orario);
    std::optional<std::string> primo, secondo;
    auto scrivi = [](Luogo& l, std::optional<std::string>& r,
                     OrarioManuale& o) -> QCoro::Task<void> {
        r = co_await identitaReplica(l, "B", true, {}, o);
    };
    auto a = scrivi(uno, primo, orario);
    auto b = scrivi(due, secondo, orario);
    ASSERT_EQ(orario.inAttesa(), 2u);  // both read "missing" and wait to write
    // Releases both writers at once: only the first write lands, and both rereads must see it.
    orario.avanza(1ms);
    test::aspetta(std::move(a));
    test::aspetta(std::move(b));
    ASSERT_TRUE(primo);
    EXPECT_EQ(primo, secondo);
    EXPECT_EQ(leggiIdentita(condiviso.blocchi().at("copia.json"), "B"), primo);
}

Json testata() {
    return {{"formato", "tovrin/1"}, {"id", "B"}, {"etichetta", "Casa"}};
}

class IdentitaRegistro : public testing::Test {
  protected:
    // The container holds a header, a segment and the identity DELLORIGINE; the registry record is
    // given the same identity.
    IdentitaRegistro() {
        auto file = std::make_unique<test::FileRileggibile>("a.tovrin");
        memoria = file.get();
        luogo = std::make_unique<LuogoFile>(std::move(file), orario);
        test::aspetta(luogo->scriviMolti(
            {{"tovrin.json", testo("{}")},
             {"seg/x", testo("dati")},
             {"copia.json", bloccoIdentita("B", "DELLORIGINE", "2026-01-01T00:00:00.000Z")}}));
        // This record passes "file" where the folder record in Refusals passes std::nullopt, and
        // the two are treated differently.
        copia = registro.aggiungiCopia(testata(), {"disco", "/a.tovrin", "/a.tovrin", "file", {}})
                    .copia.id;
        registro.impostaIdentita("B", copia, "DELLORIGINE");
    }

    test::CartellaTemporanea cartella;
    ArchivioRegistro archivio{cartella.percorso()};
    OrarioManuale orario;
    Registro registro{archivio, orario, casuali, "prova"};
    FileMemoria* memoria = nullptr;
    std::unique_ptr<LuogoFile> luogo;
    std::string copia;
};

TEST_F(IdentitaRegistro, ReplacesOnlyTheIdentity) {
    // The old identity is replaced, while the header and the segment survive the rewrite
    // unchanged.
    const auto nuova = test::aspetta(nuovaIdentita(registro, "B", copia, *luogo, {}, orario));
    EXPECT_NE(nuova, "DELLORIGINE");
    EXPECT_EQ(registro.copia("B", copia)->idGlobale, nuova);
    luogo->rinfresca();
    EXPECT_EQ(test::aspetta(luogo->leggi("seg/x")), testo("dati"));
    EXPECT_EQ(test::aspetta(luogo->leggi("tovrin.json")), testo("{}"));
    EXPECT_EQ(test::aspetta(identitaReplica(*luogo, "B", false)), nuova);
}

TEST_F(IdentitaRegistro, Refusals) {
    const auto cartellaId =
        registro.aggiungiCopia(testata(), {"disco", "/vecchia", "/vecchia", std::nullopt, {}})
            .copia.id;
    LuogoMemoria nonContenitore;
    struct Caso {
        const char* nome;
        std::string copia;
        Luogo* luogo;
        const char* errore;
    };
    const Caso casi[] = {
        {"unknown record", "inesiste", luogo.get(), "Replica non trovata."},
        {"folder replica", cartellaId, luogo.get(),
         "Solo per le repliche in un file: convertila prima con «Converti in file»."},
        {"not a container", copia, &nonContenitore, "Solo per le repliche in un file."},
    };
    for (const auto& caso : casi) {
        try {
            test::aspetta(nuovaIdentita(registro, "B", caso.copia, *caso.luogo));
            ADD_FAILURE() << caso.nome;
        } catch (const ErroreCassaforte& e) {
            EXPECT_STREQ(e.what(), caso.errore) << caso.nome;
        }
    }
    // None of the refusals touches the registry record.
    EXPECT_EQ(registro.copia("B", copia)->idGlobale, "DELLORIGINE");
}

TEST_F(IdentitaRegistro, IdentityThatCannotBeReadBackFails) {
    // Writes vanish: the container is rewritten, but nothing can be read back.
    class Smemorato : public LuogoFile {
      public:
        using LuogoFile::LuogoFile;
        // Writes report success but store nothing, so the reread finds no block.
        QCoro::Task<bool> scriviSeNonEsiste(std::string, Byte) override { co_return true; }
    };
    auto file = std::make_unique<test::FileRileggibile>();
    file->imposta(memoria->contenuto());
    Smemorato smemorato(std::move(file), orario);
    try {
        test::aspetta(nuovaIdentita(registro, "B", copia, smemorato, {}, orario));
        ADD_FAILURE();
    } catch (const ErroreCassaforte& e) {
        EXPECT_STREQ(e.what(), "Non riesco a scrivere l'identità nuova: riprova.");
    }
    EXPECT_EQ(registro.copia("B", copia)->idGlobale, "DELLORIGINE");
}

// A place that cannot be reached.
class LuogoGuasto : public LuogoMemoria {
  public:
    // Every read throws, so this replica is never identified.
    QCoro::Task<std::optional<Byte>> leggi(std::string) override {
        throw ErroreLuogo("Cartella non trovata: /x");
        co_return std::nullopt;
    }
};

TEST_F(IdentitaRegistro, ReplicasInLineAreIdentified) {
    const auto aggiungi = [&](const std::string& rif) {
        return registro.aggiungiCopia(testata(), {"disco", rif, rif, "file", {}}).copia.id;
    };
    const auto guasta = aggiungi("/g.tovrin");
    const auto senza = aggiungi("/s.tovrin");
    const auto cambiata = aggiungi("/c.tovrin");
    registro.impostaIdentita("B", cambiata, "VECCHIA");
    LuogoGuasto luogoGuasto;
    LuogoMemoria luogoSenza, luogoCambiato;
    test::aspetta(luogoCambiato.scriviSeNonEsiste(
        "copia.json", bloccoIdentita("B", "NUOVA", "2026-01-01T00:00:00.000Z")));
    test::aspetta(identificaCopie(registro, "B",
                                  {{guasta, &luogoGuasto},
                                   {senza, &luogoSenza},
                                   {cambiata, &luogoCambiato},
                                   {copia, luogo.get()}},
                                  {}, orario));
    // The failing place leaves its record with no identity, and the loop still goes on to the
    // others.
    EXPECT_FALSE(registro.copia("B", guasta)->idGlobale);
    const auto creata = registro.copia("B", senza)->idGlobale;
    ASSERT_TRUE(creata);
    EXPECT_EQ(leggiIdentita(luogoSenza.blocchi().at("copia.json"), "B"), creata);
    // The place's identity wins over the one the record held before.
    EXPECT_EQ(registro.copia("B", cambiata)->idGlobale, "NUOVA");
    // An identity equal to the record's leaves the record as it was.
    EXPECT_EQ(registro.copia("B", copia)->idGlobale, "DELLORIGINE");
}

}  // namespace
}  // namespace tovrin
