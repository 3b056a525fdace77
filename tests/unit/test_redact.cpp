// Masking of session values in the text of log lines: addresses alone and
// inside messages, raw and percent-encoded, every secret name, and what stays.
#include <gtest/gtest.h>

#include "backend/common/redact.h"

namespace kestrovan {
namespace {

TEST(RedactSecrets, SessionValuesAreMaskedWhereverAnAddressAppears) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        // Addresses alone.
        {"https://esaj.tjsp.jus.br/cpopg/open.do;jsessionid=ABC123?x=1",
         "https://esaj.tjsp.jus.br/cpopg/open.do;jsessionid=***?x=1"},
        {"https://e/x/externo_controlador.php?acao=sso/login&code=s3cr3t&y=2",
         "https://e/x/externo_controlador.php?acao=sso/login&code=***&y=2"},
        {"https://esaj/esaj?TICKET=ST-1-abc#frag", "https://esaj/esaj?TICKET=***#frag"},
        {"https://e/?a=1&token=t&session_state=s", "https://e/?a=1&token=***&session_state=***"},
        {"https://sso/cb#access_token=eyJ.a.b&id_token=eyJ.c.d&state=9", "https://sso/cb#access_token=***&id_token=***&state=9"},
        {"https://e/p?refresh_token=r&csrfToken=c&serviceTicket=s&sid=1&PHPSESSID=2&auth=3",
         "https://e/p?refresh_token=***&csrfToken=***&serviceTicket=***&sid=***&PHPSESSID=***&auth=***"},
        {"https://e/login?usuario=joao&password=p4ss&senha=s3nh4", "https://e/login?usuario=joao&password=***&senha=***"},
        {"https://e/a;JSESSIONID=X1;other=2", "https://e/a;JSESSIONID=***;other=2"},
        {"https://e/a?x=1&sessionid=Z;jsessionid=Y", "https://e/a?x=1&sessionid=***;jsessionid=***"},
        {"https://e/?ticket=", "https://e/?ticket=***"},
        // Inside messages: the value ends at a blank, a quote or an angle bracket.
        {"[URL-DOWNLOAD] https://e/pdf?ticket=ST-9 (tentativa 2)", "[URL-DOWNLOAD] https://e/pdf?ticket=*** (tentativa 2)"},
        {"net::ERR_ABORTED at \"https://e/x?code=abc\", waiting", "net::ERR_ABORTED at \"https://e/x?code=***\", waiting"},
        {"<https://e/x?token=t>", "<https://e/x?token=***>"},
        {"'https://e/x?token=t'\n", "'https://e/x?token=***'\n"},
        // Percent-encoded inside another address's parameter.
        {"https://sso/login?service=https%3A%2F%2Fe%2Fcb%3Fticket%3DST-1%26x%3D2",
         "https://sso/login?service=https%3A%2F%2Fe%2Fcb%3Fticket%3D***%26x%3D2"},
        {"https://sso/login?service=https%3a%2f%2fe%2fcb%3bjsessionid%3dAB%3fy%3d1",
         "https://sso/login?service=https%3a%2f%2fe%2fcb%3bjsessionid%3d***%3fy%3d1"},
        // What stays as it is.
        {"https://esaj.tjsp.jus.br/esaj/portal.do?servico=740000", "https://esaj.tjsp.jus.br/esaj/portal.do?servico=740000"},
        {"https://e/?codes=1&ticketing=2&tokens=3", "https://e/?codes=1&ticketing=2&tokens=3"},
        {"https://e/a;code=1", "https://e/a;code=1"},  // after ";" only the servlet session
        {"[Policy] modulo=Autos 1º Grau tentativa=1/2 duracao=3.2s", "[Policy] modulo=Autos 1º Grau tentativa=1/2 duracao=3.2s"},
        {"Erro: code=404 ao baixar", "Erro: code=404 ao baixar"},  // not after an address separator
        {"Processo 0001234-08.2023.8.26.0100 & 100%", "Processo 0001234-08.2023.8.26.0100 & 100%"},
        {"", ""},
    };
    for (const auto& [text, masked] : rows) EXPECT_EQ(redact_secrets(text), masked) << text;
}

TEST(RedactSecrets, MaskingTwiceChangesNothingMore) {
    for (const std::string text : {"https://e/?ticket=ST-1&code=2#access_token=t",
                                   "https://sso/login?service=https%3A%2F%2Fe%2Fcb%3Fticket%3DST-1"}) {
        const std::string once = redact_secrets(text);
        EXPECT_EQ(redact_secrets(once), once);
        EXPECT_EQ(once.find("ST-1"), std::string::npos) << once;
    }
}

}  // namespace
}  // namespace kestrovan
