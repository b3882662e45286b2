/*
 * Checks inCartellaSincronizzata over a table of paths with both separators. A whole component
 * must equal a listed name or begin with a listed prefix. A listed name followed by "-vecchio"
 * does not count, and neither does a file name that only starts with one.
 */
#include "replication/places/cartelle_sincronizzate.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovrin {
namespace {

TEST(CartellaSincronizzata, ByAnyComponentOfThePath) {
    const std::vector<std::pair<std::string, bool>> casi = {
        {"/home/anna/Dropbox/casa.tovrin", true},
        {"/home/anna/Dropbox (Personale)/casa.tovrin", true},
        {"/home/anna/OneDrive - Acme/casa.tovrin", true},
        {"/Users/anna/Library/CloudStorage/GoogleDrive-a@b.it/Il mio Drive/casa.tovrin", true},
        {"/Users/anna/Library/Mobile Documents/com~apple~CloudDocs/casa.tovrin", true},
        {"/home/anna/Nextcloud/casa.tovrin", true},
        {"C:\\Users\\anna\\OneDrive\\casa.tovrin", true},
        {"/home/anna/documenti/casa.tovrin", false},
        {"/home/anna/dropbox-vecchio/casa.tovrin", false},
        {"/home/anna/Dropbox.tovrin", false},
    };
    for (const auto& [percorso, atteso] : casi)
        EXPECT_EQ(inCartellaSincronizzata(percorso), atteso) << percorso;
}

}  // namespace
}  // namespace tovrin
