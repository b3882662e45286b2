#pragma once

#include <optional>
#include <string>

#include "replication/places/file_memoria.h"

namespace tovrin::test {

// A memory file that hands out a copy at every read, so one file can be read any number of
// times by the code under test.
class FileRileggibile : public FileMemoria {
  public:
    using FileMemoria::FileMemoria;
    QCoro::Task<std::optional<Byte>> leggi() override {
        co_return std::optional<Byte>(contenuto());
    }
};

}  // namespace tovrin::test
