#pragma once

#include "core/crypto/errore.h"

namespace tovrin {

// A Bunch that cannot be read, opened or used as asked.
class ErroreCassaforte : public Errore {
  public:
    using Errore::Errore;
    std::string_view nome() const noexcept override { return "ErroreCassaforte"; }
};

}  // namespace tovrin
