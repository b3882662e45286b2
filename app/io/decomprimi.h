#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

// A small file that inflates into gigabytes must not take the memory with it: every reader
// of compressed bytes counts what comes out against a total and a ratio.
class LimiteEspansione {
  public:
    static constexpr std::size_t kTotale = 256u << 20;
    // Below this, any ratio is allowed (small texts compress very well).
    static constexpr std::size_t kSoglia = 16u << 20;
    static constexpr std::size_t kRapporto = 200;

    explicit LimiteEspansione(std::size_t compressi) : compressi_(compressi) {}
    // Counts n more bytes out; raises ErroreImportazione past the limits.
    void conta(std::size_t n);

  private:
    std::size_t compressi_;
    std::size_t usciti_ = 0;
};

// The bytes of a gzip file (one or more members).
BufferSicuro gunzip(VistaByte byte);
// A gzip file of the bytes, at the best compression.
BufferSicuro gzip(VistaByte byte);

// A ZIP read from memory: the bytes must outlive it.
class ArchivioZip {
  public:
    // Nothing when the bytes are not a ZIP libzip can open.
    static std::unique_ptr<ArchivioZip> apri(VistaByte byte);
    ~ArchivioZip();
    ArchivioZip(const ArchivioZip&) = delete;
    ArchivioZip& operator=(const ArchivioZip&) = delete;

    std::int64_t voci() const;
    std::string nome(std::int64_t indice) const;
    std::optional<std::int64_t> trova(std::string_view nome) const;
    bool cifrata(std::int64_t indice) const;
    // The whole entry, counted against the archive's limit; nothing when it cannot be read
    // (a wrong password among the reasons).
    std::optional<BufferSicuro> leggi(std::int64_t indice, const BufferSicuro* password = nullptr);

  private:
    ArchivioZip(void* zip, std::size_t dimensione);
    void* zip_;
    LimiteEspansione limite_;
};

}  // namespace tovrin
