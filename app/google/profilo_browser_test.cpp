/*
 * Checks profiloPer against a user-data folder built in a temporary directory, and checks
 * browserChromium against a stub environment.
 */
#include "app/google/profilo_browser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "replication/registry/prova_registro.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

TEST(ProfiloBrowser, TheProfileSignedInToTheAccountIsChosenByItsSafeName) {
    test::CartellaTemporanea cartella;
    const std::string chrome = cartella.percorso() + "/google-chrome";
    fs::create_directories(chrome + "/Profile 3");
    // The fixture covers a padded mixed-case user_name, a profile named "../x", and a profile
    // whose empty user_name leaves only its Preferences to match.
    std::ofstream(chrome + "/Local State") << R"({"profile":{"info_cache":{
        "Profile 2":{"user_name":" Anna.Rossi@Gmail.com "},
        "Default":{"user_name":"altro@gmail.com"},
        "../x":{"user_name":"bruno@gmail.com"},
        "Profile 3":{"user_name":""}}}})";
    std::ofstream(chrome + "/Profile 3/Preferences")
        << R"({"account_info":[{"email":"x@y.it"},{"email":"Carla@Esempio.it"}]})";

    EXPECT_EQ(profiloPer(chrome, "anna.rossi@gmail.com"), "Profile 2");
    // The empty user_name fails the first pass, and the second pass finds the address as the
    // second entry of Profile 3's account_info.
    EXPECT_EQ(profiloPer(chrome, "carla@esempio.it"), "Profile 3");
    // A folder name that would leave the user-data folder is never used.
    EXPECT_EQ(profiloPer(chrome, "bruno@gmail.com"), std::nullopt);
    EXPECT_EQ(profiloPer(chrome, "nessuno@gmail.com"), std::nullopt);
    EXPECT_EQ(profiloPer(chrome, ""), std::nullopt);
    EXPECT_EQ(profiloPer(cartella.percorso() + "/assente", "anna.rossi@gmail.com"), std::nullopt);

    // Overwriting the file with invalid JSON makes leggiJson return null, so even a known account
    // gets nothing.
    std::ofstream(chrome + "/Local State") << "not json";
    EXPECT_EQ(profiloPer(chrome, "anna.rossi@gmail.com"), std::nullopt);
}

TEST(ProfiloBrowser, TheBrowsersAreLookedForInTheUsersConfiguration) {
    // The stub answers only HOME, so the missing XDG_CONFIG_HOME falls back to ~/.config.
    const auto noti = browserChromium([](const char* nome) -> std::optional<std::string> {
        if (std::string_view(nome) == "HOME") return "/home/anna";
        return std::nullopt;
    });
    ASSERT_EQ(noti.size(), 4U);
    EXPECT_EQ(noti[0].nome, "Chrome");
    EXPECT_EQ(noti[0].cartella, "/home/anna/.config/google-chrome");
    EXPECT_EQ(noti[2].eseguibile, "brave-browser");
}

}  // namespace
}  // namespace tovrin
