/*
 * Builds and parses the container format apart from the library: a 10-byte signature, then blocks
 * made of a 4-byte big-endian header length, a JSON header giving the name n, the data length l
 * and the hash h, and the data. leggiContenitore walks the blocks from the signature and stops at
 * the end, at a short tail or at an unreadable header, recording where the last whole block ends;
 * blocks whose hash does not match are counted and stepped over. CartellaProva and the file
 * helpers give scratch folders and whole-file reads and writes.
 */
#pragma once

// Test support: a tiny reader and writer of Bunch files, kept apart from the library's own
// tail scan so that each checks the other, and scratch folders.

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/byte.h"
#include "core/crypto/impronte.h"

namespace tovrin::test {

inline constexpr std::string_view kFirmaProva = "TOVRIN-F1\n";

inline Byte firmaContenitore() {
    return Byte(kFirmaProva.begin(), kFirmaProva.end());
}

// One block as a writer puts it in the file: header length, header, data.
inline Byte bloccoContenitore(const std::string& nome, VistaByte dati) {
    // ordered_json keeps the keys in the order n, l, h.
    const std::string testata =
        nlohmann::ordered_json{{"n", nome}, {"l", dati.size()}, {"h", improntaDi(dati)}}.dump();
    Byte b;
    b.reserve(4 + testata.size() + dati.size());
    // The length goes out most significant byte first: a 300-byte header gives 00 00 01 2C.
    for (const int spostamento : {24, 16, 8, 0})
        b.push_back(static_cast<std::uint8_t>(testata.size() >> spostamento));
    b.insert(b.end(), testata.begin(), testata.end());
    b.insert(b.end(), dati.begin(), dati.end());
    return b;
}

struct BloccoLetto {
    std::string nome;
    Byte dati;
};

struct ContenitoreLetto {
    bool firma = false;
    std::vector<BloccoLetto> blocchi;
    // Offset just past the last whole block; equals the file size when nothing follows.
    std::size_t fine = 0;
    // Blocks stepped over because the header lacks a string n or h differs from the hash of the
    // data.
    std::size_t scartati = 0;
    bool troncato = false;
    bool illeggibile = false;
};

// Without the signature it returns at once, with firma false and no blocks.
inline ContenitoreLetto leggiContenitore(VistaByte file) {
    ContenitoreLetto c;
    if (file.size() < kFirmaProva.size() ||
        std::string_view(reinterpret_cast<const char*>(file.data()), kFirmaProva.size()) !=
            kFirmaProva)
        return c;
    c.firma = true;
    std::size_t i = kFirmaProva.size();
    for (;;) {
        c.fine = i;
        if (i == file.size()) return c;
        if (file.size() - i < 4) {
            c.troncato = true;
            return c;
        }
        const std::size_t h = (std::size_t{file[i]} << 24) | (std::size_t{file[i + 1]} << 16) |
                              (std::size_t{file[i + 2]} << 8) | file[i + 3];
        // Header lengths of 0 or above 65,536 count as garbage, not as a truncated block.
        if (h == 0 || h > 65536) {
            c.illeggibile = true;
            return c;
        }
        // i + 4 <= size was checked above, so the subtraction cannot wrap.
        if (file.size() - i - 4 < h) {
            c.troncato = true;
            return c;
        }
        // With exceptions off, bad JSON yields a discarded value, which fails the is_object check.
        const auto j =
            nlohmann::json::parse(file.begin() + i + 4, file.begin() + i + 4 + h, nullptr, false);
        if (!j.is_object() || !j.contains("l") || !j["l"].is_number_unsigned()) {
            c.illeggibile = true;
            return c;
        }
        const std::size_t l = j["l"].get<std::size_t>();
        if (file.size() - i - 4 - h < l) {
            c.troncato = true;
            return c;
        }
        const auto dati = file.subspan(i + 4 + h, l);
        // A block with a bad name or hash still moves i on, so later blocks are read.
        if (j.contains("n") && j["n"].is_string() && j.contains("h") && j["h"] == improntaDi(dati))
            c.blocchi.push_back({j["n"].get<std::string>(), Byte(dati.begin(), dati.end())});
        else
            ++c.scartati;
        i += 4 + h + l;
    }
}

// A fresh folder, removed with everything in it at the end of the test.
class CartellaProva {
  public:
    CartellaProva() {
        const char* tmp = std::getenv("TMPDIR");
        std::string modello = std::string(tmp && *tmp ? tmp : "/tmp") + "/disco-XXXXXX";
        // mkdtemp replaces the six X's in place with a unique name and creates the folder.
        if (!mkdtemp(modello.data())) throw std::runtime_error("mkdtemp");
        percorso_ = modello;
    }
    // Not copyable, so only one object removes the folder.
    CartellaProva(const CartellaProva&) = delete;
    CartellaProva& operator=(const CartellaProva&) = delete;
    ~CartellaProva() {
        // Errors while removing are ignored.
        std::error_code ignora;
        std::filesystem::remove_all(percorso_, ignora);
    }

    const std::string& str() const noexcept { return percorso_; }
    std::string operator/(std::string_view nome) const {
        return percorso_ + "/" + std::string(nome);
    }

  private:
    std::string percorso_;
};

inline Byte leggiTutto(const std::string& percorso) {
    std::ifstream in(percorso, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return Byte(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void scriviTuttoProva(const std::string& percorso, VistaByte dati) {
    // Missing parent folders are created first.
    std::filesystem::create_directories(std::filesystem::path(percorso).parent_path());
    std::ofstream out(percorso, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(dati.data()),
              static_cast<std::streamsize>(dati.size()));
}

inline Byte testoByte(std::string_view s) {
    return Byte(s.begin(), s.end());
}

// The names in a folder, sorted, to catch leftovers.
inline std::vector<std::string> contenuto(const std::string& cartella) {
    std::vector<std::string> nomi;
    for (const auto& voce : std::filesystem::directory_iterator(cartella))
        nomi.push_back(voce.path().filename().string());
    std::sort(nomi.begin(), nomi.end());
    return nomi;
}

// The message of what f throws, or "(nessun errore)".
template <typename F>
std::string erroreDi(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nessun errore)";
}

}  // namespace tovrin::test
