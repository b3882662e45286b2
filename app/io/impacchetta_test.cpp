/*
 * Tests export naming, round trips of each packing through apriFileImport, rejection of short ZIP
 * passwords, the limits against decompression bombs, and how import files are classified. The
 * fixture fixes the time zone so the local time in names is predictable. The ZIP test also checks
 * the archive with the 7z command when that tool is installed, and skips that part otherwise.
 */
#include "app/io/impacchetta.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/io/lettura.h"
#include "app/io/zip_prova.h"

namespace tovrin {
namespace {

class Impacchetta : public ::testing::Test {
  protected:
    void SetUp() override {
        // With Rome's summer offset of UTC+2, kEstate formats as 12:45, which the expected names
        // rely on.
        setenv("TZ", "Europe/Rome", 1);
        tzset();
    }
};

constexpr std::int64_t kEstate = 1719830700000;  // 2024-07-01T10:45:00Z, 12:45 in Rome

TEST_F(Impacchetta, NomeDelFile) {
    struct Caso {
        const char* etichetta;
        const char* nome;
    };
    // The cases trace sicuroPerFile: the UTF-8 "è" loses its accent, a label of only separators
    // becomes "bunch", outer dashes are trimmed, and 43 characters are cut to 40.
    const Caso casi[] = {
        {"Conti di casa \xc3\xa8 mia", "Conti-di-casa-e-mia_2024-07-01_12-45.json"},
        {"  **  ", "bunch_2024-07-01_12-45.json"},
        {"--a.b_c--", "a.b_c_2024-07-01_12-45.json"},
        {"0123456789012345678901234567890123456789XYZ",
         "0123456789012345678901234567890123456789_2024-07-01_12-45.json"},
    };
    for (const Caso& c : casi)
        EXPECT_EQ(nomeEsportazione(c.etichetta, kEstate, "json"), c.nome);
}

TEST_F(Impacchetta, ZipCifratoSiRiapreSoloConLaPassword) {
    const std::string testo = "[{\"id\": 1}]\n";
    const BufferSicuro pw = BufferSicuro::daTesto("una password lunga");
    const Pacchetto p =
        impacchetta(BufferSicuro::daTesto(testo), "casa_2024.json", Imballo::zip, &pw, kEstate);
    EXPECT_EQ(p.nome, "casa_2024.zip");
    EXPECT_EQ(p.tipo, "application/zip");

    // Without a password the encrypted entry yields servePassword rather than an error.
    EXPECT_EQ(apriFileImport(p.nome, p.byte).tipo, FileImport::Tipo::servePassword);
    const FileImport f = apriFileImport(p.nome, p.byte, &pw);
    EXPECT_EQ(f.tipo, FileImport::Tipo::testo);
    EXPECT_EQ(f.testo.testo(), testo);
    const BufferSicuro sbagliata = BufferSicuro::daTesto("un'altra password");
    try {
        // A wrong password makes leggi fail, so apriFileImport raises through passwordSbagliata.
        apriFileImport(p.nome, p.byte, &sbagliata);
        FAIL();
    } catch (const ErroreImportazione& e) {
        EXPECT_STREQ(e.what(), "Password dello ZIP sbagliata, o archivio rovinato.");
    }

    // Nine characters, one short of kPasswordZipMinima.
    const BufferSicuro corta = BufferSicuro::daTesto("123456789");
    EXPECT_THROW(impacchetta(BufferSicuro::daTesto(testo), "a.json", Imballo::zip, &corta, 0),
                 Errore);

    // 7-Zip must agree it is AES-256 and the password opens it.
    if (std::system("command -v 7z >/dev/null 2>&1") != 0) GTEST_SKIP() << "7z assente";
    // mkdtemp replaces the X's in place with a unique directory name.
    char cartella[] = "/tmp/tovrin-zip-XXXXXX";
    ASSERT_NE(mkdtemp(cartella), nullptr);
    const std::string file = std::string(cartella) + "/e.zip";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(p.byte.data()),
               static_cast<std::streamsize>(p.byte.size()));
    // The first command tests with the right password, the second greps the listed method, and the
    // third must fail with a wrong password.
    const std::string prova = "7z t -p'una password lunga' " + file + " >/dev/null 2>&1";
    const std::string tecnica = "7z l -slt " + file + " | grep -q 'Method = AES-256 Deflate'";
    const std::string altra = "7z t -p'sbagliata!!' " + file + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(prova.c_str()), 0);
    EXPECT_EQ(std::system(tecnica.c_str()), 0);
    EXPECT_NE(std::system(altra.c_str()), 0);
    std::filesystem::remove_all(cartella);
}

TEST_F(Impacchetta, GzipEChiaro) {
    const std::string testo = "<logins/>\n";
    const Pacchetto g =
        impacchetta(BufferSicuro::daTesto(testo), "a.xml", Imballo::gzip, nullptr, 0);
    EXPECT_EQ(g.nome, "a.xml.gz");
    EXPECT_EQ(apriFileImport(g.nome, g.byte).testo.testo(), testo);
    const Pacchetto c =
        impacchetta(BufferSicuro::daTesto(testo), "a.xml", Imballo::chiaro, nullptr, 0);
    EXPECT_EQ(c.tipo, "application/xml");
    EXPECT_EQ(apriFileImport(c.nome, c.byte).testo.testo(), testo);
    // Dropping the last 6 bytes cuts into the 8-byte gzip trailer, so inflate never reaches the
    // stream end.
    Byte rotto(g.byte.vista().begin(), g.byte.vista().end() - 6);
    EXPECT_THROW(apriFileImport("a.gz", rotto), ErroreImportazione);
}

// 20 MiB of zeros in a few kilobytes.
Byte bomba() {
    // Deflates twenty 1 MiB blocks of zeros into a 1 MiB buffer and finishes on the last block;
    // the inner loop runs until each block's input is consumed.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    Byte zeri(1 << 20), uscita(1 << 20);
    std::size_t scritti = 0;
    for (int i = 0; i < 20; ++i) {
        z.next_in = zeri.data();
        z.avail_in = static_cast<uInt>(zeri.size());
        do {
            z.next_out = uscita.data() + scritti;
            z.avail_out = static_cast<uInt>(uscita.size() - scritti);
            deflate(&z, i == 19 ? Z_FINISH : Z_NO_FLUSH);
            scritti = uscita.size() - z.avail_out;
        } while (z.avail_in > 0);
    }
    deflateEnd(&z);
    uscita.resize(scritti);
    return uscita;
}

TEST_F(Impacchetta, UnaBombaNonSiApre) {
    const Byte b = bomba();
    // Under 100,000 compressed bytes, 20 MiB gives 20,971,520/200 = 104,857, which is over the
    // count, so the ratio limit must fire.
    ASSERT_LT(b.size(), 100000u);
    EXPECT_THROW(apriFileImport("x.json.gz", b), ErroreImportazione);
    std::string zeri(20u << 20, '0');
    // The ZIP case fires the limit inside ArchivioZip::leggi, measured against the whole archive's
    // size.
    EXPECT_THROW(apriFileImport("x.zip", zipDi({{"x.json", zeri}})), ErroreImportazione);
}

TEST_F(Impacchetta, CheCosaEUnFileDaImportare) {
    // Empty bytes still count as a sheet because only the name is checked, and the upper-case
    // extension matches.
    EXPECT_EQ(apriFileImport("a.XLSX", Byte{}).tipo, FileImport::Tipo::foglio);
    EXPECT_EQ(apriFileImport("a.tsv", Byte{}).tipo, FileImport::Tipo::foglio);
    // The ".bin" name does not matter; the workbook entry inside the ZIP marks it as a sheet.
    EXPECT_EQ(apriFileImport("a.bin", zipDi({{"xl/workbook.xml", "<w/>"}})).tipo,
              FileImport::Tipo::foglio);
    const FileImport f =
        apriFileImport("a.zip", zipDi({{"cartella/", ""}, {"leggimi.txt", "x"}, {"V.TAB", "{}"}}));
    EXPECT_EQ(f.testo.testo(), "{}");
    try {
        apriFileImport("a.zip", zipDi({{"leggimi.txt", "x"}}));
        FAIL();
    } catch (const ErroreImportazione& e) {
        EXPECT_STREQ(e.what(), "Nell'archivio non c'è un file JSON o XML.");
    }
    // Bytes that are neither gzip nor ZIP come back unchanged as text.
    EXPECT_EQ(apriFileImport("a.txt", vista(std::string("{\"a\":1}"))).testo.testo(), "{\"a\":1}");
}

}  // namespace
}  // namespace tovrin
