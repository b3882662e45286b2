#pragma once

#include <optional>

#include "cli/riga.h"
#include "core/crypto/buffer_sicuro.h"

namespace tovrin::cli {

// Takes TOVRIN_PASSWORD into guarded memory and wipes it from the environment, in place: the
// text unsetenv alone leaves stays readable in /proc/PID/environ. First thing in main.
void prendiPasswordDallAmbiente();

// The Bunch password: from TOVRIN_PASSWORD, else from --password-file, else from the terminal
// without echo (asked twice for a new one). Never from an argument, only in guarded memory.
BufferSicuro password(const Riga& riga, bool nuova);
// A recovery code given in place of the password: TOVRIN_RECUPERO, else --recupero-file; nothing
// when neither is given.
std::optional<BufferSicuro> codiceRecupero(const Riga& riga);
// A new password for a Bunch made from this one: TOVRIN_NUOVA_PASSWORD, --nuova-password-file,
// or typed twice at the terminal.
BufferSicuro nuovaPassword(const Riga& riga);

// What a file of secrets holds, for the texts that name it.
enum class FileSegreto { password, valore };

// A secret read whole from a file ("-": standard input), without one final line ending.
BufferSicuro segretoDaFile(const std::string& percorso, FileSegreto cosa);

// Whether standard input is a terminal a person types at.
bool alTerminale();
// Asked at the terminal without echo.
BufferSicuro segretoDalTerminale(const std::string& domanda);
// The next line of standard input (one per value asked), without its line ending: the value
// of the item with this label.
BufferSicuro rigaDaStandardInput(const std::string& etichetta);

}  // namespace tovrin::cli
