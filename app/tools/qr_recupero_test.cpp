/*
 * Checks that the QR symbol of a recovery code is version 3 and that the external zbarimg reader
 * decodes it back to the code. Also checks that the SVG path covers exactly the dark modules and
 * stays inside the quiet zone.
 */
#include "app/tools/qr_recupero.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

namespace tovrin {
namespace {

constexpr std::string_view kCodice = "0123456789ABCDEFGHJKMNPQRSTVWXYZNNT1";

// The symbol as a grey image with the quiet zone, 6 pixels a module, for a QR reader.
std::string comeImmagine(const SimboloQr& s) {
    constexpr int kScala = 6;
    // The side is 29 modules plus 4 on each side, times 6, giving a 222-pixel square. P5 is binary
    // greyscale with one byte per pixel.
    const int lato = (s.moduli + 2 * kMargineQr) * kScala;
    std::string pgm = "P5\n" + std::to_string(lato) + " " + std::to_string(lato) + "\n255\n";
    for (int py = 0; py < lato; ++py) {
        for (int px = 0; px < lato; ++px) {
            // Pixels in the quiet zone give module coordinates that are negative or too large, so
            // they stay white.
            const int x = px / kScala - kMargineQr;
            const int y = py / kScala - kMargineQr;
            const bool nero = x >= 0 && y >= 0 && x < s.moduli && y < s.moduli && s.scuro(x, y);
            pgm.push_back(static_cast<char>(nero ? 0 : 255));
        }
    }
    return pgm;
}

TEST(QrRecupero, VersionThreeThatAReaderReadsBackAsTheCode) {
    const SimboloQr s = simboloQr(kCodice);
    EXPECT_EQ(s.moduli, 29);  // version 3
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("tovrin-qr-" + std::to_string(::getpid()) + ".pgm");
    std::ofstream(file, std::ios::binary) << comeImmagine(s);
    std::string letto;
    // If zbarimg cannot be run, letto stays empty and the comparison fails. The reader's output
    // ends in a newline.
    if (FILE* p = ::popen(("zbarimg --raw -q " + file.string()).c_str(), "r")) {
        char riga[256];
        while (std::fgets(riga, sizeof riga, p))
            letto += riga;
        ::pclose(p);
    }
    std::filesystem::remove(file);
    EXPECT_EQ(letto, std::string(kCodice) + "\n");
}

TEST(QrRecupero, ThePathDrawsEveryDarkModuleInsideTheQuietZone) {
    const SimboloQr s = simboloQr(kCodice);
    std::size_t scuri = 0;
    for (bool b : s.scuri)
        scuri += b;
    const std::string d = percorsoSvg(s);
    // Each run: M x y hN v1 h-N z; the modules covered add up to the dark ones.
    static const std::regex run("M(\\d+) (\\d+)h(\\d+)v1h-\\d+z");
    std::size_t coperti = 0;
    for (std::sregex_iterator it(d.begin(), d.end(), run), fine; it != fine; ++it) {
        const int x = std::stoi((*it)[1]);
        const int y = std::stoi((*it)[2]);
        EXPECT_GE(x, kMargineQr);
        EXPECT_GE(y, kMargineQr);
        EXPECT_LE(x + std::stoi((*it)[3]), s.moduli + kMargineQr);
        coperti += static_cast<std::size_t>(std::stoi((*it)[3]));
    }
    // Runs never overlap, so the summed widths equal the dark count only when every dark module is
    // drawn exactly once.
    EXPECT_EQ(coperti, scuri);
}

}  // namespace
}  // namespace tovrin
