#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/bunch/cassaforte.h"
#include "core/crypto/buffer_sicuro.h"
#include "replication/places/luogo_memoria.h"

namespace tovrin {

// A Bunch rebuilt under a new password and a new key, in a file held in memory, from the
// logins an open Bunch reads now (their current versions, not their history). It stays open
// so that what the old Bunch takes in later follows it as one more segment.
class Trascodifica {
  public:
    // Fills the new Bunch, then opens it again from memory with the new password and counts its
    // logins: nothing of the old Bunch is touched before the new one is known to be whole.
    // An empty label takes the old header's.
    static QCoro::Task<std::unique_ptr<Trascodifica>> crea(Cassaforte& vecchia,
                                                           const BufferSicuro& password,
                                                           std::string etichetta,
                                                           std::string dispositivo,
                                                           ParametriKdf kdf, Orario* orario);
    ~Trascodifica();
    Trascodifica(const Trascodifica&) = delete;
    Trascodifica& operator=(const Trascodifica&) = delete;

    // Brings into the new Bunch what changed in the old one since: logins added, edited or
    // deleted, and the favourite labels. Answers whether anything was written.
    QCoro::Task<bool> segui(Cassaforte& vecchia);

    // The file to put in a replica's place, without the in-memory file's own identity.
    Byte file() const;
    // Every block of the new Bunch, for a replica rewritten before the last segui().
    std::vector<BloccoNominato> blocchiNuovi() const;
    const nlohmann::ordered_json& testata() const;
    std::string id() const;
    std::size_t login() const { return nuovoDi_.size(); }
    std::size_t eliminatiLasciati() const { return eliminatiLasciati_; }

    // The open new Bunch, handed over (this object is done with it).
    std::unique_ptr<Cassaforte> prendi() { return std::move(nuova_); }

  private:
    Trascodifica() = default;

    std::shared_ptr<LuogoMemoria> luogo_;
    std::unique_ptr<Cassaforte> nuova_;
    std::map<std::string, std::string> nuovoDi_;     // old record → new record
    std::map<std::string, std::string> versioneDi_;  // old record → the version carried
    nlohmann::ordered_json preferenze_;
    std::size_t eliminatiLasciati_ = 0;
};

}  // namespace tovrin
