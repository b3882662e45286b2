/*
 * Checks that the hand-written list and header text match nlohmann's dump() of the same values
 * byte for byte, both in sequence and split across the pool. Also checks that invalid UTF-8 is
 * refused by both writers. attesoDi rebuilds the list the old way to serve as the reference.
 */
#include "cli/elenco_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/bunch/parallelo_pool.h"
#include "core/crypto/errore.h"

namespace tovrin::cli {
namespace {

using Json = nlohmann::ordered_json;

Testata testataDi(std::string_view testo) {
    Testata t = nuovaTestata("2026-03-01T09:30:00.000Z");
    t.codice = "posta-1";
    t.attributo("descrizione").v = std::string(testo);
    // The note holds a newline, a tab, quotes and a backslash, so every row exercises escaping.
    t.attributo("note").v = "riga uno\nriga due\t\"citata\" \\ fine";
    t.etichette = {"utente", "password"};
    return t;
}

// The list's text in one string, from its pieces in order.
std::string elencoInJson(const std::vector<VoceElenco>& righe,
                         const InParallelo& parallelo = inSequenza) {
    std::string out;
    scriviElencoJson(righe, parallelo, [&out](std::string_view pezzo) { out += pezzo; });
    return out;
}

// The old way: the value built with nlohmann and dumped.
std::string attesoDi(const std::vector<VoceElenco>& righe) {
    Json lista = Json::array();
    for (const auto& r : righe) {
        Json o = Json::object();
        o["rec"] = r.rec;
        o["codice"] = r.testata->codice;
        o["descrizione"] = r.testata->attributo("descrizione").v;
        o["testata"] = testataInJson(*r.testata);
        o["versione"] = r.versione;
        o["hlc"] = r.hlc;
        o["eliminato"] = r.eliminato;
        o["conflitti"] = r.conflitti;
        o["codiceDoppio"] = r.codiceDoppio;
        lista.push_back(std::move(o));
    }
    return lista.dump();
}

TEST(ElencoJson, GliStessiByteDiDump) {
    std::vector<Testata> casi;
    const std::string_view testi[] = {"Posta", "", "Caffè «Roma» 😀",
                                      std::string_view("nul\0x\x01\x1f\x7f", 8), "\b\f\r/"};
    for (const std::string_view testo : testi) {
        casi.push_back(testataDi(testo));
    }
    Testata obsoleta = testataDi("vecchia");
    obsoleta.obsoleto = Obsolescenza{"2025-01-01T00:00:00.000Z", "2025-02-01T00:00:00.000Z"};
    casi.push_back(obsoleta);
    // The second obsolete case drops dal and adds origine, covering the other branches of
    // scriviTestata.
    obsoleta.obsoleto->dal.reset();
    obsoleta.origine = "import";
    casi.push_back(obsoleta);
    Testata altri = testataDi("con campi nuovi");
    // Unknown fields follow the known ones; a name the header already has is not repeated.
    altri.altri = Json::parse(
        R"({"futuro":{"a":[1,2.5,null,true]},"v":9,"codice":"x","obsoleto":{"dichiarato":"y"},
            "origine":"z","è":"\u0001"})");
    casi.push_back(altri);

    std::vector<VoceElenco> righe;
    for (std::size_t i = 0; i < casi.size(); ++i) {
        VoceElenco r;
        r.rec = "rec" + std::to_string(i);
        r.testata = std::make_shared<const Testata>(casi[i]);
        r.versione = "op" + std::to_string(i);
        r.hlc = "0mfz3k2a1.0000.ab12cd34";
        // Alternating eliminato, a growing conflitti and a single codiceDoppio vary every field of
        // the row.
        r.eliminato = i % 2 == 1;
        r.conflitti = i;
        r.codiceDoppio = i == 3;
        righe.push_back(std::move(r));
    }
    EXPECT_EQ(elencoInJson(righe), attesoDi(righe));
    // Written in pieces on the pool, joined in order.
    std::vector<VoceElenco> molte;
    // 2500 rows exceed one round of 2048, so the pool writes one full round and a partial round of
    // two pieces.
    for (std::size_t i = 0; i < 2500; ++i)
        molte.push_back(righe[i % righe.size()]);
    EXPECT_EQ(elencoInJson(molte, inParalleloSulPool), attesoDi(molte));
    // An empty list never enters the loop and gives just the brackets.
    EXPECT_EQ(elencoInJson({}), "[]");
    for (const auto& t : casi) {
        std::string out;
        scriviTestata(out, t);
        EXPECT_EQ(out, testataInJson(t).dump());
    }
}

TEST(ElencoJson, UtfNonValidoRifiutatoComeDump) {
    // Four malformed UTF-8 sequences; each must throw from scriviStringa, just as dump() throws
    // type_error.
    for (const std::string_view cattivo : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        std::string out;
        EXPECT_THROW(scriviStringa(out, cattivo), Errore) << cattivo;
        EXPECT_THROW(Json(std::string(cattivo)).dump(), Json::type_error) << cattivo;
    }
}

}  // namespace
}  // namespace tovrin::cli
