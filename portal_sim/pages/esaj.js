// Behaviour shared by the e-SAJ pages: the page's settings, the certificate
// (Web Signer) modal in the dialog container, the loading overlay and the
// cookie notice. Script errors are noted on <html data-erros-js> so that they
// are easy to see when the page is inspected.
(function () {
  'use strict';

  var erros = [];
  function registrarErro(mensagem) {
    erros.push(String(mensagem));
    document.documentElement.setAttribute('data-erros-js', erros.join(' | '));
  }
  window.addEventListener('error', function (e) { registrarErro(e.message || 'erro'); });
  window.addEventListener('unhandledrejection', function (e) { registrarErro(e.reason || 'promessa rejeitada'); });

  function lerConfiguracao() {
    var bloco = document.getElementById('configuracaoPagina');
    if (!bloco) return {};
    try { return JSON.parse(bloco.textContent); } catch (e) { registrarErro(e.message); return {}; }
  }
  var config = lerConfiguracao();

  // ---- certificate modal ---------------------------------------------------
  var container = document.getElementById('popupModalDiv');
  var sobreposicao = document.getElementById('sobreposicaoModal');
  var modal = document.getElementById('webSignerNaoInstalado');
  var fechaCom = 'button';

  function modalAberto() { return !!container && container.style.display !== 'none'; }

  function mostrarModalCertificado(modo) {
    if (!container || !modal) return;
    fechaCom = modo || 'button';
    modal.style.display = '';
    container.style.display = 'block';
    if (sobreposicao) sobreposicao.style.display = 'block';
  }

  function fecharModalCertificado() {
    if (!container) return;
    container.style.display = 'none';
    if (sobreposicao) sobreposicao.style.display = 'none';
  }

  // Called by the modal's close button. Some installations ignore it: then
  // only the means chosen for the page closes the modal.
  window.fecharModalWebSigner = function () {
    if (fechaCom === 'button' || fechaCom === 'escape') fecharModalCertificado();
  };

  if (container) {
    Array.prototype.forEach.call(container.querySelectorAll('.js-fechar-modal'), function (el) {
      el.addEventListener('click', function (e) {
        e.preventDefault();
        window.fecharModalWebSigner();
      });
    });
  }
  document.addEventListener('keydown', function (e) {
    if ((e.key === 'Escape' || e.keyCode === 27) && modalAberto() && fechaCom === 'escape') fecharModalCertificado();
  });
  if (sobreposicao) {
    sobreposicao.addEventListener('click', function () {
      if (fechaCom === 'overlay') fecharModalCertificado();
    });
  }
  document.addEventListener('dblclick', function () {
    if (modalAberto() && fechaCom === 'double_click') fecharModalCertificado();
  });

  var confModal = config.modal || {};
  if (confModal.mostrar) {
    var abrir = function () { mostrarModalCertificado(confModal.fechaCom); };
    if (confModal.atrasoMs > 0) setTimeout(abrir, confModal.atrasoMs); else abrir();
  }
  // The Web Signer check runs again when a file was saved in the Pasta Digital tab.
  if (confModal.aposDownload && 'BroadcastChannel' in window) {
    var canal = new BroadcastChannel('esaj-pasta-digital');
    canal.onmessage = function (ev) {
      if (ev.data && ev.data.tipo === 'download') mostrarModalCertificado(confModal.fechaCom);
    };
  }

  // ---- small page furniture --------------------------------------------------
  var carregando = document.getElementById('spwCarregando');
  function mostrarCarregando() { if (carregando) carregando.style.display = 'flex'; }
  window.addEventListener('pageshow', function () { if (carregando) carregando.style.display = 'none'; });

  var aceitar = document.getElementById('aceitarCookies');
  if (aceitar) {
    if (sessionStorage.getItem('esajCookiesAceitos') === '1') aceitar.parentNode.style.display = 'none';
    aceitar.addEventListener('click', function () {
      aceitar.parentNode.style.display = 'none';
      sessionStorage.setItem('esajCookiesAceitos', '1');
    });
  }

  var loader = document.querySelector('[data-testid="app-loader"]');
  if (loader) setTimeout(function () { loader.remove(); }, 300);

  window.ESAJ = {
    config: config,
    mostrarModalCertificado: mostrarModalCertificado,
    fecharModalCertificado: fecharModalCertificado,
    mostrarCarregando: mostrarCarregando,
    registrarErro: registrarErro
  };
})();
