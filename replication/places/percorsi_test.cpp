/*
 * Runs a table of paths through percorsoValido and, for each invalid one, checks that
 * controllaPercorso throws ErroreLuogo with the path in its message.
 */
#include "replication/places/percorsi.h"

#include <gtest/gtest.h>

#include "replication/places/errori_luogo.h"

namespace tovrin {
namespace {

TEST(Percorsi, Rule) {
    struct Caso {
        const char* percorso;
        bool valido;
    };
    // These cover dot parts, an empty part on either side of '/', a backslash, whitespace, and a
    // non-ASCII letter.
    const Caso casi[] = {
        {"tovrin.json", true}, {"seg/x.tv", true}, {"acc/A-b_c.json", true}, {"...", true},
        {"seg/a/b", false},    {"../x", false},    {"seg/..", false},        {"./x", false},
        {"a b", false},        {"", false},        {"seg/", false},          {"/x", false},
        {"seg\\x", false},     {"sè/x", false},    {"x\n", false},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(percorsoValido(c.percorso), c.valido) << c.percorso;
        // Valid paths are not run through controllaPercorso; only the refusal and its message are
        // checked.
        if (c.valido) continue;
        try {
            controllaPercorso(c.percorso);
            ADD_FAILURE() << c.percorso;
        } catch (const ErroreLuogo& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Percorso non valido: ") + c.percorso);
        }
    }
}

}  // namespace
}  // namespace tovrin
