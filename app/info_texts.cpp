/*
 * Builds the plain-text bodies of the About, Licence and Terms dialogs by appending fixed
 * Portuguese headings, paragraphs and horizontal rules to one string per call. All three texts
 * start with the same upper-case title and a version line taken from APP_VERSION, and all three
 * include the shared ownership and licence paragraph. A blank line separates the sections. Each
 * paragraph ends in a single newline, so the dialog can wrap it.
 */
#include "app/info_texts.h"

#include "app/app_constants.h"

namespace kestrovan::app {

namespace {

// Paragraphs are single lines: the dialog wraps them at word boundaries to
// its width. Rules stay shorter than the narrowest line of the dialog.
const std::string RULE(46, '=');
// The thin rule separates sections inside all three texts. The double rule appears only in
// terms_text, where it frames the privacy policy heading and closes that policy. Both rules are 46
// characters wide.
const std::string THIN_RULE(46, '-');

// Built on each call from the same constant, so the three dialogs always show the same version.
std::string version_line() { return "Versão " + std::string(APP_VERSION); }

// Kept as a plain C string. Each use wraps it in std::string, because a literal cannot be added to
// a const char* with +.
const char* const OWNERSHIP =
    "© 2026 Equipe Kestrovan. Kestrovan Rovozaruz é software livre, distribuído sob a Licença Pública Geral "
    "Affero GNU, versão 3 ou posterior (AGPL-3.0-or-later).";

}  // namespace

// Order of the text: title and version, what the program downloads and from which portals, a rule,
// credits with the ownership paragraph and contact, a rule, and the list of libraries. The text
// ends on the last list line, with no blank line after it.
std::string about_text() {
    std::string t;
    t += "KESTROVAN ROVOZARUZ\n";
    t += version_line() + "\n\n";
    t += "Download em lote de autos processuais e de mídias digitais (gravações de audiências).\n";
    t += "Portais e-SAJ e eproc do Tribunal de Justiça de São Paulo (TJ-SP).\n\n";
    t += THIN_RULE + "\n\n";
    t += "CRÉDITOS\n";
    t += "Desenvolvimento: Equipe Kestrovan.\n";
    t += "Feito para advogados, estagiários e equipes de escritórios de advocacia.\n\n";
    t += std::string(OWNERSHIP) + "\n\n";
    t += "Contato: suporte@kestrovan.example\n\n";
    t += THIN_RULE + "\n\n";
    t += "TECNOLOGIAS UTILIZADAS\n";
    t += "- C++20 e Qt 6 (interface gráfica)\n";
    t += "- Chrome DevTools Protocol (controle do Chrome, Edge ou Chromium)\n";
    t += "- libcurl (downloads diretos com a sessão do navegador)\n";
    t += "- qpdf e libjpeg-turbo (corte e compressão de PDFs)\n";
    t += "- Poppler e MuPDF (texto e layout de PDFs)\n";
    t += "- Tesseract (OCR de páginas sem texto)\n";
    // The two literals are joined by the compiler into one line, so the dialog wraps this list
    // item like any paragraph.
    t += "- nlohmann-json, spdlog, PCRE2 e outras bibliotecas livres (lista completa em "
         "THIRD_PARTY_NOTICES.md)\n";
    return t;
}

// Order of the text: licence name, the free-software and no-warranty notices, why this licence
// applies, a four-item plain summary, where the full text and the third-party list are, and the
// ownership paragraph.
std::string license_text() {
    std::string t;
    t += "KESTROVAN ROVOZARUZ\n";
    t += version_line() + "\n\n";
    t += "Licença: GNU Affero General Public License, versão 3 ou posterior (AGPL-3.0-or-later).\n\n";
    t += THIN_RULE + "\n\n";
    t += "Este programa é software livre: você pode redistribuí-lo e/ou modificá-lo nos termos da Licença "
         "Pública Geral Affero GNU, publicada pela Free Software Foundation, na versão 3 da licença ou (a seu "
         "critério) em qualquer versão posterior.\n\n";
    t += "Este programa é distribuído na esperança de ser útil, mas SEM NENHUMA GARANTIA, nem mesmo a garantia "
         "implícita de COMERCIABILIDADE ou de ADEQUAÇÃO A UM FIM ESPECÍFICO. Consulte a licença para mais "
         "detalhes.\n\n";
    t += "Por que AGPL: o programa é ligado às bibliotecas Poppler (GPL-2.0-or-later) e MuPDF (AGPL-3.0), cujas "
         "licenças exigem que o conjunto seja distribuído sob termos compatíveis.\n\n";
    // Items are single lines with no blank line between them. Only the last item ends with a blank
    // line, which closes the list.
    t += "O que isso significa na prática:\n";
    t += "1. Você pode usar o programa para qualquer finalidade.\n";
    t += "2. Você pode estudar e adaptar o código-fonte.\n";
    t += "3. Ao redistribuir o programa, original ou modificado, entregue também o código-fonte "
         "correspondente, sob a mesma licença.\n";
    t += "4. Quem oferece uma versão modificada para uso por rede deve oferecer o código-fonte dessa versão aos "
         "seus usuários.\n\n";
    t += "Texto integral da licença:\n";
    t += "https://www.gnu.org/licenses/agpl-3.0.html\n\n";
    t += "As bibliotecas de terceiros e suas licenças estão listadas no arquivo THIRD_PARTY_NOTICES.md, "
         "distribuído com o programa.\n\n";
    t += THIN_RULE + "\n\n";
    t += std::string(OWNERSHIP) + "\n";
    return t;
}

// Holds two documents in one text. Terms of use sections 1 to 5 come first, then the privacy
// policy sections 1 to 5, which are set off by the double rule.
std::string terms_text() {
    std::string t;
    t += "KESTROVAN ROVOZARUZ\n";
    // Only one newline here, so the update date sits directly under the version line. The blank
    // line comes after the date.
    t += version_line() + "\n";
    // TERMS_UPDATED is a string_view. It is converted to std::string because a string literal
    // cannot be concatenated with a string_view using +.
    t += "Última atualização: " + std::string(TERMS_UPDATED) + "\n\n";
    t += "TERMOS DE USO\n\n";
    t += "1. ACEITAÇÃO\n";
    t += "Ao instalar ou usar o Kestrovan Rovozaruz, você declara que leu e aceita estes termos. Se não "
         "concordar com eles, não use o programa.\n\n";
    t += "2. DESCRIÇÃO DO SERVIÇO\n";
    t += "O programa automatiza, no navegador do próprio usuário, a consulta de processos e o download de autos "
         "e mídias nos portais e-SAJ e eproc do TJ-SP. Ele não faz login por você: o acesso é feito por você, "
         "com seu certificado digital ou com usuário e senha, diretamente no navegador.\n\n";
    t += "3. RESPONSABILIDADES DO USUÁRIO\n";
    t += "Você é responsável por ter autorização para acessar os processos consultados, por guardar com cuidado "
         "os arquivos baixados (que podem conter dados sigilosos ou pessoais) e por usar o programa de acordo "
         "com as regras do tribunal e com a legislação aplicável, inclusive a LGPD.\n\n";
    t += "4. DISPONIBILIDADE DOS PORTAIS\n";
    t += "O funcionamento depende da disponibilidade e do formato das páginas dos portais do tribunal, que podem "
         "mudar ou ficar fora do ar sem aviso. Nesses casos, downloads podem falhar; as falhas ficam registradas "
         "no log e no histórico.\n\n";
    t += "5. ATUALIZAÇÕES\n";
    t += "Estes termos e o programa podem ser atualizados. A versão em vigor é a exibida nesta janela, com a data "
         "da última atualização acima.\n\n";
    // The double rule above and below the heading marks where the terms end and the privacy policy
    // starts.
    t += RULE + "\n";
    t += "POLÍTICA DE PRIVACIDADE\n";
    t += RULE + "\n\n";
    t += "1. NENHUM ENVIO A SERVIDORES EXTERNOS\n";
    t += "O programa não envia dados pessoais, listas de processos nem documentos a servidores de terceiros. Ele "
         "só se comunica com os portais do tribunal.\n\n";
    t += "2. DADOS NO SEU COMPUTADOR\n";
    t += "Arquivos baixados, o histórico de downloads, os relatórios de sessão e as configurações ficam apenas no "
         "seu computador, nas pastas que você escolhe.\n\n";
    t += "3. NAVEGADOR E COOKIES\n";
    t += "A sessão é a do seu navegador. Os cookies do tribunal são usados apenas para baixar os arquivos dos "
         "próprios portais do tribunal; o programa não os grava em disco nem os exibe.\n\n";
    t += "4. CERTIFICADO DIGITAL\n";
    t += "O certificado digital é usado pelo componente WebPKI e pela extensão WebSigner, diretamente no "
         "navegador. O programa nunca acessa, copia ou armazena chaves privadas ou senhas do certificado.\n\n";
    t += "5. REGISTROS LOCAIS\n";
    t += "Os registros (logs) gravados no seu computador contêm apenas dados técnicos de funcionamento, para "
         "diagnóstico de falhas.\n\n";
    t += RULE + "\n\n";
    t += std::string(OWNERSHIP) + "\n";
    return t;
}

}  // namespace kestrovan::app
