// Case page: the full list of movements, the collapsed hearing recordings
// and the "Pasta Digital" buttons that open the viewer in a new tab.
(function () {
  'use strict';

  function cada(seletor, fn) { Array.prototype.forEach.call(document.querySelectorAll(seletor), fn); }

  cada('.js-todas-movimentacoes', function (link) {
    var original = link.textContent;
    link.addEventListener('click', function (e) {
      e.preventDefault();
      var todas = document.querySelector('.js-tabela-todas');
      var ultimas = document.getElementById('tabelaUltimasMovimentacoes');
      var abrindo = todas.style.display === 'none';
      todas.style.display = abrindo ? '' : 'none';
      ultimas.style.display = abrindo ? 'none' : '';
      link.textContent = abrindo ? 'Ocultar movimentações' : original;
    });
  });

  cada('.js-abrir-pasta', function (botao) {
    botao.addEventListener('click', function () {
      window.open(botao.getAttribute('data-url'), '_blank');
    });
  });

  // Opening a block is idempotent: clicking an expander twice leaves it open.
  cada('.js-expandir-gravacoes', function (expansor) {
    expansor.addEventListener('click', function (e) {
      e.preventDefault();
      var bloco = expansor.parentNode.querySelector('.blocoGravacoes');
      if (bloco) bloco.hidden = false;
      expansor.hidden = true;
    });
  });
  cada('.js-recolher-gravacoes', function (recolher) {
    recolher.addEventListener('click', function (e) {
      e.preventDefault();
      var bloco = recolher.closest('.blocoGravacoes');
      bloco.hidden = true;
      var expansor = bloco.parentNode.querySelector('.js-expandir-gravacoes');
      if (expansor) expansor.hidden = false;
    });
  });
})();
