#include "core/logins/robustezza.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/buffer_sicuro.h"

namespace tovrin {
namespace {

struct Caso {
    const char* nome;
    std::string password;
    int bit;
    bool forte;
    int livello;
    std::vector<std::string> consigli;
};

const std::string lunghezza(consiglioLunghezza);
const std::string mescola(consiglioMescola);
std::string comune(const std::string& parola) {
    return "Evita parole o sequenze comuni come «" + parola + "».";
}

void verifica(const std::vector<Caso>& casi) {
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        // As the callers hand it over: a view of guarded memory.
        const auto buffer = BufferSicuro::daTesto(c.password);
        const Robustezza r = stimaRobustezza(buffer.testo());
        EXPECT_EQ(r.bit, c.bit);
        EXPECT_EQ(r.forte, c.forte);
        EXPECT_EQ(r.livello, c.livello);
        EXPECT_EQ(r.consigli, c.consigli);
    }
}

TEST(Robustezza, CasiLimite) {
    verifica({
        {"vuota", "", 0, false, 0, {lunghezza, mescola}},
        {"tre lettere di fila", "abc", 8, false, 0, {lunghezza, mescola}},
        {"tre maiuscole di fila", "ABC", 8, false, 0, {lunghezza, mescola}},
        {"una lettera ripetuta 16 volte", "aaaaaaaaaaaaaaaa", 12, false, 0, {mescola}},
        {"le prime dodici lettere", "abcdefghijkl", 3, false, 0, {comune("abcdef"), mescola}},
        {"una lettera accentata", "é", 6, false, 0, {lunghezza}},
        {"dodici lettere alterne", "acegikmoqsuw", 56, false, 2, {mescola}},
        {"tredici lettere alterne", "acegikmoqsuwy", 61, true, 3, {mescola}},
        {"due parole comuni",
         "xxpassword123456",
         0,
         false,
         0,
         {comune("password"), comune("123456"), mescola}},
    });
}

TEST(Robustezza, ComeLoScriptDellaPagina) {
    verifica({
        // Code points, not UTF-16 units, make the length: twelve emoji are long enough.
        {"un emoji", "😀", 6, false, 0, {lunghezza}},
        {"dodici emoji uguali", "🔑🔑🔑🔑🔑🔑🔑🔑🔑🔑🔑🔑", 15, false, 0, {}},
        // The walk runs over UTF-16 indexes: it stops short of the last letters here.
        {"lettere ed emoji", "a😀b😀c😀d😀e😀f😀", 80, true, 3, {}},
        // JavaScript white space outside ASCII adds 1 and 40, not the 33 of symbols.
        {"spazio indivisibile", "abc\u00A0def", 28, false, 1, {lunghezza}},
        {"spazio ideografico", "abc\u3000def", 28, false, 1, {lunghezza}},
        {"BOM", "abc\uFEFFdef", 28, false, 1, {lunghezza}},
        {"NEL non è spazio", "abc\u0085def", 30, false, 1, {lunghezza}},
        {"solo spazi", "    ", 0, false, 0, {lunghezza, mescola}},
        // Full lower-casing: a final sigma differs from the one before it, and "İ" becomes two
        // code units that shift the walk.
        {"sigma finale", "ΣΣ", 12, false, 0, {lunghezza}},
        {"I con punto", "İİ", 12, false, 0, {lunghezza}},
        {"I con punto sposta il cammino", "İbc", 20, false, 0, {lunghezza}},
        {"esse maiuscola tedesca", "ẞß", 8, false, 0, {lunghezza}},
        {"parola comune in maiuscolo",
         "PASSWORD",
         1,
         false,
         0,
         {comune("password"), lunghezza, mescola}},
        {"livello 3 ma corta", "Xq7!Wm3#Rz9", 72, false, 2, {lunghezza}},
        {"dodici caratteri misti", "Xq7!Wm3#Rz9$", 79, true, 3, {}},
        {"livello 4", "Xq7!Wm3#Rz9$Kp2&", 105, true, 4, {}},
        {"frase di parole", "correct horse battery staple", 112, true, 4, {mescola}},
        {"UTF-8 malformato", "\xFF", 6, false, 0, {lunghezza}},
    });
}

}  // namespace
}  // namespace tovrin
