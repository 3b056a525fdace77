// The case search form: the court-origin field of the split number, the
// captcha that keeps "Consultar" disabled until it is solved, and the
// loading overlay while the search runs.
(function () {
  'use strict';
  var config = window.ESAJ.config;
  var form = document.getElementById('formConsulta');
  if (!form) return;
  var campo = form.querySelector('.js-numero-processo');
  var grupoForo = document.getElementById('grupoForo');
  var foro = grupoForo ? grupoForo.querySelector('.js-foro') : null;
  var botao = form.querySelector('.js-consultar');
  var bloco = document.getElementById('blocoCaptcha');
  var token = document.getElementById('captchaToken');
  var imagem = document.getElementById('imagemCaptcha');
  var seloRobo = bloco.querySelector('[data-tipo="checkbox"]');
  var caixaRobo = document.getElementById('captchaNaoSouRobo');
  var grupoCodigo = bloco.querySelector('[data-tipo="code"]');
  var resposta = document.getElementById('captchaResposta');
  var estado = document.getElementById('captchaEstado');
  var captcha = null;

  function digitos(texto) { return String(texto || '').replace(/\D/g, ''); }

  // The origin field stays disabled (and out of the query) while hidden.
  function ajustarForo() {
    if (!foro) return;
    foro.disabled = grupoForo.hidden;
    if (!grupoForo.hidden) campo.maxLength = 15;
  }

  function mostrarForo(numero) {
    if (!grupoForo || !grupoForo.hidden) return;
    grupoForo.hidden = false;
    ajustarForo();
    // A whole number typed at once is split over the two fields.
    var d = digitos(numero);
    if (d.length === 20 && foro) {
      campo.value = d.slice(0, 7) + '-' + d.slice(7, 9) + '.' + d.slice(9, 13);
      foro.value = d.slice(16);
    }
  }

  function ativarCaptcha(regra) {
    if (captcha) return;
    captcha = regra;
    bloco.hidden = false;
    botao.disabled = true;
    token.value = '';
    if (captcha.tipo === 'code') {
      grupoCodigo.hidden = false;
      imagem.src = imagem.getAttribute('src').split('?')[0] + '?texto=' + encodeURIComponent(captcha.codigo);
      imagem.width = 160;
    } else {
      seloRobo.hidden = false;
    }
  }

  function resolverCaptcha() {
    token.value = captcha.token;
    botao.disabled = false;
    bloco.classList.add('captcha--resolvido');
    estado.textContent = 'Verificação concluída.';
  }

  if (caixaRobo) {
    caixaRobo.addEventListener('change', function () {
      if (!captcha || !caixaRobo.checked) return;
      estado.textContent = 'Verificando…';
      setTimeout(resolverCaptcha, 400);
    });
  }
  if (resposta) {
    resposta.addEventListener('input', function () {
      if (captcha && resposta.value.trim().toUpperCase() === String(captcha.codigo).toUpperCase()) resolverCaptcha();
    });
  }

  function aoDigitar() {
    var regra = (config.regras || {})[digitos(campo.value)];
    if (!regra) return;
    if (regra.foro) mostrarForo(campo.value);
    if (regra.captcha) ativarCaptcha(regra.captcha);
  }
  campo.addEventListener('input', aoDigitar);
  campo.addEventListener('change', aoDigitar);

  if (config.foroSempre) { grupoForo.hidden = false; }
  ajustarForo();
  if (config.captchaSempre) ativarCaptcha(config.captchaSempre);

  form.addEventListener('submit', function (e) {
    if (botao.disabled) { e.preventDefault(); return; }
    window.ESAJ.mostrarCarregando();
  });
  form.addEventListener('reset', function () {
    setTimeout(function () { estado.textContent = ''; }, 0);
  });
})();
