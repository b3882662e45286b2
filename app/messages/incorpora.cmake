# cmake -DINGRESSO=<catalogue> -DUSCITA=<file.cpp> -P incorpora.cmake
# Writes the catalogue's bytes as an array behind testoCatalogo(), so the program carries the
# very file the page bundles and the checks read.
file(READ "${INGRESSO}" testo)
string(JSON tipo ERROR_VARIABLE errore TYPE "${testo}")
if(errore)
  message(FATAL_ERROR "${INGRESSO} is not JSON: ${errore}")
endif()

file(READ "${INGRESSO}" esadecimale HEX)
string(LENGTH "${esadecimale}" cifre)
math(EXPR lunghezza "${cifre} / 2")
# Sixteen bytes a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
       "\\1\n" esadecimale "${esadecimale}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," byte "${esadecimale}")

file(WRITE "${USCITA}.tmp" "// Made from assets/catalogo.json by app/messages/incorpora.cmake.
#include \"app/messages/catalogo.h\"

namespace tovrin {
namespace {

// A zero after the text, so that an empty file still makes an array.
const unsigned char kCatalogo[] = {
${byte}0x00};

}  // namespace

std::string_view testoCatalogo() {
    return {reinterpret_cast<const char*>(kCatalogo), ${lunghezza}};
}

}  // namespace tovrin
")
file(RENAME "${USCITA}.tmp" "${USCITA}")
