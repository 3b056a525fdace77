// The eproc catalogue: every key of the e-SAJ catalogue (so the same engine
// routines run on both portals) plus four of its own (`campo_otp`,
// `btn_abrir_processo`, `v_opcao_arquivo_unico`,
// `v_opcao_arquivo_por_documento`). Ten keys are the e-SAJ definitions
// unchanged; the others are written for eproc's pages, with patterns mostly
// without accents.
#pragma once

#include <string_view>

#include "backend/esaj/selectors.h"

namespace kestrovan::eproc {

// The eproc catalogue, built on first call. Use this (not SELETORES_EPROC) from
// code that may run during static initialisation.
const SelectorCatalogue& eproc_catalogue();

// The eproc catalogue: 22 keys.
extern const SelectorCatalogue& SELETORES_EPROC;

// The keys whose definitions are the e-SAJ ones, definition for definition.
inline constexpr std::string_view SHARED_WITH_ESAJ[] = {
    "captcha_img",        "mensagem_sistema",          "cabecalho_processo",
    "v_btn_selecionar",   "v_btn_salvar",              "v_btn_continuar",
    "v_btn_download_final", "fechar_modal_certificado", "tabela_todas_movimentacoes",
    "link_download_gravacoes_css",
};

// The catalogue the eproc profile uses: `own` when it has any key, else `fallback`.
const SelectorCatalogue& profile_catalogue(const SelectorCatalogue& own, const SelectorCatalogue& fallback);

// The eproc profile's catalogue: SELETORES_EPROC, or SELETORES_ESAJ when the
// eproc catalogue is empty.
const SelectorCatalogue& eproc_profile_selectors();

}  // namespace kestrovan::eproc

namespace kestrovan {

// The catalogue of a system key: "eproc" gives the eproc profile's catalogue;
// anything else (including "esaj", empty or unknown keys) the e-SAJ one.
const SelectorCatalogue& selectors_for_system(std::string_view system_key);

}  // namespace kestrovan
