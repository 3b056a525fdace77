// Pasta Digital: mark the documents ("Selecionar"), ask to save them
// ("Salvar"), choose one PDF or one file per document in the blocking options
// dialog, confirm ("Continuar"), wait while the court builds the file and
// save it ("Salvar documento"). The markup of each dialog follows the
// variants the page was given, so clients meet every form the portal has used.
(function () {
  'use strict';
  var config = window.ESAJ.config;
  var variantes = config.variantes || {};
  var corpo = document.body;
  var container = document.getElementById('popupModalDiv');
  var sobreposicao = document.getElementById('sobreposicaoPasta');
  var contador = document.getElementById('contadorSelecionados');
  var criados = [];
  var baixando = false;

  function cada(seletor, fn) { Array.prototype.forEach.call(document.querySelectorAll(seletor), fn); }
  function caixas() { return Array.prototype.slice.call(document.querySelectorAll('.checkDocumento')); }
  function marcados() { return caixas().filter(function (c) { return c.checked; }).map(function (c) { return c.value; }); }

  function atualizarContador() {
    var n = marcados().length;
    contador.textContent = n === 0 ? 'Nenhum documento marcado' : n + ' documento(s) marcado(s)';
  }

  function verDocumento(indice) {
    cada('.pasta-folha', function (f) { f.hidden = f.getAttribute('data-indice') !== String(indice); });
  }

  function elemento(tag, atributos, texto) {
    var el = document.createElement(tag);
    Object.keys(atributos || {}).forEach(function (k) { el.setAttribute(k, atributos[k]); });
    if (texto) el.textContent = texto;
    return el;
  }

  // jQuery blockUI's layout: a hidden first layer, the overlay, the message box.
  function bloquear(conteudoPrimeiraCamada) {
    var primeira = elemento('div', { 'class': 'blockUI', style: 'display:none' });
    if (conteudoPrimeiraCamada) primeira.appendChild(conteudoPrimeiraCamada);
    var fundo = elemento('div', { 'class': 'blockUI blockOverlay' });
    var mensagem = elemento('div', { 'class': 'blockUI blockMsg blockPage' });
    [primeira, fundo, mensagem].forEach(function (el) { corpo.appendChild(el); criados.push(el); });
    return mensagem;
  }

  function desbloquear() {
    criados.forEach(function (el) { el.remove(); });
    criados = [];
    container.style.display = 'none';
    container.innerHTML = '';
    sobreposicao.style.display = 'none';
  }

  // ---- options dialog --------------------------------------------------------
  function opcaoPdf() {
    var v = variantes.opcaoPdf;
    var id = v === 1 || v === 2 ? 'radioagruparpor1' : v === 3 ? 'opcao1' : 'radioArquivoUnico';
    var texto = v === 1 ? 'Todas as peças em um único arquivo PDF' : 'Arquivo único (PDF)';
    return { id: id, texto: texto };
  }
  function opcaoZip() {
    var v = variantes.opcaoZip;
    var id = v === 1 ? 'radioagruparpor2' : v === 2 ? 'opcao2' : 'radioArquivosSeparados';
    var texto = v === 1 ? 'Um arquivo para cada documento' : 'Arquivos separados (ZIP)';
    return { id: id, texto: texto };
  }

  function botaoContinuar() {
    var v = variantes.continuar;
    if (v === 5) return elemento('input', { type: 'button', id: 'btnContinuarDownload', value: 'Continuar', 'class': 'principal' });
    if (v === 0) return elemento('button', { type: 'button', 'class': 'principal' }, 'Prosseguir');
    return elemento('input', { type: 'button', id: 'botaoContinuar', value: 'Continuar', 'class': 'principal' });
  }

  function mostrarOpcoes() {
    var camada = null;
    if (variantes.continuar === 3) camada = elemento('button', { type: 'button', id: 'botaoContinuar' }, 'Continuar');
    if (variantes.continuar === 4) camada = elemento('input', { type: 'button', id: 'botaoContinuar', value: 'Continuar' });
    var caixa;
    if (config.dialogoOpcoes === 'inline') {
      // The page's own panel, not the blocking dialog.
      container.innerHTML = '';
      container.style.display = 'block';
      sobreposicao.style.display = 'block';
      caixa = container;
    } else {
      caixa = bloquear(camada);
    }
    caixa.appendChild(elemento('h3', {}, 'Salvar documentos'));
    var docs = marcados();
    caixa.appendChild(elemento('p', { 'class': 'resumo' }, docs.length + ' documento(s) selecionado(s). Como deseja receber os arquivos?'));
    var grupo = elemento('fieldset', {});
    var pdf = opcaoPdf();
    var zip = opcaoZip();
    [[pdf, config.pdfUnicoRecusado], [zip, false]].forEach(function (par, i) {
      var linha = elemento('div', {});
      var radio = elemento('input', { type: 'radio', name: 'agruparPor', id: par[0].id, value: String(i + 1) });
      if (par[1]) radio.disabled = true;
      if ((i === 0 && !config.pdfUnicoRecusado) || (i === 1 && config.pdfUnicoRecusado)) radio.checked = true;
      linha.appendChild(radio);
      linha.appendChild(document.createTextNode(' '));
      linha.appendChild(elemento('label', { 'for': par[0].id }, par[0].texto));
      if (par[1]) {
        linha.appendChild(elemento('div', { 'class': 'opcao-recusada' },
          'Indisponível: o processo ultrapassa o limite de páginas para um arquivo único.'));
      }
      grupo.appendChild(linha);
    });
    caixa.appendChild(grupo);
    var botoes = elemento('div', { 'class': 'botoes' });
    var continuar = botaoContinuar();
    var cancelar = elemento('input', { type: 'button', id: 'botaoCancelar', value: 'Cancelar' });
    botoes.appendChild(continuar);
    botoes.appendChild(cancelar);
    caixa.appendChild(botoes);
    cancelar.addEventListener('click', desbloquear);
    continuar.addEventListener('click', function () {
      var escolhidoPdf = document.getElementById(pdf.id);
      var formato = escolhidoPdf && escolhidoPdf.checked ? 'pdf' : 'zip';
      desbloquear();
      preparar(formato, docs);
    });
  }

  // ---- preparing and saving ----------------------------------------------------
  function preparar(formato, docs) {
    var caixa = bloquear(null);
    var aguarde = elemento('div', { 'class': 'preparando' });
    aguarde.appendChild(elemento('span', { 'class': 'pasta-giro', 'aria-hidden': 'true' }));
    aguarde.appendChild(elemento('span', {}, 'Aguarde, o documento está sendo gerado…'));
    caixa.appendChild(aguarde);
    setTimeout(function () {
      desbloquear();
      mostrarDownload(formato, docs);
    }, Math.max(0, config.preparandoMs || 0));
  }

  function baixar(formato, docs) {
    if (baixando) return;
    baixando = true;
    var endereco = config.downloadUrl + '&formato=' + formato + '&documentos=' + docs.join(',');
    window.location.href = endereco;
    if ('BroadcastChannel' in window) {
      new BroadcastChannel('esaj-pasta-digital').postMessage({ tipo: 'download', codigo: config.codigo });
    }
    setTimeout(function () { desbloquear(); baixando = false; }, 1500);
  }

  function mostrarDownload(formato, docs) {
    var v = variantes.salvarDocumento;
    var titulo = 'Documento pronto';
    var texto = formato === 'pdf' ? 'O arquivo PDF com os documentos selecionados foi gerado.'
                                  : 'O arquivo compactado com um PDF por documento foi gerado.';
    var salvar;
    var cancelar = elemento('input', { type: 'button', value: 'Cancelar', 'class': 'js-cancelar' });
    if (v === 1 || v === 2 || v === 6) {
      salvar = elemento('input', { type: 'button', id: v === 6 ? 'btnSalvarDocumento' : 'btnDownloadDocumento',
                                   value: 'Salvar documento', 'class': 'principal' });
      container.innerHTML = '';
      container.appendChild(elemento('div', { 'class': 'pasta-dialogo__titulo' }, titulo));
      container.appendChild(elemento('div', { 'class': 'pasta-dialogo__corpo' }, texto));
      var botoes = elemento('div', { 'class': 'pasta-dialogo__botoes' });
      botoes.appendChild(cancelar);
      botoes.appendChild(salvar);
      container.appendChild(botoes);
      container.style.display = 'block';
      sobreposicao.style.display = 'block';
    } else {
      var camada = null;
      if (v === 4) camada = elemento('button', { type: 'button', id: 'btnDownloadDocumento' }, 'Salvar documento');
      if (v === 5) camada = elemento('input', { type: 'button', id: 'btnDownloadDocumento', value: 'Salvar documento' });
      var caixa = bloquear(camada);
      caixa.appendChild(elemento('h3', {}, titulo));
      caixa.appendChild(elemento('p', { 'class': 'resumo' }, texto));
      salvar = v === 0
        ? elemento('input', { type: 'button', id: 'btnBaixarArquivo', value: 'Baixar arquivo', 'class': 'principal' })
        : elemento('input', { type: 'button', id: 'btnDownloadDocumento', value: 'Salvar documento', 'class': 'principal' });
      var linha = elemento('div', { 'class': 'botoes' });
      linha.appendChild(cancelar);
      linha.appendChild(salvar);
      caixa.appendChild(linha);
    }
    cancelar.addEventListener('click', desbloquear);
    salvar.addEventListener('click', function () { baixar(formato, docs); });
  }

  // ---- toolbar and tree --------------------------------------------------------
  cada('.js-selecionar', function (b) {
    b.addEventListener('click', function () {
      caixas().forEach(function (c) { c.checked = true; });
      atualizarContador();
    });
  });
  cada('.js-salvar', function (b) {
    b.addEventListener('click', function () {
      var docs = marcados();
      if (docs.length === 0) {
        window.alert('Selecione ao menos um documento para salvar.');
        return;
      }
      if (config.dialogoOpcoes === 'absent') {
        preparar('pdf', docs);
        return;
      }
      setTimeout(mostrarOpcoes, Math.max(150, config.dialogoOpcoesAtrasoMs || 0));
    });
    if (config.salvarAtrasoMs > 0) setTimeout(function () { b.hidden = false; }, config.salvarAtrasoMs);
  });
  caixas().forEach(function (c) { c.addEventListener('change', atualizarContador); });
  cada('.js-ver-documento', function (a) {
    a.addEventListener('click', function (e) {
      e.preventDefault();
      verDocumento(a.getAttribute('data-indice'));
    });
  });
  verDocumento(0);
})();
