#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>

namespace tovrin {

// Replicas hold a Bunch's salt and wrapped key, which allow guessing the password offline:
// what the disk commands create is the user's alone, whatever the umask.
inline constexpr mode_t kModoFile = 0600;
inline constexpr mode_t kModoCartella = 0700;

// An open file descriptor, closed on destruction (which also releases a flock).
class Descrittore {
  public:
    Descrittore() = default;
    explicit Descrittore(int fd) : fd_(fd) {}
    Descrittore(Descrittore&& altro) noexcept : fd_(altro.rilascia()) {}
    Descrittore& operator=(Descrittore&& altro) noexcept;
    Descrittore(const Descrittore&) = delete;
    Descrittore& operator=(const Descrittore&) = delete;
    ~Descrittore() { chiudi(); }

    int fd() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int rilascia() noexcept;
    void chiudi() noexcept;

  private:
    int fd_ = -1;
};

// A file open for reading and writing under its exclusive lock.
struct FileBloccato {
    Descrittore fd;
    struct stat st {};    // of the locked file, taken after locking
    bool creato = false;  // this call created it
};

inline constexpr std::string_view kOccupato =
    "Il file è occupato da un altro programma: riprova fra poco.";
inline constexpr std::string_view kOccupatoBunch =
    "Il file del Bunch è occupato da un altro programma: riprova fra poco.";

// Opens percorso for reading and writing (creating it kModoFile when crea), then tries the
// exclusive flock every 100 ms until 10 s have passed since the first try. Once locked, the path
// must still name that file: a writer that replaced it (rename) or a deletion in the meantime means
// starting again, or this call would write to a file nobody sees any more. A symbolic link to a
// file is followed; a new file is created only where no name is, so a dangling link is refused
// (collegamentoRifiutato) instead of creating its target. Failures: "Apertura" or "Blocco del
// file", or testoOccupato.
FileBloccato apriBloccato(const std::string& percorso, bool crea, std::string_view testoOccupato);

// Tests: a shorter wait for a busy file.
void impostaAttesaBlocco(std::chrono::milliseconds intervallo, std::chrono::milliseconds limite);

}  // namespace tovrin
