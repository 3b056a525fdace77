// Tabs of the login service page: user name and password, or certificate.
(function () {
  'use strict';
  var abas = document.querySelectorAll('.cas-abas [data-aba]');
  var formularios = document.querySelectorAll('form[data-aba]');
  Array.prototype.forEach.call(abas, function (aba) {
    aba.addEventListener('click', function () {
      var escolhida = aba.getAttribute('data-aba');
      Array.prototype.forEach.call(abas, function (a) {
        a.setAttribute('aria-selected', a === aba ? 'true' : 'false');
      });
      Array.prototype.forEach.call(formularios, function (f) {
        f.hidden = f.getAttribute('data-aba') !== escolhida;
      });
    });
  });
})();
