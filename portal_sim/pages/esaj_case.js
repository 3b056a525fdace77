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

  // The links of a block loaded on demand enter the page when it first opens.
  function carregar(bloco) {
    Array.prototype.forEach.call(bloco.querySelectorAll('template.js-gravacoes-sob-demanda'), function (modelo) {
      modelo.parentNode.insertBefore(modelo.content, modelo);
      modelo.parentNode.removeChild(modelo);
    });
  }

  // An expander that flips: its icon and text take the open form while its
  // block is open, and a second click closes the block again.
  function virar(expansor, aberto) {
    var icone = expansor.querySelector('i.glyph');
    if (icone) {
      icone.classList.toggle('glyph-chevron-right', !aberto);
      icone.classList.toggle('glyph-chevron-down', aberto);
    }
    if (!expansor.children.length) {
      var texto = expansor.textContent;
      expansor.textContent = aberto ? texto.replace('Mostrar', 'Ocultar') : texto.replace('Ocultar', 'Mostrar');
    }
  }

  // Opening a block that hides its expander is idempotent: clicking the
  // expander twice leaves it open.
  cada('.js-expandir-gravacoes', function (expansor) {
    expansor.addEventListener('click', function (e) {
      e.preventDefault();
      var bloco = expansor.parentNode.querySelector('.blocoGravacoes');
      var caixa = expansor.closest('.gravacoes');
      if (caixa && caixa.getAttribute('data-expansor') === 'vira') {
        var abrindo = !bloco || bloco.hidden;
        if (bloco) {
          if (abrindo) carregar(bloco);
          bloco.hidden = !abrindo;
        }
        virar(expansor, abrindo);
        return;
      }
      if (bloco) {
        carregar(bloco);
        bloco.hidden = false;
      }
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
