/*
 * Helpers for tests that build container files byte by byte. The builder starts from the file
 * signature, appends encoded blocks or raw bytes, and can cut bytes off the end, so one chain of
 * calls yields a valid, truncated or malformed file.
 */
#pragma once

#include <string>
#include <string_view>

#include "core/crypto/byte.h"
#include "core/crypto/impronte.h"
#include "replication/places/formato_file.h"

namespace tovrin::test {

inline Byte byte(std::string_view s) {
    return Byte(s.begin(), s.end());
}

// Raw pieces of a container, to build damaged files by hand.
inline Byte lunghezza32(std::uint32_t n) {
    // Big-endian, most significant byte first: 258 becomes 00 00 01 02.
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}
inline Byte testataGrezza(std::string_view json) {
    Byte out = lunghezza32(static_cast<std::uint32_t>(json.size()));
    out.insert(out.end(), json.begin(), json.end());
    return out;
}
// The header names the block, gives its data length and the data's fingerprint; nome is pasted in
// unescaped, so it must hold no quotes or backslashes.
inline std::string testataJson(std::string_view nome, std::string_view dati) {
    return R"({"n":")" + std::string(nome) + R"(","l":)" + std::to_string(dati.size()) +
           R"(,"h":")" + improntaDi(byte(dati)) + R"("})";
}

class Costruttore {
  public:
    Costruttore() : file_(kFirmaFile.begin(), kFirmaFile.end()) {}
    Costruttore& blocco(std::string_view nome, std::string_view dati) {
        return grezzo(codificaBlocco(nome, byte(dati)));
    }
    Costruttore& grezzo(const Byte& b) {
        file_.insert(file_.end(), b.begin(), b.end());
        return *this;
    }
    Costruttore& grezzo(std::string_view s) { return grezzo(byte(s)); }
    // quanti must not exceed dimensione().
    Costruttore& taglia(std::size_t quanti) {
        file_.resize(file_.size() - quanti);
        return *this;
    }
    std::size_t dimensione() const { return file_.size(); }
    Byte file() const { return file_; }

  private:
    Byte file_;
};

}  // namespace tovrin::test
