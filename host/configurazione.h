/*
 * Compile-time constants of the desktop host: the identifier, the product name, the version from
 * the TOVRIN_VERSIONE_APP macro, the window's object name and its default and minimum sizes.
 */
#pragma once

namespace tovrin {

// The host's fixed configuration, compiled in.
inline constexpr char kIdentificatore[] = "app.tovrin.desktop";
inline constexpr char kNomeProdotto[] = "tovrin";
inline constexpr char kVersione[] = TOVRIN_VERSIONE_APP;
inline constexpr char kEtichettaFinestra[] = "main";
inline constexpr int kLarghezza = 1200;
inline constexpr int kAltezza = 800;
inline constexpr int kLarghezzaMinima = 360;
inline constexpr int kAltezzaMinima = 560;

}  // namespace tovrin
