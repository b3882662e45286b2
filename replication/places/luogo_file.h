#pragma once

#include <QFuture>
#include <cstdint>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/bunch/luogo.h"
#include "core/bunch/orario.h"
#include "replication/places/file_backend.h"
#include "replication/places/formato_file.h"

namespace tovrin {

// A container file as last read: its blocks (first occurrence of each name, in file order,
// viewing into the content it keeps alive) and what the parse found.
struct StatoFile {
    std::shared_ptr<const Byte> contenuto;
    std::vector<BloccoLetto> blocchi;
    std::unordered_map<std::string, std::size_t> indice;
    std::size_t fine = 0;         // end of the last complete block; 0 for an empty file
    std::uint64_t lunghezza = 0;  // 0 for a missing file
    bool illeggibile = false;
    bool codaDiZeri = false;  // what cannot be read is zeros to the end
    std::optional<nlohmann::ordered_json> lapide;
    std::int64_t quando = 0;

    const VistaByte* trova(const std::string& nome) const;
    bool ha(const std::string& nome) const { return indice.contains(nome); }
    // The id in the header block; empty when there is none or it does not read.
    std::string idBunch() const;
};
using StatoCondiviso = std::shared_ptr<const StatoFile>;

// The parse of a whole file into a state (pure; may run on the thread pool).
StatoFile analizzaFile(std::shared_ptr<const Byte> contenuto, std::int64_t quando);

// A replica in one container file, over any file backend: the block store plus what only a
// container needs (its state, tombstones, rewrites without some blocks, destruction).
class LuogoFile : public Luogo {
  public:
    explicit LuogoFile(std::unique_ptr<FileBackend> file, Orario& orario = orarioDiSistema());

    std::string tipo() const override { return file_->tipo(); }
    std::string descrizione() const override { return file_->descrizione(); }
    FileBackend& file() noexcept { return *file_; }

    // The cached state when younger than eta ms and not forced; else the file read afresh.
    QCoro::Task<StatoCondiviso> stato(bool forza = false, std::int64_t eta = 1500);
    QCoro::Task<std::optional<nlohmann::ordered_json>> lapide(bool forza = false);

    QCoro::Task<std::vector<std::string>> elenca(std::string sotto) override;
    QCoro::Task<std::optional<Byte>> leggi(std::string percorso) override;
    QCoro::Task<bool> scriviSeNonEsiste(std::string percorso, Byte dati) override;
    bool haScriviMolti() const override { return true; }
    // Appends every missing block in one conditional write; the number added.
    QCoro::Task<std::size_t> scriviMolti(std::vector<BloccoNominato> blocchi) override;
    void rinfresca() override {
        cache_.reset();
        lasciaAnalisi();
        file_->rinfresca();
    }
    QCoro::Task<std::optional<std::string>> rifiutaScritture() override;

    // Refuses a tombstone, and a file that lost its header unless the new blocks bring one.
    void controllaScrivibile(const StatoFile& stato,
                             const std::vector<const BloccoNominato*>& nuovi) const;

    // The file without the named blocks, as bytes (a transfer file leaves out copia.json).
    QCoro::Task<Byte> esportaSenza(std::set<std::string> nomi);
    // Rewrites the file without the named blocks; the number removed.
    QCoro::Task<std::size_t> riscriviSenza(std::set<std::string> nomi);
    QCoro::Task<void> sostituisciConLapide(Byte dati);

    // Replaces the whole file with `nuovo` (the same Bunch under a new password) only while it
    // holds the header of idBunch and no block outside `coperti` but those that go with the
    // old password (recovery blocks) and its own identity: judged on a fresh read under the
    // lock, and the content compared again, by length and fingerprint, as it is replaced.
    // When the file holds other blocks nothing is written and they are answered, to be
    // carried over first.
    struct Sostituzione {
        bool fatta = false;
        std::vector<BloccoNominato> scoperti;
    };
    QCoro::Task<Sostituzione> sostituisciSeCoperto(Byte nuovo, std::string idBunch,
                                                   std::set<std::string> coperti);

    // The families a version of the file can give back: segments, deposit keys, deposits and
    // access blocks.
    static bool recuperabile(std::string_view nome) {
        return nome.starts_with("seg/") || nome.starts_with("dep/") || nome.starts_with("in/") ||
               nome.starts_with("acc/");
    }
    struct BlocchiPersi {
        std::vector<BloccoNominato> blocchi;
        std::optional<std::int64_t> ultima;
    };
    // Blocks that earlier versions of the file had and this one lacks (services keeping
    // versions only); only segments, deposit keys, deposits and access blocks are taken back.
    QCoro::Task<BlocchiPersi> blocchiPersi(std::int64_t dopo);
    QCoro::Task<void> distruggi();

  private:
    QCoro::Task<StatoCondiviso> leggiStato();
    // Whether the header of a state read before the lock is still the one at the start of
    // the file: a file put in the place since must not take an append meant for the old one.
    QCoro::Task<bool> stessaTestataOra(const StatoFile& s);
    // A fresh state fit for a write: a tombstone raises ErroreLapide, unreadable content the
    // given text.
    QCoro::Task<StatoCondiviso> statoDaScrivere(const char* seIlleggibile);
    // The same for a rewrite of the whole file, which also waits for a last block to be whole.
    QCoro::Task<StatoCondiviso> statoDaRiscrivere();

    std::unique_ptr<FileBackend> file_;
    Orario& orario_;
    StatoCondiviso cache_;
    // A large file read by leggi() and still being parsed on the thread pool.
    struct Analisi {
        StatoCondiviso stato;
        std::exception_ptr errore;
    };
    std::optional<QFuture<std::shared_ptr<Analisi>>> inAnalisi_;
    std::shared_ptr<const Byte> contenutoInAnalisi_;  // the bytes that parse reads
    std::int64_t quandoInAnalisi_ = 0;
    std::uint64_t analisi_ = 0;  // counts the parses started, to tell a later one apart

    void lasciaAnalisi() {
        inAnalisi_.reset();
        contenutoInAnalisi_.reset();
    }
    static QFuture<std::shared_ptr<Analisi>> analizzaSulPool(std::shared_ptr<const Byte> contenuto,
                                                             std::int64_t quando);
    static StatoCondiviso esito(const Analisi& a);
};

}  // namespace tovrin
