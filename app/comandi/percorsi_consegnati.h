#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace tovrin {

// What a host dialog was asked for: a file to open, a folder, a file to save.
enum class Scelta { file, cartella, salvataggio };

// The paths the dialogs handed out in this run. A path the page names later is acted on only
// when it is one of these, for the use it was handed out for: the page never reaches a file the
// user did not pick.
class PercorsiConsegnati {
  public:
    void registra(Scelta tipo, std::string_view percorso);
    bool consegnato(Scelta tipo, std::string_view percorso) const;

  private:
    std::set<std::pair<Scelta, std::string>> consegnati_;
};

}  // namespace tovrin
