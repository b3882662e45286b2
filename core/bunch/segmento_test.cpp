/*
 * Tests the segment text, its signature and its encrypted file, then checks that the one-pass
 * reader leggiSegmento agrees with the reading of the whole parsed value. Signed texts come from
 * testoSegmento with a fixed test key pair. Each refusal case then changes that text by string
 * replacement, so it still parses as JSON but must fail verificaFirmaSegmento. The agreement test
 * runs a table of well-formed, malformed and edge-case texts through comeIlValore, which compares
 * every field of both readings.
 */
#include "core/bunch/segmento.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/bunch/banco_prova.h"
#include "core/crypto/errore.h"
#include "core/crypto/impronte.h"

namespace tovrin {
namespace {

using namespace test;
using Json = nlohmann::ordered_json;

// The clock every signed text and file here is bound to; verifying or decrypting under any other
// clock must fail.
constexpr const char* kHlc = "0mik4y7gr.0002.ab12cd34";

// One delete operation with fixed fields; UnsignedText shows how it is written: base null, tipo
// elimina, then chiave.
Operazione elimina() {
    Operazione o;
    o.id = "AAAAAAAAAAAAAAAA";
    o.rec = "BBBBBBBBBBBBBBBB";
    o.hlc = "0mik4y7gr.0001.ab12cd34";
    o.elimina = true;
    o.chiave = "k";
    return o;
}

std::string escape(char c) {
    char u[7];
    std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned char>(c));
    return u;
}

// Parses the text and verifies through the overload that takes the parsed value, so chiave and
// firma are taken from the JSON; the default clock is the signing one.
std::optional<std::string> verifica(const std::string& testo, std::string_view hlc = kHlc) {
    return verificaFirmaSegmento(testo, Json::parse(testo), kIdBunch, hlc);
}

TEST(Segmento, UnsignedText) {
    EXPECT_EQ(testoSegmento("ab12cd34", {elimina()}, nullptr, kIdBunch, kHlc),
              R"({"v":1,"dispositivo":"ab12cd34","ops":[{"id":"AAAAAAAAAAAAAAAA",)"
              R"("rec":"BBBBBBBBBBBBBBBB","hlc":"0mik4y7gr.0001.ab12cd34","base":null,)"
              R"("tipo":"elimina","chiave":"k"}]})");
}

TEST(Segmento, SignedTextEndsWithItsSignature) {
    const Firma f = firmaDaSeme(1);
    const Firmatario firmatario{"fondatore", f.pubblica, f.coppia.privata};
    const std::string testo = testoSegmento("ab12cd34", {elimina()}, &firmatario, kIdBunch, kHlc);
    const Json letto = Json::parse(testo);
    std::vector<std::string> campi;
    for (const auto& [k, v] : letto.items())
        campi.push_back(k);
    // Signing appends autore, chiave and fv after the plain fields, and firma comes last.
    EXPECT_EQ(campi, (std::vector<std::string>{"v", "dispositivo", "ops", "autore", "chiave", "fv",
                                               "firma"}));
    EXPECT_EQ(letto["chiave"], f.pubblica);
    EXPECT_EQ(letto["fv"], 1);
    // The same text JSON gives for the object with the signature as its last field.
    EXPECT_EQ(letto.dump(), testo);
    // A good signature yields the signer's public key, not just a yes.
    EXPECT_EQ(verifica(testo), f.pubblica);
}

TEST(Segmento, SignatureRefusals) {
    const Firma f = firmaDaSeme(1);
    const Firma altra = firmaDaSeme(2);
    const Firmatario firmatario{"fondatore", f.pubblica, f.coppia.privata};
    const std::string testo = testoSegmento("ab12cd34", {elimina()}, &firmatario, kIdBunch, kHlc);
    // Works on a fresh copy of the signed text and replaces only the first occurrence of da.
    const auto sostituisci = [&](std::string_view da, std::string_view a) {
        std::string s = testo;
        s.replace(s.find(da), da.size(), a);
        return s;
    };
    // The signature as JSON decodes it; the shortened and escaped variants are built from it.
    const std::string firma = Json::parse(testo)["firma"];
    struct Caso {
        const char* nome;
        std::string testo;
        std::string hlc = kHlc;
    };
    // Each row keeps valid JSON, which the loop asserts, so the refusal must come from the
    // signature check: a changed byte anywhere in the signed part, another clock, anything after
    // or around the final ,"firma":"…"}, a shorter signature, or a key that is not base64url.
    const Caso casi[] = {
        {"an operation altered", sostituisci("\"k\"", "\"j\"")},
        {"another device", sostituisci("ab12cd34\",\"ops", "ab12cd35\",\"ops")},
        {"another signer's key", sostituisci(f.pubblica, altra.pubblica)},
        {"signed for another clock", testo, "0mik4y7gr.0003.ab12cd34"},
        {"a field after the signature", testo.substr(0, testo.size() - 1) + ",\"x\":1}"},
        {"white space before the end", testo.substr(0, testo.size() - 1) + " }"},
        // Parses to the same value, but the signed text is not what the writer wrote.
        {"the signature escaped",
         sostituisci("\"firma\":\"" + firma.substr(0, 1), "\"firma\":\"" + escape(firma[0]))},
        {"signature shortened", sostituisci(firma, firma.substr(0, firma.size() - 2))},
        {"key not base64url", sostituisci(f.pubblica, "###")},
    };
    for (const auto& c : casi) {
        // Guards that the case tests the signature and not a text that JSON itself rejects.
        ASSERT_NO_THROW(Json::parse(c.testo)) << c.nome;
        EXPECT_FALSE(verifica(c.testo, c.hlc)) << c.nome;
    }
}

// The name is parsed back into its clock and fingerprint, the fingerprint is recomputed from the
// encrypted bytes, and decrypting with the same Bunch and clock binding returns the plaintext.
TEST(Segmento, FileNamedByClockAndFingerprint) {
    const BufferSicuro chiave = BufferSicuro::casuale(32);
    const BloccoNominato b = cifraSegmento(chiave, kIdBunch, kHlc, "{}");
    const auto nome = leggiNomeSegmento(nomeDi(b));
    ASSERT_TRUE(nome);
    EXPECT_TRUE(b.nome.starts_with("seg/"));
    EXPECT_EQ(nome->hlc, kHlc);
    EXPECT_EQ(nome->impronta, improntaDi(b.dati));
    EXPECT_EQ(decifraInChiaro(chiave, b.dati, legameSegmento(kIdBunch, kHlc)).testo(), "{}");
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// Compares operations through their JSON form, which avoids relying on an equality operator for
// Operazione.
bool stessa(const Operazione& a, const Operazione& b) {
    return operazioneInJson(a) == operazioneInJson(b);
}

// The one-pass reading agrees with the reading of the whole parsed value.
void comeIlValore(const std::string& testo) {
    // Text the JSON library rejects must make leggiSegmento throw Errore; otherwise both readings
    // must give the same flags, key, signature and per-operation results. An operation refused by
    // one reading must be refused by the other.
    std::optional<Json> valore;
    try {
        valore = Json::parse(testo);
    } catch (const Json::exception&) {
    }
    if (!valore) {
        EXPECT_THROW(leggiSegmento(testo), Errore) << testo;
        return;
    }
    const ContenutoSegmento a = leggiSegmento(testo);
    const ContenutoSegmento b = leggiSegmentoDaValore(*valore);
    EXPECT_EQ(a.valido, b.valido) << testo;
    EXPECT_EQ(a.firmato, b.firmato) << testo;
    EXPECT_EQ(a.chiave, b.chiave) << testo;
    EXPECT_EQ(a.firma, b.firma) << testo;
    ASSERT_EQ(a.ops.size(), b.ops.size()) << testo;
    for (std::size_t i = 0; i < a.ops.size(); ++i) {
        // Presence is asserted first because the dereference of b.ops[i] below depends on both
        // readings agreeing.
        ASSERT_EQ(a.ops[i].has_value(), b.ops[i].has_value()) << testo << " op " << i;
        if (a.ops[i]) {
            EXPECT_TRUE(stessa(*a.ops[i], *b.ops[i])) << testo << " op " << i;
        }
    }
}

TEST(LeggiSegmento, AgreesWithTheWholeValue) {
    const std::string op =
        R"({"id":"a","rec":"r","hlc":"0mik4y7gr.0000.ab12cd34","base":null,"tipo":"scrivi","chiave":"k","testata":"t","corpo":"c"})";
    // The rows target where a one-pass reader could drift: v written as 1.0, fv and firma of the
    // wrong types, repeated keys where the last one wins, roots that are not objects, and
    // operations with missing, mistyped or repeated fields. A truncated text and trailing text
    // after the value must throw.
    const std::string testi[] = {
        R"({"v":1,"dispositivo":"d","ops":[)" + op + "]}",
        R"({"v":1,"ops":[]})",
        R"({"v":1.0,"ops":[],"fv":1,"chiave":"k","firma":"f"})",
        R"({"v":1,"ops":[],"fv":1,"firma":3})",
        R"({"v":1,"ops":[],"fv":2,"firma":"f","chiave":4})",
        R"({"v":2,"ops":[)" + op + "]}",
        R"({"ops":[]})",
        R"({"v":1,"ops":{}})",
        R"({"v":1,"ops":[],"ops":{}})",
        R"({"v":1,"ops":{},"ops":[)" + op + "]}",
        R"({"v":1,"v":2,"ops":[]})",
        R"([{"v":1}])",
        R"("testo")",
        R"({"v":1,"ops":[1,null,"x",[],{}]})",
        R"({"v":1,"ops":[{"id":"a","rec":"r","hlc":"0mik4y7gr.0000.ab12cd34","base":"b","tipo":"elimina","chiave":"k"}]})",
        R"({"v":1,"ops":[{"id":"a","rec":"r","hlc":"0mik4y7gr.0000.ab12cd34","tipo":"elimina","chiave":"k"}]})",
        R"({"v":1,"ops":[{"id":"a","rec":"r","hlc":"0mik4y7gr.0000.ab12cd34","base":1,"tipo":"elimina","chiave":"k"}]})",
        R"({"v":1,"ops":[{"id":"a","rec":"r","hlc":"0mik4y7gr.0000.ab12cd34","base":null,"tipo":"elimina","chiave":"k","testata":5}]})",
        R"({"v":1,"ops":[{"id":"a","id":7,"rec":"r","hlc":"0mik4y7gr.0000.ab12cd34","base":null,"tipo":"elimina","chiave":"k"}]})",
        R"({"v":1,"ops":[{"id":7,"id":"a","rec":"r","hlc":"0mik4y7gr.0000.ab12cd34","base":null,"tipo":"elimina","chiave":"k"}]})",
        R"({"v":1,"ops":[{"id":"a","rec":"r","hlc":"0mik4y7gr.0000.ab12cd34","base":null,"tipo":"elimina","chiave":"k","unisce":["x","y"]}]})",
        R"({"v":1,"ops":[{"id":"a","rec":"r","hlc":"0mik4y7gr.0000.ab12cd34","base":null,"tipo":"elimina","chiave":"k","unisce":["x",2]}]})",
        R"({"v":1,"ops":[{"id":"a","rec":"r","hlc":"0mik4y7gr.0000.ab12cd34","base":null,"tipo":"elimina","chiave":"k","unisce":null}]})",
        R"({"v":1,"ops":[{"id":"a","rec":"r","hlc":"0mik4y7gr.0000.ab12cd34","base":null,"tipo":"elimina","chiave":"k","unisce":[1],"unisce":["z"]}]})",
        R"({"v":1,"ops":[{"id":"a","rec":"~p.u.x","hlc":"0mik4y7gr.0000.ab12cd34","base":null,"tipo":"elimina","chiave":"","buste":{"u":"b"},"acl":{"proprietario":"u"},"altro":[[1]]}]})",
        R"({"v":1,"ops":[{"id":"a","rec":"r","hlc":"0mik4y7gr.0000.ab12cd34","base":null,"tipo":"scrivi","chiave":"k","testata":"t"}]})",
        R"({"v":1,"ops":[{"id":"a","rec":"r","hlc":"0mik4y7gr.0000.ab12cd34","base":null,"tipo":"modifica","chiave":"k"}]})",
        R"({"v":1,"ops":[)" + op + "," + op + "]}",
        R"({"v":1,"ops":[{"id":"a","rec":"r","hlc":"h","base":null,"tipo":"elimina","chiave":"k"}]})",
        R"({"v":1,"ops":[)",
        R"({"v":1,"ops":[]} x)",
    };
    for (const auto& t : testi)
        comeIlValore(t);
}

}  // namespace
}  // namespace tovrin
