// The fixed texts of the three information dialogs of the header: About,
// Licence and Terms (with the privacy policy).
#pragma once

#include <string>
#include <string_view>

namespace kestrovan::app {

inline constexpr std::string_view ABOUT_TITLE = "Sobre o Kestrovan Rovozaruz";
inline constexpr std::string_view LICENSE_TITLE = "Licença de Uso";
inline constexpr std::string_view TERMS_TITLE = "Termos de Uso e Política de Privacidade";

// The date of the last update of the terms, as the Terms text shows it.
inline constexpr std::string_view TERMS_UPDATED = "05/02/2026";

std::string about_text();
std::string license_text();
std::string terms_text();

}  // namespace kestrovan::app
