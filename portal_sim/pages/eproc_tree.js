// Document tree: mark every document and build the printable version of the
// marked ones, which the portal opens with window.open and a relative address.
(function () {
  'use strict';
  var erros = [];
  window.addEventListener('error', function (e) {
    erros.push(e.message || 'erro');
    document.documentElement.setAttribute('data-erros-js', erros.join(' | '));
  });
  var config = JSON.parse(document.getElementById('configuracaoPagina').textContent);
  var situacao = document.getElementById('situacaoImpressao');

  function caixas() { return Array.prototype.slice.call(document.querySelectorAll('input[name="chkDocumento"]')); }
  function marcarTodos() { caixas().forEach(function (c) { c.checked = true; }); }

  // Some versions of the portal expose the marking function to the page.
  if (config.funcaoMarcar) window.checkTodosDocsArvore = marcarTodos;

  Array.prototype.forEach.call(document.querySelectorAll('.js-marcar-todos'), function (a) {
    a.addEventListener('click', function (e) {
      e.preventDefault();
      marcarTodos();
    });
  });

  window.gerarVersaoImpressao = function () {
    var docs = caixas().filter(function (c) { return c.checked; }).map(function (c) { return c.value; });
    if (docs.length === 0) {
      window.alert('Selecione ao menos um documento.');
      return;
    }
    if (config.confirmar && !window.confirm('Gerar a versão para impressão de ' + docs.length + ' documento(s)?')) return;
    situacao.textContent = 'Gerando versão para impressão…';
    if (!config.abreJanela) return;
    var relativo = 'controlador.php?acao=processo_versao_impressao&num_processo=' + config.numero +
                   '&documentos=' + docs.join(',') + '&hash=' + config.hash;
    var endereco = config.enderecoAbsoluto ? config.origem + '/eproc/' + relativo : relativo;
    setTimeout(function () {
      window.open(endereco, '_blank');
      situacao.textContent = 'Versão para impressão aberta em nova janela.';
    }, Math.max(0, config.atrasoMs || 0));
  };

  Array.prototype.forEach.call(document.querySelectorAll('.js-gerar'), function (a) {
    a.addEventListener('click', function (e) {
      e.preventDefault();
      window.gerarVersaoImpressao();
    });
  });
})();
