/*
 * Builds a ZIP archive in memory for tests. Entries are added from the given strings to a libzip
 * buffer source, which is kept alive across zip_close and then read back from start to end into a
 * Byte.
 */
#pragma once

// Test helper: a ZIP in memory with the given entries, written by libzip.
#include <zip.h>

#include <map>
#include <stdexcept>
#include <string>

#include "core/crypto/byte.h"

namespace tovrin {

inline Byte zipDi(const std::map<std::string, std::string>& voci) {
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* s = zip_source_buffer_create(nullptr, 0, 0, &e);
    // The extra reference keeps the source alive after zip_close, which writes the archive into
    // it.
    zip_source_keep(s);
    zip_t* z = zip_open_from_source(s, ZIP_TRUNCATE, &e);
    for (const auto& [nome, testo] : voci) {
        zip_source_t* d = zip_source_buffer(z, testo.data(), testo.size(), 0);
        zip_file_add(z, nome.c_str(), d, ZIP_FL_ENC_UTF_8);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip");
    zip_source_open(s);
    zip_source_seek(s, 0, SEEK_END);
    Byte b(static_cast<std::size_t>(zip_source_tell(s)));
    zip_source_seek(s, 0, SEEK_SET);
    zip_source_read(s, b.data(), b.size());
    zip_source_close(s);
    zip_source_free(s);
    zip_error_fini(&e);
    return b;
}

inline VistaByte vista(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace tovrin
