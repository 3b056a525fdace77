/*
 * Supplies placeholder court-filing text for generated pages. Six fixed paragraph banks cover
 * petitions, defences, decisions, appeals, appellate rulings and a generic filler. A document
 * title picks one bank by substring match, and the page number picks a rotating window of
 * paragraphs from it. The output depends only on the title and page, so the same document always
 * renders the same text.
 */
#include "portal_sim/legal_text.h"

#include <cstddef>

namespace kestrovan::portal_sim {

namespace {

// Seven paragraphs, used for titles naming a petition or a power of attorney.
const std::vector<std::string> PETITION = {
    "EXCELENTÍSSIMO(A) SENHOR(A) DOUTOR(A) JUIZ(A) DE DIREITO DA VARA CÍVEL DO FORO CENTRAL DA COMARCA DE SÃO PAULO.",
    "O autor, já qualificado nos autos, por sua advogada que esta subscreve, vem respeitosamente à presença de Vossa "
    "Excelência propor a presente ação de indenização por danos morais, pelos fatos e fundamentos a seguir expostos.",
    "DOS FATOS. Em março do ano em curso o autor constatou lançamentos em sua conta corrente que não reconhece, "
    "realizados sem sua autorização e mantidos pelo réu mesmo depois de reclamação formal registrada sob protocolo.",
    "As tentativas de solução administrativa restaram infrutíferas, como demonstram as mensagens trocadas entre as "
    "partes e os registros de atendimento juntados a esta inicial, o que tornou necessária a tutela jurisdicional.",
    "DO DIREITO. A relação entre as partes é de consumo e a responsabilidade do fornecedor pelos danos causados por "
    "falhas na prestação do serviço independe de culpa, cabendo-lhe provar a inexistência do defeito alegado.",
    "DOS PEDIDOS. Diante do exposto, requer a citação do réu para, querendo, contestar a ação, e ao final a procedência "
    "do pedido, com a condenação ao pagamento de indenização e das custas e honorários advocatícios.",
    "Dá-se à causa o valor indicado na capa do processo. Termos em que pede deferimento.",
};

// Five paragraphs, used for defences and counter-arguments.
const std::vector<std::string> DEFENSE = {
    "O réu, por seus advogados, vem apresentar CONTESTAÇÃO aos termos da ação em epígrafe, pelas razões de fato e de "
    "direito que passa a expor.",
    "PRELIMINARMENTE. Não há interesse de agir, pois o autor não demonstrou ter esgotado os canais de atendimento "
    "disponíveis antes de ajuizar a demanda, como exige a boa-fé objetiva.",
    "NO MÉRITO. As operações questionadas foram realizadas com o uso de senha pessoal e dispositivo cadastrado, não "
    "havendo qualquer falha de segurança que possa ser atribuída à instituição.",
    "Ainda que assim não fosse, o valor pretendido a título de indenização é excessivo e não guarda proporção com os "
    "fatos narrados, devendo ser reduzido em caso de eventual condenação.",
    "Requer a improcedência dos pedidos, protestando provar o alegado por todos os meios de prova admitidos, em "
    "especial documental e testemunhal.",
};

// Six paragraphs, used for decisions, orders and judgments.
const std::vector<std::string> DECISION = {
    "Vistos.",
    "Trata-se de ação de indenização na qual as partes controvertem a autoria das operações registradas na conta do "
    "autor e a existência de falha na prestação do serviço.",
    "Rejeito a preliminar arguida em contestação, pois a prévia reclamação administrativa não é condição para o "
    "exercício do direito de ação, nos termos do artigo 5º, inciso XXXV, da Constituição Federal.",
    "Fixo como pontos controvertidos a autoria das transações, a regularidade dos procedimentos de segurança e a "
    "extensão dos danos alegados. Defiro a produção de prova oral e designo audiência de instrução e julgamento.",
    "Intimem-se as partes para que apresentem o rol de testemunhas no prazo de quinze dias.",
    "Cumpra-se. Intime-se.",
};

// Four paragraphs; with fewer than five in a bank, every page of such a document shows the whole
// bank, starting at a different paragraph.
const std::vector<std::string> APPEAL = {
    "EGRÉGIO TRIBUNAL DE JUSTIÇA DO ESTADO DE SÃO PAULO. Razões de apelação.",
    "A r. sentença merece reforma, pois deixou de considerar a prova documental que demonstra a regularidade das "
    "operações e a ausência de qualquer conduta ilícita imputável ao apelante.",
    "Subsidiariamente, o valor da condenação deve ser reduzido, em atenção aos princípios da razoabilidade e da "
    "proporcionalidade e à jurisprudência desta Corte em casos semelhantes.",
    "Pelo exposto, requer o conhecimento e o provimento do recurso para julgar improcedentes os pedidos iniciais.",
};

// Four paragraphs, used only when the title names an appellate ruling.
const std::vector<std::string> RULING = {
    "ACÓRDÃO. Vistos, relatados e discutidos estes autos, acordam, em sessão permanente e virtual da Câmara de Direito "
    "Privado do Tribunal de Justiça de São Paulo, proferir a seguinte decisão: negaram provimento ao recurso. V. U.",
    "Trata-se de apelação interposta contra a sentença que julgou procedente a ação de indenização. O recurso é "
    "tempestivo e foi regularmente processado, com resposta.",
    "A prova produzida em primeiro grau demonstrou de modo suficiente a falha na prestação do serviço, não tendo o "
    "apelante se desincumbido do ônus de comprovar a culpa exclusiva do consumidor.",
    "O valor fixado atende às finalidades compensatória e pedagógica da indenização e não comporta redução.",
};

// Four paragraphs, used for any title that matches no other bank.
const std::vector<std::string> GENERIC = {
    "Documento juntado aos autos do processo eletrônico em atendimento à determinação judicial.",
    "As informações abaixo reproduzem os registros apresentados pela parte, conferidos com os originais no ato do "
    "protocolo e mantidos no sistema do tribunal para consulta das partes e de seus procuradores.",
    "Declaro, sob as penas da lei, que as cópias apresentadas conferem com os documentos originais em meu poder, "
    "comprometendo-me a exibi-los sempre que determinado pelo juízo.",
    "Nada mais havendo a acrescentar, segue o presente para os devidos fins.",
};

// A plain byte-wise substring search: it is case-sensitive and needs the accented letters in the
// same UTF-8 form as the literals.
bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// The first match wins, so the order of the tests decides mixed titles. "Contrarrazões de
// Apelação" falls to DEFENSE, because that test runs before the appeal test. "Petição de Recurso"
// gives PETITION.
const std::vector<std::string>& bank_for(const std::string& title) {
    if (contains(title, "Petição") || contains(title, "Procuração")) return PETITION;
    if (contains(title, "Contestação") || contains(title, "Contrarrazões")) return DEFENSE;
    if (contains(title, "Decisão") || contains(title, "Despacho") || contains(title, "Sentença")) return DECISION;
    if (contains(title, "Apelação") || contains(title, "Recurso")) return APPEAL;
    if (contains(title, "Acórdão")) return RULING;
    return GENERIC;
}

}  // namespace

std::vector<std::string> paragraphs_for(const std::string& title, int page) {
    const std::vector<std::string>& bank = bank_for(title);
    std::vector<std::string> out;
    // Each page moves the start three paragraphs on, wrapping modulo the bank size. For PETITION
    // (seven entries), page 1 starts at 3.
    const std::size_t start = static_cast<std::size_t>(page) * 3 % bank.size();
    // At most five paragraphs, taken cyclically. Page 1 of PETITION yields indices 3, 4, 5, 6 and
    // 0, and a four-entry bank yields four paragraphs.
    for (std::size_t i = 0; i < 5 && i < bank.size(); ++i) out.push_back(bank[(start + i) % bank.size()]);
    return out;
}

}  // namespace kestrovan::portal_sim
