/*
 * Tests the container reader and writers. A table of hand-built files checks, through confronta,
 * what leggiBlocchi reports for each one, and that trovaBlocco gives the same first sound
 * occurrence. Further tests cover refused signatures, the exact bytes of one block, writing with
 * repeated names, merging, the tombstone, and the search for sound blocks past a damaged point.
 */
#include "replication/places/formato_file.h"

#include <gtest/gtest.h>

#include "core/crypto/codifiche.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/test_file.h"

namespace tovrin {
using namespace std::string_view_literals;
namespace {

using test::byte;
using test::Costruttore;
using test::testataGrezza;
using test::testataJson;

// A sentinel for fine that confronta replaces with the file's size, so a case need not compute
// where its file ends.
constexpr std::size_t kTutto = SIZE_MAX;  // parsing reached the end of the file

// The expected outcome of one parse, matched field by field against LetturaFile; codaDiZeri is not
// checked.
struct Atteso {
    std::vector<std::string> nomi;
    std::size_t fine;
    std::size_t scartati;
    bool troncato;
    bool illeggibile;
};

// Checks the full parse first, then that trovaBlocco agrees with it name by name.
void confronta(const Byte& file, const Atteso& a, const std::string& caso) {
    const LetturaFile r = leggiBlocchi(file);
    std::vector<std::string> nomi;
    for (const auto& b : r.blocchi)
        nomi.push_back(b.nome);
    EXPECT_EQ(nomi, a.nomi) << caso;
    EXPECT_EQ(r.fine, a.fine == kTutto ? file.size() : a.fine) << caso;
    EXPECT_EQ(r.scartati, a.scartati) << caso;
    EXPECT_EQ(r.troncato, a.troncato) << caso;
    EXPECT_EQ(r.illeggibile, a.illeggibile) << caso;
    // Looking for one block gives the first sound occurrence the whole parse indexes.
    for (const std::string_view nome : {"tovrin.json", "a", "b", "c", "m", "z", "seg/b", "no"}) {
        std::optional<VistaByte> primo;
        for (const auto& b : r.blocchi) {
            if (b.nome == nome) {
                primo = b.dati;
                break;
            }
        }
        const std::optional<VistaByte> trovato = trovaBlocco(file, nome);
        ASSERT_EQ(trovato.has_value(), primo.has_value()) << caso << ": " << nome;
        if (primo) {
            // Comparing pointers rather than bytes shows trovaBlocco returns a view of the same
            // copy, not of an equal later one.
            EXPECT_EQ(trovato->data(), primo->data()) << caso << ": " << nome;
            EXPECT_EQ(trovato->size(), primo->size()) << caso << ": " << nome;
        }
    }
}

TEST(LeggiBlocchi, ParsingTable) {
    // The size of the signature plus one tovrin.json block: where fine stops in the cases that
    // damage what follows that block.
    const std::size_t dopoA = Costruttore().blocco("tovrin.json", "{}").dimensione();
    const auto conA = [] { return Costruttore().blocco("tovrin.json", "{}"); };
    const std::string mille(1000, 'x');
    struct Caso {
        const char* nome;
        Byte file;
        Atteso atteso;
    };
    // A header length of 70000 exceeds kMassimaTestataBlocco and a length of 0 is refused, and
    // both read as unreadable. An l of 1e300 reads as a cut because the length is clamped. A bad
    // fingerprint still lets fine move past its block, as the full size in the altered-data row
    // shows. A first copy with altered data does not hide a sound second copy of the same name.
    const Caso casi[] = {
        {"signature only", Costruttore().file(), {{}, 10, 0, false, false}},
        {"one block", conA().file(), {{"tovrin.json"}, dopoA, 0, false, false}},
        {"cut inside a block's data",
         conA().blocco("seg/b", "dati").taglia(1).file(),
         {{"tovrin.json"}, dopoA, 0, true, false}},
        {"cut inside the length",
         conA().grezzo("\0\0"sv).file(),
         {{"tovrin.json"}, dopoA, 0, true, false}},
        {"cut inside the header",
         conA().grezzo(testataGrezza(testataJson("a", "x"))).taglia(3).file(),
         {{"tovrin.json"}, dopoA, 0, true, false}},
        {"altered data, later blocks still read",
         Costruttore()
             .grezzo(testataGrezza(testataJson("a", "xyz")))
             .grezzo("xyZ")
             .blocco("b", "1")
             .file(),
         {{"b"},
          Costruttore()
              .grezzo(testataGrezza(testataJson("a", "xyz")))
              .grezzo("xyZ")
              .blocco("b", "1")
              .dimensione(),
          1,
          false,
          false}},
        {"altered first copy, the sound second counts",
         Costruttore()
             .grezzo(testataGrezza(testataJson("a", "xyz")))
             .grezzo("xyZ")
             .blocco("a", "ok")
             .file(),
         {{"a"}, kTutto, 1, false, false}},
        {"bad name skipped",
         Costruttore().blocco("seg/../x", "1").blocco("a b", "2").blocco("c", "3").file(),
         {{"c"}, kTutto, 2, false, false}},
        {"header length 70000",
         conA().grezzo(test::lunghezza32(70000)).grezzo(std::string(70000, '{')).file(),
         {{"tovrin.json"}, dopoA, 0, false, true}},
        {"header length 0 (a tombstone's end)",
         conA().grezzo(test::lunghezza32(0)).file(),
         {{"tovrin.json"}, dopoA, 0, false, true}},
        {"duplicate names, repeats kept",
         conA().blocco("tovrin.json", "altro").file(),
         {{"tovrin.json", "tovrin.json"}, kTutto, 0, false, false}},
        {"l of -1",
         conA().grezzo(testataGrezza(R"({"n":"a","l":-1,"h":"x"})")).file(),
         {{"tovrin.json"}, dopoA, 0, false, true}},
        {"l of 1.5",
         conA().grezzo(testataGrezza(R"({"n":"a","l":1.5,"h":"x"})")).grezzo("xx").file(),
         {{"tovrin.json"}, dopoA, 0, false, true}},
        {"l as text",
         conA().grezzo(testataGrezza(R"({"n":"a","l":"1","h":"x"})")).grezzo("x").file(),
         {{"tovrin.json"}, dopoA, 0, false, true}},
        {"l of 1e3 is a whole number",
         conA()
             .grezzo(testataGrezza(R"({"n":"m","l":1e3,"h":")" + improntaDi(byte(mille)) + "\"}"))
             .grezzo(mille)
             .file(),
         {{"tovrin.json", "m"}, kTutto, 0, false, false}},
        {"l far past the end is a cut, not an allocation",
         conA().grezzo(testataGrezza(R"({"n":"a","l":1e300,"h":"x"})")).file(),
         {{"tovrin.json"}, dopoA, 0, true, false}},
        {"a null header",
         conA().grezzo(testataGrezza("null")).file(),
         {{"tovrin.json"}, dopoA, 0, false, true}},
        {"an array header",
         conA().grezzo(testataGrezza("[1]")).file(),
         {{"tovrin.json"}, dopoA, 0, false, true}},
        {"not JSON",
         conA().grezzo(testataGrezza("{n:1}")).file(),
         {{"tovrin.json"}, dopoA, 0, false, true}},
        {"invalid UTF-8 in the header",
         conA().grezzo(testataGrezza("{\"n\":\"a\xff\",\"l\":0,\"h\":\"x\"}")).file(),
         {{"tovrin.json"}, dopoA, 0, false, true}},
        {"a header nested past the reader's depth",
         conA()
             .grezzo(testataGrezza(R"({"n":"a","l":0,"h":"x","z":)" + std::string(30000, '[') +
                                   std::string(30000, ']') + "}"))
             .file(),
         {{"tovrin.json"}, dopoA, 0, false, true}},
        {"members in another order",
         Costruttore()
             .grezzo(testataGrezza(R"({"h":")" + improntaDi(byte("q")) + R"(","l":1,"n":"z"})"))
             .grezzo("q")
             .file(),
         {{"z"}, kTutto, 0, false, false}},
        {"fingerprint not text",
         Costruttore().grezzo(testataGrezza(R"({"n":"a","l":1,"h":5})")).grezzo("q").file(),
         {{}, kTutto, 1, false, false}},
    };
    for (const auto& c : casi)
        confronta(c.file, c.atteso, c.nome);
}

// An empty file, a signature without its newline, a different signature and a JSON document all
// fail the same way in both readers.
TEST(LeggiBlocchi, RefusesWhatIsNotAContainer) {
    for (const char* s : {"", "TOVRIN-F1", "TOVRIN-F2\n", "{\"formato\":\"tovrin/1\"}"}) {
        try {
            // Held in a named Byte because the overloads that take a temporary are deleted.
            const Byte file = byte(s);
            leggiBlocchi(file);
            ADD_FAILURE() << s;
        } catch (const ErroreLuogo& e) {
            EXPECT_STREQ(e.what(), "Non è un file di un Bunch tovrin (firma mancante).");
        }
        try {
            const Byte file = byte(s);
            trovaBlocco(file, "tovrin.json");
            ADD_FAILURE() << s;
        } catch (const ErroreLuogo& e) {
            EXPECT_STREQ(e.what(), "Non è un file di un Bunch tovrin (firma mancante).");
        }
    }
}

// Pins the exact length prefix and header text that writers produce.
TEST(FormatoFile, ExactBlockBytes) {
    const Byte b = codificaBlocco("seg/x.tv", byte("abc"));
    const std::string testata = R"({"n":"seg/x.tv","l":3,"h":")" + improntaDi(byte("abc")) + "\"}";
    Byte atteso = testataGrezza(testata);
    atteso.insert(atteso.end(), {'a', 'b', 'c'});
    EXPECT_EQ(b, atteso);
}

TEST(FormatoFile, WriteMergeAndTombstone) {
    // The second seg/a is dropped, so two blocks remain and seg/a keeps "1".
    const Byte primo =
        scriviFile({{"tovrin.json", byte("T")}, {"seg/a", byte("1")}, {"seg/a", byte("2")}});
    const LetturaFile p = leggiBlocchi(primo);
    ASSERT_EQ(p.blocchi.size(), 2U);
    EXPECT_EQ(Byte(p.blocchi[1].dati.begin(), p.blocchi[1].dati.end()), byte("1"));

    const Byte secondo = scriviFile({{"seg/a", byte("X")}, {"seg/b", byte("3")}});
    // seg/a is in both files; the merge keeps the first file's "1" and takes only seg/b from the
    // second.
    const Byte unito = unisciFile(primo, secondo);
    const LetturaFile u = leggiBlocchi(unito);
    std::vector<std::string> nomi;
    for (const auto& b : u.blocchi)
        nomi.push_back(b.nome);
    EXPECT_EQ(nomi, (std::vector<std::string>{"tovrin.json", "seg/a", "seg/b"}));
    EXPECT_EQ(Byte(u.blocchi[1].dati.begin(), u.blocchi[1].dati.end()), byte("1"));
    // A missing first file leaves the second's blocks; with both missing only the signature is
    // written.
    const Byte soloSecondo = unisciFile(std::nullopt, secondo);
    EXPECT_EQ(leggiBlocchi(soloSecondo).blocchi.size(), 2U);
    EXPECT_EQ(unisciFile(std::nullopt, std::nullopt), byte(kFirmaFile));

    nlohmann::ordered_json lapide = {{"formato", "tovrin-lapide/1"}, {"bunch", "x"}};
    const Byte fileL = fileLapide(lapide);
    const LetturaFile l = leggiBlocchi(fileL);
    ASSERT_EQ(l.blocchi.size(), 1U);
    EXPECT_EQ(l.blocchi[0].nome, "lapide.json");
    // The block data is fileCanonico's output: indented, with member order kept and a final
    // newline.
    EXPECT_EQ(byteInTesto(l.blocchi[0].dati),
              "{\n  \"formato\": \"tovrin-lapide/1\",\n  \"bunch\": \"x\"\n}\n");
    // The four trailing zero bytes are what make the parse end as unreadable.
    EXPECT_TRUE(l.illeggibile);
}

TEST(FormatoFile, SoundBlocksAfterADamagedPoint) {
    // A length field that claims more than the file holds hides the blocks after it.
    Costruttore c;
    c.blocco("tovrin.json", "{}");
    // The offset of the damaged block, where a parse stops.
    const std::size_t guasto = c.dimensione();
    c.grezzo(testataGrezza(R"({"n":"seg/a","l":99999,"h":"0"})")).grezzo("ab");
    // Only "ab" follows the damaged header, and no complete sound block starts within it.
    EXPECT_FALSE(bloccoValidoDopo(c.file(), guasto));
    c.blocco("seg/b", "dati sopravvissuti");
    const Byte file = c.file();
    // The parse stops at the damaged length as a cut, while bloccoValidoDopo still finds seg/b
    // beyond it.
    const LetturaFile r = leggiBlocchi(file);
    EXPECT_TRUE(r.troncato);
    EXPECT_EQ(r.fine, guasto);
    EXPECT_TRUE(bloccoValidoDopo(c.file(), guasto));
    // A half-written block at the end is just a tail.
    const Byte mozzo = Costruttore().blocco("seg/c", "xyz").taglia(1).file();
    // Searching from the end of the signature finds nothing, since the only block is incomplete.
    EXPECT_FALSE(bloccoValidoDopo(mozzo, 10));
}

}  // namespace
}  // namespace tovrin
