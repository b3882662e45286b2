/*
 * Tests manifest installation in a temporary home. A browser counts as installed only when its
 * user folder exists, and the manifests written carry the expected keys and program path.
 * browserCollegati recognises the path even when it is written differently, and a folder that
 * cannot be created raises an error naming its browser.
 */
#include "app/browser/manifesti.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "replication/registry/prova_registro.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

class Manifesti : public ::testing::Test {
  protected:
    // Only HOME is supplied, so XDG_CONFIG_HOME is absent and the configuration folders fall back
    // to HOME/.config.
    std::vector<BrowserNoto> noti() {
        return browserNoti([this](const char* nome) -> std::optional<std::string> {
            if (std::string_view(nome) == "HOME") return casa.percorso();
            return std::nullopt;
        });
    }
    nlohmann::ordered_json letto(const std::string& percorso) {
        std::ifstream f(percorso);
        return nlohmann::ordered_json::parse(f);
    }

    test::CartellaTemporanea casa;
    const std::string programma = "/opt/tovrin/bin/tovrin";
};

TEST_F(Manifesti, OnlyInstalledBrowsersGetOneAndItPointsAtThisProgram) {
    // In the fresh home no browser folder exists, so nothing is written, and removing absent
    // manifests does not throw.
    EXPECT_TRUE(collegaBrowser(noti(), programma).empty());
    EXPECT_NO_THROW(scollegaBrowser(noti()));

    fs::create_directories(casa.percorso() + "/.config/BraveSoftware/Brave-Browser");
    fs::create_directories(casa.percorso() + "/.mozilla");
    // The result follows the table order of browserNoti, not the order the folders were made.
    EXPECT_EQ(collegaBrowser(noti(), programma), (std::vector<std::string>{"Brave", "Firefox"}));
    // A browser that is not installed gets no folder created for it.
    EXPECT_FALSE(fs::exists(casa.percorso() + "/.config/google-chrome"));

    const auto brave =
        letto(casa.percorso() +
              "/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts/app.tovrin.json");
    std::vector<std::string> chiavi;
    for (const auto& [k, v] : brave.items())
        chiavi.push_back(k);
    // Checks key order, which ordered_json keeps as manifesto inserted the keys.
    EXPECT_EQ(chiavi,
              (std::vector<std::string>{"allowed_origins", "description", "name", "path", "type"}));
    EXPECT_EQ(brave["allowed_origins"][0],
              std::string("chrome-extension://") + TOVRIN_ID_ESTENSIONE + "/");
    EXPECT_EQ(brave["path"], programma);
    const auto firefox =
        letto(casa.percorso() + "/.mozilla/native-messaging-hosts/app.tovrin.json");
    EXPECT_EQ(firefox["allowed_extensions"][0], TOVRIN_ID_GECKO);
    EXPECT_EQ(firefox["name"], "app.tovrin");

    EXPECT_EQ(browserCollegati(noti(), programma), (std::vector<std::string>{"Brave", "Firefox"}));
    // The ".." is removed by lexical normalisation, so this path still matches.
    EXPECT_EQ(browserCollegati(noti(), "/opt/tovrin/bin/../bin/tovrin"),
              (std::vector<std::string>{"Brave", "Firefox"}));
    // The program moved: the manifests point elsewhere.
    EXPECT_TRUE(browserCollegati(noti(), "/usr/local/bin/tovrin").empty());
    EXPECT_TRUE(browserCollegati(noti(), "").empty());

    scollegaBrowser(noti());
    EXPECT_TRUE(browserCollegati(noti(), programma).empty());
}

TEST_F(Manifesti, AFolderThatCannotBeWrittenNamesItsBrowser) {
    fs::create_directories(casa.percorso() + "/.config/chromium");
    // A file where the manifests' folder should be.
    std::ofstream(casa.percorso() + "/.config/chromium/NativeMessagingHosts") << "x";
    try {
        collegaBrowser(noti(), programma);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Chromium: ")) << e.what();
    }
}

}  // namespace
}  // namespace tovrin
