// eproc panel: the quick search opens the case in a new tab (the icon) or in
// this one (Enter or the search button). Script errors are noted on
// <html data-erros-js>.
(function () {
  'use strict';
  var erros = [];
  window.addEventListener('error', function (e) {
    erros.push(e.message || 'erro');
    document.documentElement.setAttribute('data-erros-js', erros.join(' | '));
  });
  var bloco = document.getElementById('configuracaoPagina');
  var config = bloco ? JSON.parse(bloco.textContent) : {};
  var form = document.getElementById('formPesquisaRapida');
  if (!form) return;
  var campo = form.querySelector('.js-pesquisa');

  function digitos(texto) { return String(texto || '').replace(/\D/g, ''); }

  function abrir(novaAba) {
    var numero = campo ? digitos(campo.value) : '';
    if (!numero) {
      window.alert('Informe o número do processo.');
      return;
    }
    var endereco = 'controlador.php?acao=processo_selecionar&num_processo=' + numero +
                   '&hash=' + Math.random().toString(16).slice(2, 18);
    var regra = (config.regras || {})[numero];
    if (novaAba && !(regra && regra.mesmaAba)) {
      // A slow portal opens the case tab a while after the click.
      var atraso = (regra && regra.atrasoAbaMs) || 0;
      if (atraso > 0) {
        window.setTimeout(function () { window.open(endereco, '_blank'); }, atraso);
      } else {
        window.open(endereco, '_blank');
      }
    } else {
      window.location.href = endereco;
    }
  }

  Array.prototype.forEach.call(form.querySelectorAll('.js-abrir'), function (el) {
    el.addEventListener('click', function (e) {
      e.preventDefault();
      abrir(true);
    });
  });
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    abrir(false);
  });
})();
