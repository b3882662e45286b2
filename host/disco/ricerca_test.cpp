/*
 * Tests the searches against scratch folders: cercaBunch for what it finds and skips, its depth
 * limit and its cap on entries; inCartellaGoogleDrive for paths recognised by the marker or by
 * transfer folders in an ancestor; cartelleDrive with HOME pointed at a fake home; and the refusal
 * of cartellaTelefono.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/disco/comandi_disco.h"
#include "host/disco/prova_disco.h"

namespace tovrin {
namespace {

using test::CartellaProva;
using test::erroreDi;
using test::firmaContenitore;
using test::scriviTuttoProva;
using test::testoByte;
using Nomi = std::vector<std::string>;

// Strips the root and its slash, so results compare as paths relative to the root.
Nomi relativi(const CartellaProva& radice, const Nomi& percorsi) {
    Nomi r;
    for (const auto& p : percorsi)
        r.push_back(p.substr(radice.str().size() + 1));
    return r;
}

// annidata(3) is "1/2/3/": a file under it lies in a folder three levels below the top.
std::string annidata(int livelli) {
    std::string p;
    for (int i = 1; i <= livelli; ++i)
        p += std::to_string(i) + "/";
    return p;
}

TEST(CercaBunch, FindsByExtensionOrSignatureAndWalksSafely) {
    CartellaProva radice;
    scriviTuttoProva(radice / "vuoto.tovrin", {});
    scriviTuttoProva(radice / "rinominato.bak", firmaContenitore());
    scriviTuttoProva(radice / "nota.txt", testoByte("TOVRIN"));
    scriviTuttoProva(radice / "sotto/dentro.tovrin", firmaContenitore());
    scriviTuttoProva(radice / ".nascosta/x.tovrin", {});
    scriviTuttoProva(radice / ".nascosto.tovrin", {});
    for (const char* esclusa :
         {"Foto.photoslibrary", "node_modules", "Programma.app", "X.bundle", "Y.framework"})
        scriviTuttoProva(radice / (std::string(esclusa) + "/x.tovrin"), {});
    // Pipes are never opened (a reader would wait for a writer forever) nor taken for files.
    ASSERT_EQ(mkfifo((radice / "tubo.tovrin").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((radice / "tubo").c_str(), 0600), 0);
    // Links, including one that loops back to the top, are not followed.
    std::filesystem::create_directory_symlink(radice.str(), radice / "sotto/giro");
    std::filesystem::create_symlink(radice / "vuoto.tovrin", radice / "link.tovrin");
    // Depth: folders down to six levels below the top are listed by default.
    scriviTuttoProva(radice / (annidata(6) + "sei.tovrin"), {});
    scriviTuttoProva(radice / (annidata(7) + "sette.tovrin"), {});
    scriviTuttoProva(radice / (annidata(12) + "dodici.tovrin"), {});
    scriviTuttoProva(radice / (annidata(13) + "tredici.tovrin"), {});

    const Nomi base = {"rinominato.bak", "sotto/dentro.tovrin", "vuoto.tovrin"};
    auto con = [&](Nomi piu) {
        piu.insert(piu.end(), base.begin(), base.end());
        std::sort(piu.begin(), piu.end());
        return piu;
    };
    // sei.tovrin lies in folder 6, entered at the default limit of 6; sette.tovrin in folder 7 is
    // not.
    EXPECT_EQ(relativi(radice, cercaBunch(radice.str(), std::nullopt)),
              con({annidata(6) + "sei.tovrin"}));
    EXPECT_EQ(relativi(radice, cercaBunch(radice.str(), 6)), con({annidata(6) + "sei.tovrin"}));
    EXPECT_EQ(relativi(radice, cercaBunch(radice.str(), 7)),
              con({annidata(6) + "sei.tovrin", annidata(7) + "sette.tovrin"}));
    // With 0 only the top's entries are read, so sotto/dentro.tovrin drops out too.
    EXPECT_EQ(relativi(radice, cercaBunch(radice.str(), 0)),
              (Nomi{"rinominato.bak", "vuoto.tovrin"}));
    // 99 is cut to 12: dodici.tovrin is found, tredici.tovrin at level 13 is not.
    EXPECT_EQ(relativi(radice, cercaBunch(radice.str(), 99)),
              con({annidata(6) + "sei.tovrin", annidata(7) + "sette.tovrin",
                   annidata(12) + "dodici.tovrin"}));
    // The top itself may be a link.
    std::filesystem::create_directory_symlink(radice / "sotto", radice / "scorciatoia");
    // Results keep the path as given, through the link.
    EXPECT_EQ(cercaBunch(radice / "scorciatoia", std::nullopt),
              Nomi{radice / "scorciatoia/dentro.tovrin"});
}

TEST(CercaBunch, RefusesAFolderItCannotSearch) {
    CartellaProva radice;
    scriviTuttoProva(radice / "file.tovrin", {});
    // A relative path, an empty one, a missing folder and a file each give the same message,
    // ending with the path.
    for (const std::string& cartella :
         {std::string("relativa"), std::string(""), radice / "manca", radice / "file.tovrin"})
        EXPECT_EQ(erroreDi([&] { cercaBunch(cartella, std::nullopt); }),
                  "Cartella non valida: " + cartella);
}

// molti plus its 50,000 files already pass the cap, so the walk stops before it opens dentro.
TEST(CercaBunch, StopsAfterFiftyThousandEntries) {
    CartellaProva radice;
    const std::string molti = radice / "molti";
    std::filesystem::create_directory(molti);
    for (int i = 0; i < 50'000; ++i)
        scriviTuttoProva(molti + "/f" + std::to_string(i), {});
    // Listed only after all of its folder's entries, which are already too many.
    scriviTuttoProva(molti + "/dentro/x.tovrin", {});
    EXPECT_EQ(cercaBunch(radice.str(), std::nullopt), Nomi{});

    // molti, 49,998 files, dentro and x.tovrin: one entry too many.
    std::filesystem::remove(molti + "/f0");
    std::filesystem::remove(molti + "/f1");
    EXPECT_EQ(cercaBunch(radice.str(), std::nullopt), Nomi{});
    std::filesystem::remove(molti + "/f2");
    // With f2 gone the count is molti, 49,997 files, dentro and x.tovrin: exactly 50,000, so
    // dentro is searched.
    EXPECT_EQ(cercaBunch(radice.str(), std::nullopt), Nomi{molti + "/dentro/x.tovrin"});
}

// Paths match by the CloudStorage marker, or by a transfer folder in themselves or any ancestor; a
// transfer folder reached through a link counts, a file with that name does not.
TEST(GoogleDriveDesktop, RecognisedByPathOrByItsTransferFolders) {
    CartellaProva radice;
    std::filesystem::create_directories(radice / "drive/.tmp.drivedownload");
    std::filesystem::create_directories(radice / "drive/Bunch/vecchi");
    std::filesystem::create_directories(radice / "su/.tmp.driveupload");
    std::filesystem::create_directory(radice / "collegata");
    std::filesystem::create_directory_symlink(radice / "su/.tmp.driveupload",
                                              radice / "collegata/.tmp.driveupload");
    scriviTuttoProva(radice / "finto/.tmp.driveupload", {});
    std::filesystem::create_directories(radice / "altro");

    struct Caso {
        std::string percorso;
        bool drive;
    };
    const Caso casi[] = {
        {"/Users/anna/Library/CloudStorage/GoogleDrive-anna@example.com/Il mio Drive/a.tovrin",
         true},
        {"/Users/anna/Library/CloudStorage/OneDrive/a.tovrin", false},
        {radice / "drive", true},
        {radice / "drive/Bunch/vecchi/casa.tovrin", true},
        {radice / "su/a.tovrin", true},
        {radice / "collegata/a.tovrin", true},
        {radice / "finto/a.tovrin", false},
        {radice / "altro/a.tovrin", false},
        {"/", false},
    };
    for (const auto& c : casi)
        EXPECT_EQ(inCartellaGoogleDrive(c.percorso), c.drive) << c.percorso;
}

class CartelleDrive : public ::testing::Test {
  protected:
    // HOME is saved here and restored, or removed again, in TearDown, so a test that changes it
    // leaves the other tests as they were.
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) casa_ = h;
    }
    void TearDown() override {
        if (casa_)
            setenv("HOME", casa_->c_str(), 1);
        else
            unsetenv("HOME");
    }

  private:
    std::optional<std::string> casa_;
};

// Only GoogleDrive- accounts and the known My Drive names count: Altro, the OneDrive folder and a
// My Drive that is a file are left out. Within an account the Italian name comes before the
// English one, as in kNomiMioDrive; across accounts the order is the listing's, hence the sorted
// comparison.
TEST_F(CartelleDrive, MyDriveFoldersOfEachAccountInTheirOrder) {
    CartellaProva casa;
    const std::string archivi = casa / "Library/CloudStorage";
    setenv("HOME", casa.str().c_str(), 1);
    // The fresh home has no Library/CloudStorage yet, so nothing is found.
    EXPECT_EQ(cartelleDrive(), Nomi{});

    for (const char* c :
         {"GoogleDrive-anna@example.com/My Drive", "GoogleDrive-anna@example.com/Il mio Drive",
          "GoogleDrive-anna@example.com/Altro", "GoogleDrive-bruno@example.com/Meine Ablage",
          "OneDrive-anna/My Drive"})
        std::filesystem::create_directories(archivi + "/" + c);
    scriviTuttoProva(archivi + "/GoogleDrive-carla@example.com/My Drive", {});

    Nomi cartelle = cartelleDrive();
    const std::string anna = archivi + "/GoogleDrive-anna@example.com/";
    const auto italiano = std::find(cartelle.begin(), cartelle.end(), anna + "Il mio Drive");
    ASSERT_NE(italiano, cartelle.end());
    ASSERT_NE(italiano + 1, cartelle.end());
    EXPECT_EQ(*(italiano + 1), anna + "My Drive");
    std::sort(cartelle.begin(), cartelle.end());
    EXPECT_EQ(cartelle, (Nomi{anna + "Il mio Drive", anna + "My Drive",
                              archivi + "/GoogleDrive-bruno@example.com/Meine Ablage"}));

    // Without HOME the search returns nothing.
    unsetenv("HOME");
    EXPECT_EQ(cartelleDrive(), Nomi{});
}

TEST(CartellaTelefono, TheDesktopHasNone) {
    EXPECT_EQ(erroreDi([] { cartellaTelefono(); }),
              "Cartella dei dati dell'app non disponibile: solo su Android.");
}

}  // namespace
}  // namespace tovrin
