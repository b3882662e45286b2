/*
 * Tests the operation check case by case against a minimal valid write, then the written form's
 * field order and its round trip through leggiOperazione. Each case in Check edits a fresh copy of
 * the base write and states whether operazioneValida must accept it.
 */
#include "core/bunch/operazione.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using Json = nlohmann::ordered_json;

// A write with every required field and nothing optional; the null base makes it a first version.
Json scrittura() {
    return Json::parse(R"({"id":"AAAAAAAAAAAAAAAA","rec":"BBBBBBBBBBBBBBBB",
        "hlc":"0mik4y7gr.0000.ab12cd34","base":null,"tipo":"scrivi","chiave":"k",
        "testata":"t","corpo":"c"})");
}

TEST(Operazione, Check) {
    struct Caso {
        const char* nome;
        void (*cambia)(Json&);
        bool valida;
    };
    // Each case changes one thing from scrittura(), so a failing case points to the single rule it
    // exercises.
    const Caso casi[] = {
        {"a write", [](Json&) {}, true},
        {"based on a version", [](Json& o) { o["base"] = "CCCCCCCCCCCCCCCC"; }, true},
        {"merging",
         [](Json& o) {
             // Merged ids are only checked to be texts, so short ones like these pass.
             o["unisce"] = {"a", "b"};
         },
         true},
        {"merging nothing", [](Json& o) { o["unisce"] = Json::array(); }, true},
        {"a delete without header or body",
         [](Json& o) {
             // Turning the write into a delete and dropping testata and corpo still passes, since
             // those two are required for writes only.
             o["tipo"] = "elimina";
             o.erase("testata");
             o.erase("corpo");
         },
         true},
        {"unknown fields",
         [](Json& o) {
             // Unknown fields do not fail the check; leggiOperazione simply does not read them.
             o["altro"] = {1, 2};
         },
         true},
        {"not an object", [](Json& o) { o = Json::array({1}); }, false},
        {"id a number", [](Json& o) { o["id"] = 1; }, false},
        {"no rec", [](Json& o) { o.erase("rec"); }, false},
        {"hlc null", [](Json& o) { o["hlc"] = nullptr; }, false},
        {"hlc not a clock value", [](Json& o) { o["hlc"] = "~"; }, false},
        {"hlc in capitals", [](Json& o) { o["hlc"] = "0MIK4Y7GR.0000.AB12CD34"; }, false},
        {"hlc one digit longer", [](Json& o) { o["hlc"] = "0mik4y7gr0.0000.ab12cd34"; }, false},
        {"hlc the last clock value", [](Json& o) { o["hlc"] = "zzzzzzzzz.zzzz.zzzzzzzz"; }, true},
        {"no base", [](Json& o) { o.erase("base"); }, false},
        {"base a number", [](Json& o) { o["base"] = 0; }, false},
        {"other kind", [](Json& o) { o["tipo"] = "modifica"; }, false},
        {"no chiave", [](Json& o) { o.erase("chiave"); }, false},
        {"write without body", [](Json& o) { o.erase("corpo"); }, false},
        {"write with header an object", [](Json& o) { o["testata"] = Json::object(); }, false},
        {"unisce a text", [](Json& o) { o["unisce"] = "a"; }, false},
        {"unisce with a number",
         [](Json& o) {
             // A single non-text entry is enough to fail the whole array.
             o["unisce"] = {"a", 2};
         },
         false},
    };
    // op is rebuilt for every case, so one case's edits never carry into the next.
    for (const auto& c : casi) {
        Json op = scrittura();
        c.cambia(op);
        EXPECT_EQ(operazioneValida(op), c.valida) << c.nome;
    }
}

TEST(Operazione, WrittenInStoredOrderAndReadBack) {
    Operazione o;
    o.id = "AAAAAAAAAAAAAAAA";
    o.rec = "~p.fondatore.BBBBBBBBBBBBBBBB";
    o.hlc = "0mik4y7gr.0000.ab12cd34";
    o.base = "CCCCCCCCCCCCCCCC";
    o.unisce = {"DDDDDDDDDDDDDDDD"};
    o.acl = Json::parse(R"({"proprietario":"fondatore","accesso":{}})");
    o.buste = Json::parse(R"({"fondatore":"b"})");
    o.testata = "t";
    o.corpo = "c";
    // chiave is left unset and is written as an empty text. buste and acl follow it, and testata
    // and corpo come last because this is a write.
    const Json j = operazioneInJson(o);
    EXPECT_EQ(j.dump(),
              R"({"id":"AAAAAAAAAAAAAAAA","rec":"~p.fondatore.BBBBBBBBBBBBBBBB",)"
              R"("hlc":"0mik4y7gr.0000.ab12cd34","base":"CCCCCCCCCCCCCCCC",)"
              R"("unisce":["DDDDDDDDDDDDDDDD"],"tipo":"scrivi","chiave":"",)"
              R"("buste":{"fondatore":"b"},"acl":{"proprietario":"fondatore","accesso":{}},)"
              R"("testata":"t","corpo":"c"})");
    // The written form must itself pass the check, since leggiOperazione relies on that
    // precondition.
    ASSERT_TRUE(operazioneValida(j));
    // leggiOperazione takes an rvalue and moves out of it, so a copy of j is passed to keep j
    // intact for the comparison.
    const Operazione letta = leggiOperazione(Json(j));
    // Writing the read operation again gives j back field for field, in the same order.
    EXPECT_EQ(operazioneInJson(letta), j);

    // operazioneInJson does not check the clock or ids, so short texts such as these are written
    // as they are.
    Operazione e;
    e.id = "A";
    e.rec = "B";
    e.hlc = "C";
    e.elimina = true;
    e.chiave = "k";
    // The delete shows base as null and leaves out unisce, buste, acl, testata and corpo.
    EXPECT_EQ(operazioneInJson(e).dump(),
              R"({"id":"A","rec":"B","hlc":"C","base":null,"tipo":"elimina","chiave":"k"})");
}

}  // namespace
}  // namespace tovrin
