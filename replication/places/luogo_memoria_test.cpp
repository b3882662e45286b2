/*
 * Checks that LuogoMemoria inserts only new paths, lists only direct children of a folder, and
 * refuses paths containing "..".
 */
#include "replication/places/luogo_memoria.h"

#include <gtest/gtest.h>

#include "replication/places/errori_luogo.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

TEST(LuogoMemoria, BlockStore) {
    LuogoMemoria m;
    EXPECT_TRUE(test::aspetta(m.elenca("seg")).empty());
    EXPECT_FALSE(test::aspetta(m.leggi("tovrin.json")));
    EXPECT_TRUE(test::aspetta(m.scriviSeNonEsiste("acc/a.json", Byte{1})));
    EXPECT_TRUE(test::aspetta(m.scriviSeNonEsiste("acc/b.json", Byte{2})));
    EXPECT_TRUE(test::aspetta(m.scriviSeNonEsiste("accx", Byte{3})));
    EXPECT_FALSE(test::aspetta(m.scriviSeNonEsiste("acc/a.json", Byte{9})));
    EXPECT_EQ(test::aspetta(m.leggi("acc/a.json")), Byte{1});
    EXPECT_EQ(test::aspetta(m.elenca("acc")), (std::vector<std::string>{"a.json", "b.json"}));
    EXPECT_EQ(test::aspetta(m.elenca("")), std::vector<std::string>{"accx"});
    EXPECT_THROW(test::aspetta(m.scriviSeNonEsiste("acc/../x", Byte{})), ErroreLuogo);
}

}  // namespace
}  // namespace tovrin
