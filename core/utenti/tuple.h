#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace tovrin::tuple {

// The tuples the entries of the users register are signed over, built from the fields as
// stored, so that the writer and every reader sign and check the same bytes. A field a tuple
// needs and the value lacks raises (nlohmann's out_of_range), except the founder's texts, which
// count as empty when absent.

using Json = nlohmann::ordered_json;

Json fondatore(std::string_view idBunch, const Json& v);
Json utente(std::string_view idBunch, const Json& v);
Json revoca(std::string_view idBunch, const Json& v);
Json uscita(std::string_view idBunch, const Json& v);
Json prima(std::string_view idBunch, const Json& v);

}  // namespace tovrin::tuple
