#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin::cli {

// A wrong command line: exit status 2.
class ErroreUso : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a command accepts: its positional arguments (at least `posizionali`, at most
// `posizionali + facoltativi`), options with a value (repeatable or not) and plain switches.
struct Forma {
    std::size_t posizionali = 0;
    std::set<std::string> conValore;
    std::set<std::string> ripetibili;
    std::set<std::string> interruttori;
    std::size_t facoltativi = 0;
};

// One command line, read against its command's form.
struct Riga {
    std::vector<std::string> posizionali;
    std::map<std::string, std::vector<std::string>> opzioni;

    bool ha(const std::string& o) const { return opzioni.contains(o); }
    std::optional<std::string> valore(const std::string& o) const;
    std::vector<std::string> valori(const std::string& o) const;
};

// Reads the arguments after the command's name (args[0]). A password is never taken as an
// argument: it would show in the list of processes.
Riga leggiRiga(const Forma& forma, const std::vector<std::string>& args);

// The whole number an option was given, or a usage error naming the option.
std::int64_t intero(const std::string& testo, const std::string& opzione);

}  // namespace tovrin::cli
