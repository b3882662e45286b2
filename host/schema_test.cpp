/*
 * Checks risorsaPer against a table of paths, covering both served files and refused escapes.
 */
#include "host/schema.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(Schema, PathsToCompiledInResources) {
    struct Caso {
        const char* percorso;
        const char* risorsa;  // nullptr: refused
        const char* tipo;
    };
    // The refused rows try to climb out with "..", double or missing leading slashes, a backslash,
    // no extension, an unlisted extension and an empty path.
    const Caso casi[] = {
        {"/", ":/assets/index.html", "text/html"},
        {"/index.html", ":/assets/index.html", "text/html"},
        {"/app.js", ":/assets/app.js", "text/javascript"},
        {"/stile.css", ":/assets/stile.css", "text/css"},
        {"/icone/logo.svg", ":/assets/icone/logo.svg", "image/svg+xml"},
        {"/qwebchannel.js", ":/qtwebchannel/qwebchannel.js", "text/javascript"},
        {"/../qtwebchannel/qwebchannel.js", nullptr, nullptr},
        {"/icone/../index.html", nullptr, nullptr},
        {"//index.html", nullptr, nullptr},
        {"index.html", nullptr, nullptr},
        {"/a\\b.js", nullptr, nullptr},
        {"/senza-estensione", nullptr, nullptr},
        {"/programma.exe", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    // A refused row only checks that nothing came back; a served row stops at a missing result
    // before it reads the resource's path and type.
    for (const Caso& c : casi) {
        const auto risorsa = risorsaPer(QString::fromUtf8(c.percorso));
        if (c.risorsa == nullptr) {
            EXPECT_FALSE(risorsa.has_value()) << c.percorso;
            continue;
        }
        ASSERT_TRUE(risorsa.has_value()) << c.percorso;
        EXPECT_EQ(risorsa->percorso.toStdString(), c.risorsa);
        EXPECT_EQ(risorsa->tipo.toStdString(), c.tipo);
    }
}

}  // namespace
}  // namespace tovrin
