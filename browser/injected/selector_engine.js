// Selector engine installed into every frame of a page (isolated world or main
// world). The whole file is one expression whose value is the engine object;
// the browser layer keeps a handle on it and calls its methods with arguments
// passed by value (selector steps, strings) or by handle (elements).
//
// A locator is a list of steps applied left to right; each step searches inside
// every element matched so far. Results are de-duplicated, in document order.
// Nothing is cached between calls: the page changes under us at any moment.
(() => {
  'use strict';

  const ELEMENT_NODE = 1;
  const TEXT_NODE = 3;
  const CDATA_SECTION_NODE = 4;
  const DOCUMENT_NODE = 9;
  const DOCUMENT_FRAGMENT_NODE = 11;
  const POSITION_DISCONNECTED = 1;
  const POSITION_FOLLOWING = 4;

  // Elements whose content is never text a user reads.
  const SKIP_TEXT = new Set(['script', 'style', 'noscript', 'head', 'template']);

  const invalid = (msg) => new Error('Invalid selector: ' + msg);

  const normalizeWhitespace = (s) => String(s).replace(/\s+/g, ' ').trim();

  const isElement = (n) => !!n && n.nodeType === ELEMENT_NODE;

  // Parent in the composed tree: a shadow root's children belong to its host.
  function composedParent(node) {
    const p = node.parentNode;
    if (p && p.nodeType === DOCUMENT_FRAGMENT_NODE && p.host) return p.host;
    return p && p.nodeType === ELEMENT_NODE ? p : null;
  }

  // Child elements as rendered for text purposes: the open shadow tree first,
  // then the light children.
  function childElements(el) {
    const out = [];
    if (el.shadowRoot) {
      for (let c = el.shadowRoot.firstElementChild; c; c = c.nextElementSibling) out.push(c);
    }
    for (let c = el.firstElementChild; c; c = c.nextElementSibling) out.push(c);
    return out;
  }

  // Calls fn for every element below `scope` (Document, Element or ShadowRoot),
  // entering open shadow roots, in composed document order. fn returning false
  // skips that element's subtree.
  function walkElements(scope, fn) {
    const visit = (parent) => {
      if (parent.nodeType === ELEMENT_NODE && parent.shadowRoot) visit(parent.shadowRoot);
      for (let c = parent.firstElementChild; c; c = c.nextElementSibling) {
        if (fn(c) !== false) visit(c);
      }
    };
    visit(scope);
  }

  // The input's type as the browser understands it (an unknown type is text).
  function inputType(el) {
    return String(el.type || 'text').toLowerCase();
  }

  function isButtonInput(el) {
    if (el.localName !== 'input') return false;
    const t = inputType(el);
    return t === 'submit' || t === 'button' || t === 'reset' || t === 'image';
  }

  // ---------------------------------------------------------------------------
  // Element text, computed once per element per query.

  class QueryContext {
    constructor(doc) {
      this.doc = doc;
      this.raw = new Map();
      this.pieces = new Map();
      this.lower = new Map();
      this.names = new Map();
      this.hidden = new Map();
      this.shadowRoots = new Map();
      this.labelMaps = new Map();
      this.hasCandidates = new Map();
    }

    // All descendant text, open shadow roots included; submit and button
    // inputs contribute their value.
    rawText(el) {
      let t = this.raw.get(el);
      if (t !== undefined) return t;
      const own = ownText(el);
      if (own !== null) {
        t = own;
      } else {
        t = '';
        if (el.shadowRoot) t += this.childrenText(el.shadowRoot);
        t += this.childrenText(el);
      }
      this.raw.set(el, t);
      return t;
    }

    childrenText(parent) {
      let t = '';
      for (let c = parent.firstChild; c; c = c.nextSibling) {
        if (c.nodeType === TEXT_NODE || c.nodeType === CDATA_SECTION_NODE) t += c.data;
        else if (c.nodeType === ELEMENT_NODE) t += this.rawText(c);
      }
      return t;
    }

    // The normalised text is put together from the children's normalised
    // texts (and whether their raw text began or ended with whitespace), so no
    // long string is ever scanned again for each of its ancestors.
    piece(el) {
      let p = this.pieces.get(el);
      if (p !== undefined) return p;
      const own = ownText(el);
      if (own !== null) {
        p = textPiece(own);
      } else {
        const acc = new PieceBuilder();
        if (el.shadowRoot) this.addChildren(acc, el.shadowRoot);
        this.addChildren(acc, el);
        p = acc.done();
      }
      this.pieces.set(el, p);
      return p;
    }

    addChildren(acc, parent) {
      for (let c = parent.firstChild; c; c = c.nextSibling) {
        if (c.nodeType === TEXT_NODE || c.nodeType === CDATA_SECTION_NODE) acc.add(textPiece(c.data));
        else if (c.nodeType === ELEMENT_NODE) acc.add(this.piece(c));
      }
    }

    normText(el) {
      return this.piece(el).norm;
    }

    lowerText(el) {
      let t = this.lower.get(el);
      if (t === undefined) {
        t = this.piece(el).norm.toLowerCase();
        this.lower.set(el, t);
      }
      return t;
    }

    // querySelectorAll on the scope and on every open shadow root inside it.
    queryPierce(scope, sel) {
      const found = Array.from(scope.querySelectorAll(sel));
      const roots = this.shadowRootsIn(scope);
      if (!roots.length) return { found, sorted: true };
      for (const r of roots) for (const e of r.querySelectorAll(sel)) found.push(e);
      return { found, sorted: false };
    }

    shadowRootsIn(scope) {
      let roots = this.shadowRoots.get(scope);
      if (roots) return roots;
      roots = [];
      const visit = (root) => {
        if (root.nodeType === ELEMENT_NODE && root.shadowRoot) { roots.push(root.shadowRoot); visit(root.shadowRoot); }
        // A live collection is the fastest way through every element.
        const all = root.getElementsByTagName ? root.getElementsByTagName('*') : root.querySelectorAll('*');
        for (let i = 0, n = all.length; i < n; i++) {
          const sr = all[i].shadowRoot;
          if (sr) { roots.push(sr); visit(sr); }
        }
      };
      visit(scope);
      this.shadowRoots.set(scope, roots);
      return roots;
    }

    // The <label> elements of a control, like el.labels, from one pass over
    // the labels of its tree (el.labels scans the whole document each time).
    labelsOf(el) {
      const tree = el.getRootNode();
      let map = this.labelMaps.get(tree);
      if (!map) {
        map = new Map();
        for (const label of tree.querySelectorAll('label')) {
          const control = label.control;
          if (!control) continue;
          const list = map.get(control);
          if (list) list.push(label); else map.set(control, [label]);
        }
        this.labelMaps.set(tree, map);
      }
      return map.get(el) || [];
    }
  }

  // Text an element stands for by itself, or null when its text is that of
  // its children.
  function ownText(el) {
    const name = el.localName;
    const parent = el.parentElement;
    if (SKIP_TEXT.has(name) || (parent && parent.localName === 'head')) return '';
    if (name === 'input') {
      const type = inputType(el);
      return type === 'submit' || type === 'button' ? el.value : '';
    }
    return null;
  }

  // {norm, lead, trail}: the normalised text, and whether the raw text began
  // or ended with whitespace (both true for whitespace only).
  function textPiece(raw) {
    if (!raw) return EMPTY_PIECE;
    return { norm: normalizeWhitespace(raw), lead: /^\s/.test(raw), trail: /\s$/.test(raw) };
  }
  const EMPTY_PIECE = { norm: '', lead: false, trail: false };

  class PieceBuilder {
    constructor() {
      this.norm = '';
      this.lead = false;
      this.trail = false;
      this.space = false;
    }

    add(p) {
      if (!p.norm) {
        if (p.lead) {
          if (!this.norm) this.lead = true;
          this.space = true;
          this.trail = true;
        }
        return;
      }
      if (!this.norm) this.lead = this.lead || p.lead;
      else if (this.space || p.lead) this.norm += ' ';
      this.norm += p.norm;
      this.space = p.trail;
      this.trail = p.trail;
    }

    done() {
      return { norm: this.norm, lead: this.lead, trail: this.trail };
    }
  }

  // ---------------------------------------------------------------------------
  // Matchers: {"text": "s", "exact": false} or {"regex": "source", "flags": "i"}.
  // Each becomes a predicate over a normalised string.

  function makeRegex(source, flags) {
    const clean = String(flags || '').replace(/[gy]/g, '');
    try {
      return new RegExp(String(source), clean);
    } catch (e) {
      throw invalid('bad regular expression /' + source + '/' + clean + ': ' + e.message);
    }
  }

  function compileMatcher(m, what) {
    if (typeof m === 'string') m = { text: m };
    if (!m || typeof m !== 'object') throw invalid(what + ' needs a text or regex matcher');
    if (typeof m.regex === 'string') {
      const re = makeRegex(m.regex, m.flags);
      return { test: (s) => re.test(s) };
    }
    if (typeof m.text === 'string') {
      const needle = normalizeWhitespace(m.text);
      // needle: lower-case text that any match must contain.
      const lower = needle.toLowerCase();
      if (m.exact) return { test: (s) => s === needle, needle: lower };
      return { test: (s) => s.toLowerCase().includes(lower), needle: lower };
    }
    throw invalid(what + ' needs a text or regex matcher');
  }

  // ---------------------------------------------------------------------------
  // CSS with custom pseudo-classes.
  //
  // Without a custom pseudo-class the selector goes to querySelectorAll as is
  // (native :has(), :is(), :nth-child() ...). Otherwise each selector of the
  // group is split into compounds joined by combinators; a compound is its
  // native part (queried or tested with matches()) plus filters run here.

  const CUSTOM_PSEUDOS = new Set(['has-text', 'text', 'text-is', 'text-matches', 'visible']);
  const LOGICAL_PSEUDOS = new Set(['has', 'is', 'where', 'not', 'matches']);
  const COMBINATORS = new Set(['>', '+', '~']);

  // Index just past the string starting at s[i] (a quote).
  function skipString(s, i) {
    const q = s[i];
    for (let j = i + 1; j < s.length; j++) {
      if (s[j] === '\\') j++;
      else if (s[j] === q) return j + 1;
    }
    throw invalid('unterminated string in "' + s + '"');
  }

  // Index of the bracket closing the one at s[i], strings and nesting respected.
  function skipBlock(s, i) {
    const close = { '(': ')', '[': ']' };
    const stack = [close[s[i]]];
    for (let j = i + 1; j < s.length; j++) {
      const c = s[j];
      if (c === '\\') j++;
      else if (c === '"' || c === "'") j = skipString(s, j) - 1;
      else if (c === '(' || c === '[') stack.push(close[c]);
      else if (c === stack[stack.length - 1]) {
        stack.pop();
        if (!stack.length) return j;
      } else if (c === ')' || c === ']') {
        throw invalid('unbalanced "' + c + '" in "' + s + '"');
      }
    }
    throw invalid('unbalanced "' + s[i] + '" in "' + s + '"');
  }

  const IDENT_CHAR = /[\w\u00a0-\uffff-]/;
  function readIdent(s, i) {
    let j = i;
    while (j < s.length && IDENT_CHAR.test(s[j])) j++;
    return j;
  }

  function hasCustomPseudo(s) {
    for (let i = 0; i < s.length; i++) {
      const c = s[i];
      if (c === '\\') i++;
      else if (c === '"' || c === "'") i = skipString(s, i) - 1;
      else if (c === '[') i = skipBlock(s, i);
      else if (c === ':') {
        if (s[i + 1] === ':') { i++; continue; }
        const end = readIdent(s, i + 1);
        if (CUSTOM_PSEUDOS.has(s.slice(i + 1, end).toLowerCase())) return true;
      }
    }
    return false;
  }

  // Splits at top-level occurrences of `sep` (outside strings and brackets).
  function splitTopLevel(s, sep) {
    const parts = [];
    let start = 0;
    for (let i = 0; i < s.length; i++) {
      const c = s[i];
      if (c === '\\') i++;
      else if (c === '"' || c === "'") i = skipString(s, i) - 1;
      else if (c === '(' || c === '[') i = skipBlock(s, i);
      else if (c === sep) {
        parts.push(s.slice(start, i));
        start = i + 1;
      }
    }
    parts.push(s.slice(start));
    return parts;
  }

  // Argument of a custom pseudo-class: 'quoted', "quoted" or bare. Inside
  // quotes a backslash escapes only the quote or another backslash, so regular
  // expressions keep their \d, \s and \b.
  function parseStringArg(arg, pseudo) {
    const t = arg.trim();
    if (!t) throw invalid(':' + pseudo + '() needs an argument');
    const q = t[0];
    if (q !== '"' && q !== "'") return t;
    let out = '';
    let i = 1;
    for (; i < t.length; i++) {
      const c = t[i];
      if (c === '\\' && (t[i + 1] === q || t[i + 1] === '\\')) { out += t[++i]; continue; }
      if (c === q) break;
      out += c;
    }
    if (i >= t.length) throw invalid('unterminated string in :' + pseudo + '(' + arg + ')');
    if (t.slice(i + 1).trim()) throw invalid('unexpected text after the string in :' + pseudo + '(' + arg + ')');
    return out;
  }

  class CssCompiler {
    constructor(doc, ctx, engine) {
      this.doc = doc;
      this.ctx = ctx;
      this.engine = engine;
      this.fragment = doc.createDocumentFragment();
    }

    checkNative(sel) {
      try {
        this.fragment.querySelector(sel);
      } catch (e) {
        throw invalid('"' + sel + '" is not a valid selector');
      }
    }

    // Selector group -> list of complex selectors.
    parseList(text, relative) {
      const items = splitTopLevel(text, ',').map((p) => p.trim());
      if (items.some((p) => !p)) throw invalid('empty selector in "' + text + '"');
      return items.map((p) => this.parseComplex(p, relative));
    }

    // Complex selector -> {relative, parts: [{comb, compound}]}. comb is the
    // combinator linking a compound to the one before it (for the first
    // compound of a relative selector, to the :has() subject).
    parseComplex(text, relative) {
      const parts = [];
      let buf = '';
      let comb = null;
      const flush = () => {
        if (!buf) return;
        let link = comb;
        if (parts.length === 0) {
          if (!relative && link && link !== ' ') throw invalid('"' + text + '" starts with a combinator');
          if (!relative) link = null;
          else if (!link) link = ' ';
        } else if (!link) {
          link = ' ';
        }
        parts.push({ comb: link, compound: this.parseCompound(buf) });
        buf = '';
        comb = null;
      };
      for (let i = 0; i < text.length; i++) {
        const c = text[i];
        if (c === '\\') { buf += text.slice(i, i + 2); i++; continue; }
        if (c === '"' || c === "'") { const j = skipString(text, i); buf += text.slice(i, j); i = j - 1; continue; }
        if (c === '(' || c === '[') { const j = skipBlock(text, i); buf += text.slice(i, j + 1); i = j; continue; }
        if (/\s/.test(c) || COMBINATORS.has(c)) {
          flush();
          if (COMBINATORS.has(c)) {
            if (comb && comb !== ' ') throw invalid('two combinators in a row in "' + text + '"');
            comb = c;
          } else if (!comb && (parts.length || relative)) {
            comb = ' ';
          }
          continue;
        }
        buf += c;
      }
      flush();
      if (!parts.length) throw invalid('empty selector in "' + text + '"');
      if (comb && comb !== ' ') throw invalid('"' + text + '" ends with a combinator');
      return { relative, parts };
    }

    // Compound -> {native, filters}. Custom pseudo-classes, and logical ones
    // whose argument holds a custom pseudo-class, become filters; the rest
    // stays native.
    parseCompound(text) {
      let native = '';
      const filters = [];
      for (let i = 0; i < text.length; i++) {
        const c = text[i];
        if (c === '\\') { native += text.slice(i, i + 2); i++; continue; }
        if (c === '"' || c === "'") { const j = skipString(text, i); native += text.slice(i, j); i = j - 1; continue; }
        if (c === '[') { const j = skipBlock(text, i); native += text.slice(i, j + 1); i = j; continue; }
        if (c !== ':') { native += c; continue; }
        if (text[i + 1] === ':') { native += '::'; i++; continue; }
        const nameEnd = readIdent(text, i + 1);
        const name = text.slice(i + 1, nameEnd).toLowerCase();
        let arg = null;
        let end = nameEnd;
        if (text[nameEnd] === '(') {
          const close = skipBlock(text, nameEnd);
          arg = text.slice(nameEnd + 1, close);
          end = close + 1;
        }
        if (CUSTOM_PSEUDOS.has(name)) {
          filters.push(this.customFilter(name, arg));
        } else if (LOGICAL_PSEUDOS.has(name) && arg !== null && hasCustomPseudo(arg)) {
          filters.push(this.logicalFilter(name, arg));
        } else {
          native += text.slice(i, end);
        }
        i = end - 1;
      }
      native = native.trim() || '*';
      this.checkNative(native);
      return { native, filters };
    }

    customFilter(name, arg) {
      const ctx = this.ctx;
      if (name === 'visible') {
        if (arg !== null) throw invalid(':visible takes no argument');
        return (el) => this.engine.isVisible(el);
      }
      if (arg === null) throw invalid(':' + name + '() needs an argument');
      if (name === 'has-text') {
        const needle = normalizeWhitespace(parseStringArg(arg, name)).toLowerCase();
        return (el) => ctx.lowerText(el).includes(needle);
      }
      if (name === 'text' || name === 'text-is') {
        const needle = normalizeWhitespace(parseStringArg(arg, name));
        const lower = needle.toLowerCase();
        const test = name === 'text'
          ? (el) => ctx.lowerText(el).includes(lower)
          : (el) => ctx.normText(el) === needle;
        return smallestFilter(test);
      }
      // text-matches("source", "flags")
      const args = splitTopLevel(arg, ',');
      if (args.length > 2) throw invalid(':text-matches() takes a pattern and optional flags');
      const re = makeRegex(parseStringArg(args[0], name), args.length > 1 ? parseStringArg(args[1], name) : '');
      return smallestFilter((el) => re.test(ctx.rawText(el)));
    }

    logicalFilter(name, arg) {
      const list = this.parseList(arg, name === 'has');
      if (name === 'has') return (el) => list.some((cx) => this.hasMatch(el, cx));
      if (name === 'not') return (el) => !list.some((cx) => this.matchesComplex(el, cx, null));
      return (el) => list.some((cx) => this.matchesComplex(el, cx, null));
    }

    matchesCompound(el, compound) {
      if (!el.matches(compound.native)) return false;
      for (const f of compound.filters) if (!f(el)) return false;
      return true;
    }

    matchesComplex(el, cx, anchor) {
      const last = cx.parts.length - 1;
      return this.matchesCompound(el, cx.parts[last].compound) && this.linksLeft(el, cx, last, anchor);
    }

    // `el` matched parts[idx]; checks the combinators to its left. For a
    // relative selector the leftmost compound must relate to `anchor`.
    linksLeft(el, cx, idx, anchor) {
      const part = cx.parts[idx];
      if (idx === 0 && !cx.relative) return true;
      const ok = idx === 0
        ? (cand) => cand === anchor
        : (cand) => this.matchesCompound(cand, cx.parts[idx - 1].compound) && this.linksLeft(cand, cx, idx - 1, anchor);
      switch (part.comb) {
        case '>': { const p = el.parentElement; return !!p && ok(p); }
        case '+': { const p = el.previousElementSibling; return !!p && ok(p); }
        case '~':
          for (let p = el.previousElementSibling; p; p = p.previousElementSibling) if (ok(p)) return true;
          return false;
        default:
          for (let p = el.parentElement; p; p = p.parentElement) {
            if (ok(p)) return true;
            if (p === anchor) return false;
          }
          return false;
      }
    }

    // :has(relative selector) with custom pseudo-classes inside. Candidates
    // for the rightmost compound are gathered once per tree and query.
    hasMatch(el, cx) {
      const last = cx.parts[cx.parts.length - 1].compound;
      const tree = el.getRootNode();
      let perTree = this.ctx.hasCandidates.get(cx);
      if (!perTree) { perTree = new Map(); this.ctx.hasCandidates.set(cx, perTree); }
      let cands = perTree.get(tree);
      if (!cands) {
        cands = Array.from(tree.querySelectorAll(last.native)).filter((c) => last.filters.every((f) => f(c)));
        perTree.set(tree, cands);
      }
      const first = cx.parts[0].comb;
      const within = first === '+' || first === '~' ? el.parentElement : el;
      if (!within) return false;
      for (const c of cands) {
        if (c !== el && within.contains(c) && this.linksLeft(c, cx, cx.parts.length - 1, el)) return true;
      }
      return false;
    }
  }

  // Keeps an element only when its text matches and no child element's does,
  // so the innermost element holding the text is chosen.
  function smallestFilter(test) {
    const memo = new Map();
    const matches = (el) => {
      let r = memo.get(el);
      if (r === undefined) { r = test(el); memo.set(el, r); }
      return r;
    };
    return (el) => matches(el) && !childElements(el).some(matches);
  }

  // ---------------------------------------------------------------------------
  // Document order across shadow trees.

  function composedChain(node) {
    const chain = [];
    for (let n = node; n; n = n.parentNode || n.host || null) chain.push(n);
    return chain.reverse();
  }

  function compareOrder(a, b) {
    if (a === b) return 0;
    const pos = a.compareDocumentPosition(b);
    if (!(pos & POSITION_DISCONNECTED)) return pos & POSITION_FOLLOWING ? -1 : 1;
    const ca = composedChain(a);
    const cb = composedChain(b);
    let i = 0;
    while (i < ca.length && i < cb.length && ca[i] === cb[i]) i++;
    if (i === ca.length) return -1;
    if (i === cb.length) return 1;
    const x = ca[i];
    const y = cb[i];
    // A shadow root's content comes before its host's light children.
    if (x.nodeType === DOCUMENT_FRAGMENT_NODE) return -1;
    if (y.nodeType === DOCUMENT_FRAGMENT_NODE) return 1;
    return x.compareDocumentPosition(y) & POSITION_FOLLOWING ? -1 : 1;
  }

  // ---------------------------------------------------------------------------
  // ARIA roles (explicit first valid token, else the implicit HTML role).

  const ARIA_ROLES = new Set((
    'alert alertdialog application article banner blockquote button caption cell checkbox code ' +
    'columnheader combobox complementary contentinfo definition deletion dialog directory document ' +
    'emphasis feed figure form generic grid gridcell group heading img image insertion link list ' +
    'listbox listitem log main mark marquee math menu menubar menuitem menuitemcheckbox ' +
    'menuitemradio meter navigation none note option paragraph presentation progressbar radio ' +
    'radiogroup region row rowgroup rowheader scrollbar search searchbox separator slider ' +
    'spinbutton status strong subscript superscript switch tab table tablist tabpanel term ' +
    'textbox time timer toolbar tooltip tree treegrid treeitem').split(' '));

  const NAME_FROM_CONTENT = new Set((
    'button cell checkbox columnheader gridcell heading link menuitem menuitemcheckbox ' +
    'menuitemradio option radio row rowheader switch tab tooltip treeitem').split(' '));

  const TEXTBOX_TYPES = new Set(['', 'text', 'email', 'tel', 'url', 'password']);

  function isFocusable(el) {
    if (el.hasAttribute('tabindex')) return true;
    const n = el.localName;
    if (n === 'a' || n === 'area') return el.hasAttribute('href');
    return (n === 'button' || n === 'input' || n === 'select' || n === 'textarea') && !el.disabled;
  }

  function hasNameAttr(el) {
    return !!((el.getAttribute('aria-label') || '').trim() || el.getAttribute('aria-labelledby') ||
      (el.getAttribute('title') || '').trim());
  }

  function implicitRole(el) {
    const n = el.localName;
    switch (n) {
      case 'a': case 'area': return el.hasAttribute('href') ? 'link' : null;
      case 'article': return 'article';
      case 'aside': return 'complementary';
      case 'blockquote': return 'blockquote';
      case 'button': return 'button';
      case 'caption': return 'caption';
      case 'code': return 'code';
      case 'datalist': return 'listbox';
      case 'dd': return 'definition';
      case 'del': case 's': return 'deletion';
      case 'details': return 'group';
      case 'dialog': return 'dialog';
      case 'dt': return 'term';
      case 'em': return 'emphasis';
      case 'fieldset': case 'optgroup': case 'address': return 'group';
      case 'figure': return 'figure';
      case 'footer': case 'header':
        return el.closest('article, aside, main, nav, section') ? null : (n === 'header' ? 'banner' : 'contentinfo');
      case 'form': return hasNameAttr(el) ? 'form' : null;
      case 'h1': case 'h2': case 'h3': case 'h4': case 'h5': case 'h6': return 'heading';
      case 'hr': return 'separator';
      case 'html': return 'document';
      case 'img': return el.getAttribute('alt') === '' && !hasNameAttr(el) ? 'presentation' : 'img';
      case 'input': {
        const t = inputType(el);
        if (t === 'button' || t === 'submit' || t === 'reset' || t === 'image') return 'button';
        if (t === 'checkbox') return 'checkbox';
        if (t === 'radio') return 'radio';
        if (t === 'range') return 'slider';
        if (t === 'number') return 'spinbutton';
        if (t === 'search') return el.hasAttribute('list') ? 'combobox' : 'searchbox';
        if (TEXTBOX_TYPES.has(t)) return el.hasAttribute('list') && t !== 'password' ? 'combobox' : 'textbox';
        return null;
      }
      case 'ins': return 'insertion';
      case 'li': return 'listitem';
      case 'main': return 'main';
      case 'mark': return 'mark';
      case 'math': return 'math';
      case 'menu': case 'ol': case 'ul': return 'list';
      case 'meter': return 'meter';
      case 'nav': return 'navigation';
      case 'option': return 'option';
      case 'output': return 'status';
      case 'p': return 'paragraph';
      case 'progress': return 'progressbar';
      case 'search': return 'search';
      case 'section': return hasNameAttr(el) ? 'region' : null;
      case 'select': return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
      case 'strong': return 'strong';
      case 'sub': return 'subscript';
      case 'sup': return 'superscript';
      case 'table': return 'table';
      case 'tbody': case 'tfoot': case 'thead': return 'rowgroup';
      case 'td': {
        const table = el.closest('table');
        const r = table ? roleOf(table) : null;
        return r === 'grid' || r === 'treegrid' ? 'gridcell' : 'cell';
      }
      case 'textarea': return 'textbox';
      case 'th': {
        const scope = (el.getAttribute('scope') || '').toLowerCase();
        return scope === 'row' || scope === 'rowgroup' ? 'rowheader' : 'columnheader';
      }
      case 'time': return 'time';
      case 'tr': return 'row';
      default: return null;
    }
  }

  // Tags that can carry each implicit role; a role query looks at these and
  // at elements with a role attribute. Must list every tag implicitRole maps.
  const IMPLICIT_ROLE_TAGS = {
    article: 'article', banner: 'header', blockquote: 'blockquote', button: 'button,input',
    caption: 'caption', cell: 'td', checkbox: 'input', code: 'code', columnheader: 'th',
    combobox: 'input,select', complementary: 'aside', contentinfo: 'footer', definition: 'dd',
    deletion: 'del,s', dialog: 'dialog', document: 'html', emphasis: 'em', figure: 'figure', form: 'form',
    gridcell: 'td', group: 'details,fieldset,optgroup,address', heading: 'h1,h2,h3,h4,h5,h6',
    img: 'img', insertion: 'ins', link: 'a,area', list: 'menu,ol,ul', listbox: 'datalist,select',
    listitem: 'li', main: 'main', mark: 'mark', math: 'math', meter: 'meter', navigation: 'nav',
    option: 'option', paragraph: 'p', presentation: 'img', progressbar: 'progress', radio: 'input',
    region: 'section', row: 'tr', rowgroup: 'tbody,tfoot,thead', rowheader: 'th', search: 'search',
    searchbox: 'input', separator: 'hr', slider: 'input', spinbutton: 'input', status: 'output',
    strong: 'strong', subscript: 'sub', superscript: 'sup', table: 'table', term: 'dt',
    textbox: 'input,textarea', time: 'time',
  };

  function roleOf(el) {
    const explicit = (el.getAttribute('role') || '').trim().toLowerCase();
    if (explicit) {
      for (const token of explicit.split(/\s+/)) {
        if (!ARIA_ROLES.has(token)) continue;
        // A focusable or labelled element cannot drop its role.
        if ((token === 'none' || token === 'presentation') && (isFocusable(el) || hasNameAttr(el))) break;
        return token;
      }
    }
    return implicitRole(el);
  }

  // Hidden from assistive technology: aria-hidden on it or an ancestor, or
  // not rendered (display:none, visibility hidden, content-visibility).
  function isHiddenForAria(el, ctx) {
    if (ctx) {
      const c = ctx.hidden.get(el);
      if (c !== undefined) return c;
    }
    let hidden = false;
    for (let e = el; e; e = composedParent(e)) {
      if (e.getAttribute('aria-hidden') === 'true') { hidden = true; break; }
    }
    if (!hidden) {
      let target = el;
      if (el.localName === 'option' || el.localName === 'optgroup') target = el.closest('select, datalist') || el;
      if (target.localName === 'datalist') {
        hidden = false;
      } else {
        const style = getComputedStyle(target);
        if (style.display === 'contents') {
          const p = composedParent(target);
          hidden = style.visibility !== 'visible' || (!!p && !p.checkVisibility());
        } else {
          hidden = !target.checkVisibility({ visibilityProperty: true, checkVisibilityCSS: true });
        }
      }
    }
    if (ctx) ctx.hidden.set(el, hidden);
    return hidden;
  }

  // ---------------------------------------------------------------------------
  // Accessible names (a practical subset of the accname algorithm).

  function byIdRefs(el, attr) {
    const value = (el.getAttribute(attr) || '').trim();
    if (!value) return [];
    const root = el.getRootNode();
    const out = [];
    for (const id of value.split(/\s+/)) {
      const ref = root.getElementById ? root.getElementById(id) : el.ownerDocument.getElementById(id);
      if (ref) out.push(ref);
    }
    return out;
  }

  function isInlineDisplay(el) {
    const d = getComputedStyle(el).display;
    return d.startsWith('inline') || d === 'contents';
  }

  function selectedOptionsText(select) {
    return Array.from(select.selectedOptions || []).map((o) => o.textContent).join(' ');
  }

  class NameComputer {
    constructor(ctx) {
      this.ctx = ctx;
    }

    name(el) {
      let n = this.ctx.names.get(el);
      if (n === undefined) {
        // The content of a hidden element still names it when hidden
        // elements were asked for.
        const includeHidden = isHiddenForAria(el, this.ctx);
        n = normalizeWhitespace(this.compute(el, { root: true, labelledBy: false, includeHidden, visited: new Set(), exclude: null }));
        this.ctx.names.set(el, n);
      }
      return n;
    }

    compute(el, st) {
      if (st.visited.has(el) || el === st.exclude) return '';
      st.visited.add(el);
      const role = roleOf(el);
      const tag = el.localName;

      if (!st.root && !st.includeHidden && isHiddenForAria(el, this.ctx)) return '';

      if (!st.labelledBy) {
        const refs = byIdRefs(el, 'aria-labelledby');
        if (refs.length) {
          const text = refs.map((r) => this.compute(r, {
            root: false, labelledBy: true, includeHidden: isHiddenForAria(r, this.ctx),
            visited: st.visited, exclude: null,
          })).join(' ');
          if (text.trim()) return text;
        }
      }

      // A control met while collecting the name of something else gives its value.
      if (!st.root) {
        if (tag === 'input' && (TEXTBOX_TYPES.has(inputType(el)) || inputType(el) === 'search' || inputType(el) === 'number')) {
          if (!(el.getAttribute('aria-label') || '').trim()) return el.value;
        }
        if (tag === 'textarea') return el.value;
        if (tag === 'select') return selectedOptionsText(el);
        if (role === 'slider' || role === 'spinbutton') {
          return el.getAttribute('aria-valuetext') || el.getAttribute('aria-valuenow') || el.value || '';
        }
      }

      const ariaLabel = (el.getAttribute('aria-label') || '').trim();
      if (ariaLabel) return ariaLabel;

      if (role !== 'presentation' && role !== 'none') {
        const native = this.nativeName(el, tag, st);
        if (native) return native;
      }

      if ((st.root && NAME_FROM_CONTENT.has(role)) || !st.root || st.labelledBy) {
        const text = this.content(el, st);
        if (text.trim()) return text;
      }

      const title = (el.getAttribute('title') || '').trim();
      if (title) return title;
      if (st.root && (role === 'textbox' || role === 'searchbox' || role === 'combobox')) {
        return el.getAttribute('placeholder') || el.getAttribute('aria-placeholder') || '';
      }
      return '';
    }

    nativeName(el, tag, st) {
      if (tag === 'input') {
        const t = inputType(el);
        if (t === 'submit' || t === 'reset' || t === 'button') {
          if (el.hasAttribute('value')) return el.value;
          if (t === 'submit') return 'Submit';
          if (t === 'reset') return 'Reset';
        }
        if (t === 'image') return el.getAttribute('alt') || el.getAttribute('value') || '';
      }
      if (tag === 'img' || tag === 'area') return el.getAttribute('alt') || '';
      const labels = isButtonInput(el) ? [] : this.ctx.labelsOf(el);
      if (labels.length) {
        const text = labels.map((l) => this.compute(l, {
          root: false, labelledBy: true, includeHidden: false, visited: st.visited, exclude: el,
        })).join(' ');
        if (text.trim()) return text;
      }
      const firstChild = (sel) => Array.from(el.children).find((c) => c.matches(sel));
      if (tag === 'fieldset') { const c = firstChild('legend'); if (c) return this.content(c, st); }
      if (tag === 'figure') { const c = firstChild('figcaption'); if (c) return this.content(c, st); }
      if (tag === 'table') { const c = firstChild('caption'); if (c) return this.content(c, st); }
      if (tag === 'svg') { const c = firstChild('title'); if (c) return c.textContent; }
      return '';
    }

    // Name from content: text nodes and the names of child elements, with a
    // blank around block-level children.
    content(el, st) {
      let out = '';
      let nodes;
      if (el.localName === 'slot') {
        const assigned = el.assignedNodes({ flatten: true });
        nodes = assigned.length ? assigned : Array.from(el.childNodes);
      } else if (el.shadowRoot) {
        nodes = Array.from(el.shadowRoot.childNodes);
      } else {
        nodes = Array.from(el.childNodes);
      }
      const child = { root: false, labelledBy: st.labelledBy, includeHidden: st.includeHidden, visited: st.visited, exclude: st.exclude };
      for (const n of nodes) {
        if (n.nodeType === TEXT_NODE || n.nodeType === CDATA_SECTION_NODE) {
          out += n.data;
        } else if (n.nodeType === ELEMENT_NODE) {
          if (SKIP_TEXT.has(n.localName)) continue;
          const part = this.compute(n, child);
          out += isInlineDisplay(n) ? part : ' ' + part + ' ';
        }
      }
      return out;
    }
  }

  // ---------------------------------------------------------------------------
  // Label texts of an element: aria-labelledby, else a non-blank aria-label,
  // else its <label> elements (for= and wrapping).

  function labelTexts(el, ctx) {
    const refs = byIdRefs(el, 'aria-labelledby');
    if (refs.length) return [normalizeWhitespace(refs.map((r) => ctx.rawText(r)).join(' '))];
    const ariaLabel = (el.getAttribute('aria-label') || '').trim();
    if (ariaLabel) return [normalizeWhitespace(ariaLabel)];
    return ctx.labelsOf(el).map((label) => {
      if (!label.contains(el)) return ctx.normText(label);
      // A wrapping label: leave out the control's own content (options of a select).
      let t = '';
      const collect = (node) => {
        for (let c = node.firstChild; c; c = c.nextSibling) {
          if (c.nodeType === TEXT_NODE) t += c.data;
          else if (c.nodeType === ELEMENT_NODE && c !== el) {
            if (c.contains(el)) collect(c);
            else t += ctx.rawText(c);
          }
        }
      };
      collect(label);
      return normalizeWhitespace(t);
    });
  }

  // ---------------------------------------------------------------------------
  // The engine.

  function createEngine() {
    const engine = {};

    // ----- steps --------------------------------------------------------------

    function compileCss(body, doc, ctx) {
      if (typeof body !== 'string' || !body.trim()) throw invalid('empty CSS selector');
      const text = body.trim();
      if (/^(\/\/|\.\.|\()/.test(text)) return compileXPath(text, doc);
      if (!hasCustomPseudo(text)) {
        try {
          doc.createDocumentFragment().querySelectorAll(text);
        } catch (e) {
          throw invalid('"' + text + '" is not a valid selector');
        }
        return { run: (scope) => ctx.queryPierce(scope, text) };
      }

      const compiler = new CssCompiler(doc, ctx, engine);
      const list = compiler.parseList(text, false);
      return {
        run: (scope) => {
          const out = [];
          const seen = new Set();
          for (const cx of list) {
            const parts = cx.parts;
            const last = parts[parts.length - 1].compound;
            for (const el of ctx.queryPierce(scope, last.native).found) {
              if (seen.has(el)) continue;
              if (last.filters.every((f) => f(el)) && compiler.linksLeft(el, cx, parts.length - 1, null)) {
                seen.add(el);
                out.push(el);
              }
            }
          }
          return { found: out, sorted: false };
        },
      };
    }

    function compileXPath(body, doc) {
      if (typeof body !== 'string' || !body.trim()) throw invalid('empty XPath expression');
      const expr = body.trim();
      try {
        doc.createExpression(expr);
      } catch (e) {
        throw invalid('"' + expr + '" is not a valid XPath expression');
      }
      return {
        run: (scope) => {
          // Below an element, "//x" means "x anywhere inside this element".
          const relative = scope.nodeType === ELEMENT_NODE && expr.startsWith('/') ? '.' + expr : expr;
          const owner = scope.nodeType === DOCUMENT_NODE ? scope : scope.ownerDocument;
          let snap;
          try {
            snap = owner.evaluate(relative, scope, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
          } catch (e) {
            throw invalid('XPath "' + expr + '" failed: ' + e.message);
          }
          const found = [];
          for (let i = 0; i < snap.snapshotLength; i++) {
            const n = snap.snapshotItem(i);
            if (isElement(n)) found.push(n);
          }
          return { found, sorted: true };
        },
      };
    }

    // Elements below the scope for which `keep` is true, in composed order.
    // Elements below the scope that match `candidates` (a CSS superset of
    // what the engine can return) and pass `keep`.
    function filterRun(ctx, candidates, keep) {
      return {
        run: (scope) => {
          const r = ctx.queryPierce(scope, candidates);
          return { found: r.found.filter(keep), sorted: r.sorted };
        },
      };
    }

    function compileRole(step, ctx) {
      const role = typeof step.body === 'string' ? step.body.trim().toLowerCase() : '';
      if (!role || !/^[a-z-]+$/.test(role)) throw invalid('role step needs a role name');
      const matcher = step.name == null ? null : compileMatcher(step.name, 'role name');
      const includeHidden = !!step.include_hidden;
      const names = new NameComputer(ctx);
      // "none" and "presentation" are one role under two names.
      const wanted = role === 'none' ? 'presentation' : role;
      const tags = IMPLICIT_ROLE_TAGS[wanted];
      return filterRun(ctx, (tags ? tags + ',' : '') + '[role]', (el) => {
        const r = roleOf(el);
        if ((r === 'none' ? 'presentation' : r) !== wanted) return false;
        if (!includeHidden && isHiddenForAria(el, ctx)) return false;
        return !matcher || matcher.test(names.name(el));
      });
    }

    // Smallest elements whose text matches. A literal can only be inside an
    // element whose text holds it, so subtrees without it are skipped.
    function compileText(step, ctx) {
      const matcher = compileMatcher(step.matcher, 'text step');
      const memo = new Map();
      const matches = (el) => {
        let r = memo.get(el);
        if (r === undefined) {
          r = !SKIP_TEXT.has(el.localName) && matcher.test(ctx.normText(el));
          memo.set(el, r);
        }
        return r;
      };
      return {
        run: (scope) => {
          const found = [];
          walkElements(scope, (el) => {
            if (SKIP_TEXT.has(el.localName)) return false;
            if (matcher.needle !== undefined && !ctx.lowerText(el).includes(matcher.needle)) return false;
            if (matches(el) && !childElements(el).some(matches)) found.push(el);
            return true;
          });
          return { found, sorted: true };
        },
      };
    }

    function compileLabel(step, ctx) {
      const matcher = compileMatcher(step.matcher, 'label step');
      const candidates = '[aria-labelledby],[aria-label],input,select,textarea,button,meter,output,progress';
      return filterRun(ctx, candidates, (el) => labelTexts(el, ctx).some((t) => matcher.test(t)));
    }

    function compileAttribute(step, attr, ctx) {
      const matcher = compileMatcher(step.matcher, step.engine + ' step');
      return filterRun(ctx, '[' + attr + ']', (el) => matcher.test(normalizeWhitespace(el.getAttribute(attr) || '')));
    }

    function compileStep(step, doc, ctx) {
      if (!step || typeof step !== 'object' || Array.isArray(step)) throw invalid('a step must be an object');
      if ('nth' in step) {
        if (!Number.isInteger(step.nth)) throw invalid('nth needs an integer');
        return { nth: step.nth };
      }
      switch (step.engine) {
        case 'css': return compileCss(step.body, doc, ctx);
        case 'xpath': return compileXPath(step.body, doc);
        case 'role': return compileRole(step, ctx);
        case 'text': return compileText(step, ctx);
        case 'label': return compileLabel(step, ctx);
        case 'placeholder': return compileAttribute(step, 'placeholder', ctx);
        case 'alt': return compileAttribute(step, 'alt', ctx);
        default: throw invalid('unknown selector engine "' + step.engine + '"');
      }
    }

    engine.queryAll = (steps, root) => {
      if (typeof steps === 'string') {
        try { steps = JSON.parse(steps); } catch (e) { throw invalid('steps are not JSON'); }
      }
      if (!Array.isArray(steps) || !steps.length) throw invalid('no selector steps');
      const scope = root && (root.nodeType === ELEMENT_NODE || root.nodeType === DOCUMENT_NODE) ? root : document;
      const doc = scope.nodeType === DOCUMENT_NODE ? scope : scope.ownerDocument;
      const ctx = new QueryContext(doc);
      const compiled = steps.map((s) => compileStep(s, doc, ctx));
      if (compiled[0].nth !== undefined) throw invalid('nth must follow a selector step');

      let current = [scope];
      for (const st of compiled) {
        if (st.nth !== undefined) {
          const i = st.nth < 0 ? current.length + st.nth : st.nth;
          current = i >= 0 && i < current.length ? [current[i]] : [];
          continue;
        }
        const out = [];
        const seen = new Set();
        let sorted = current.length <= 1;
        for (const s of current) {
          const r = st.run(s);
          if (!r.sorted) sorted = false;
          for (const e of r.found) {
            if (!seen.has(e)) { seen.add(e); out.push(e); }
          }
        }
        if (!sorted) out.sort(compareOrder);
        current = out;
      }
      return current;
    };

    // ----- states -------------------------------------------------------------

    engine.isVisible = (el) => {
      if (!isElement(el) || !el.isConnected) return false;
      if (el.localName === 'option' || el.localName === 'optgroup') {
        const select = el.closest('select');
        if (select) return engine.isVisible(select);
      }
      const style = getComputedStyle(el);
      if (style.display === 'contents') {
        const nodes = el.localName === 'slot' && el.assignedNodes().length ? el.assignedNodes() : Array.from(el.childNodes);
        for (const n of nodes) {
          if (n.nodeType === ELEMENT_NODE && engine.isVisible(n)) return true;
          if (n.nodeType === TEXT_NODE && style.visibility === 'visible') {
            const range = el.ownerDocument.createRange();
            range.selectNodeContents(n);
            const r = range.getBoundingClientRect();
            if (r.width > 0 && r.height > 0) return true;
          }
        }
        return false;
      }
      if (!el.checkVisibility()) return false;
      if (style.visibility !== 'visible') return false;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    };

    // A <label> stands for its control in state questions and fills.
    const retarget = (el) => (isElement(el) && el.localName === 'label' && el.control) || el;

    engine.isEnabled = (el) => {
      el = retarget(el);
      if (!isElement(el)) return false;
      if (el.matches(':disabled')) return false;
      if (el.localName === 'option' || el.localName === 'optgroup') {
        const select = el.closest('select');
        if (select && select.matches(':disabled')) return false;
      }
      for (let e = el; e; e = composedParent(e)) {
        if (e.getAttribute('aria-disabled') === 'true') return false;
      }
      return true;
    };

    const NOT_FILLABLE = new Set(['checkbox', 'radio', 'file', 'button', 'submit', 'reset', 'image', 'hidden']);
    const VALUE_TYPES = new Set(['date', 'time', 'datetime-local', 'month', 'week', 'color', 'range']);

    engine.isEditable = (el) => {
      el = retarget(el);
      if (!isElement(el) || !engine.isEnabled(el)) return false;
      if (el.getAttribute('aria-readonly') === 'true') return false;
      const tag = el.localName;
      if (tag === 'input') return !NOT_FILLABLE.has(inputType(el)) && !el.readOnly;
      if (tag === 'textarea') return !el.readOnly;
      if (tag === 'select') return true;
      return el.isContentEditable;
    };

    engine.isChecked = (el) => {
      el = retarget(el);
      if (!isElement(el)) return null;
      if (el.localName === 'input') {
        const t = inputType(el);
        if (t === 'checkbox' || t === 'radio') return el.checked;
      }
      const aria = (el.getAttribute('aria-checked') || '').toLowerCase();
      if (aria === 'true') return true;
      if (aria === 'false' || aria === 'mixed') return false;
      return null;
    };

    // Resolves true once the box is the same on two consecutive animation
    // frames; false when the element leaves the DOM or keeps moving for 30
    // frames (the caller retries). A timer stands in for frames that never
    // come (background tab).
    engine.waitStable = (el) => new Promise((resolve) => {
      let last = null;
      let samples = 0;
      const view = (isElement(el) && el.ownerDocument.defaultView) || window;
      const next = () => {
        let done = false;
        const tick = () => {
          if (done) return;
          done = true;
          view.cancelAnimationFrame(frame);
          clearTimeout(timer);
          sample();
        };
        const frame = view.requestAnimationFrame(tick);
        const timer = setTimeout(tick, 100);
      };
      const sample = () => {
        if (!isElement(el) || !el.isConnected) { resolve(false); return; }
        const r = el.getBoundingClientRect();
        const box = [r.x, r.y, r.width, r.height];
        if (last && box.every((v, i) => v === last[i])) { resolve(true); return; }
        if (++samples >= 30) { resolve(false); return; }
        last = box;
        next();
      };
      sample();
    });

    engine.describe = (el) => {
      if (!el) return 'nothing';
      if (!isElement(el)) return String(el.nodeName || el);
      let s = '<' + el.localName;
      for (const attr of ['id', 'class', 'name', 'type', 'role']) {
        const v = el.getAttribute(attr);
        if (v === null || !v.trim()) continue;
        const short = normalizeWhitespace(v);
        s += ' ' + attr + '="' + (short.length > 60 ? short.slice(0, 57) + '...' : short) + '"';
      }
      return s + '>';
    };

    // "ok" when the topmost element at (x, y), inside open shadow roots too,
    // is the element or one of its descendants.
    engine.hitTarget = (el, x, y) => {
      if (!isElement(el) || !el.isConnected) return 'element is not attached';
      const doc = el.ownerDocument;
      let hit = doc.elementsFromPoint(x, y)[0] || null;
      while (hit && hit.shadowRoot) {
        const inner = hit.shadowRoot.elementsFromPoint(x, y)[0];
        if (!inner || inner === hit) break;
        hit = inner;
      }
      if (!hit) return 'no element at (' + x + ', ' + y + ')';
      for (let e = hit; e; e = composedParent(e)) if (e === el) return 'ok';
      return engine.describe(hit);
    };

    // Diagnostics: the role and accessible name the role engine sees.
    engine.ariaRole = (el) => (isElement(el) ? roleOf(el) : null);
    engine.accessibleName = (el) => (isElement(el) ? new NameComputer(new QueryContext(el.ownerDocument)).name(el) : '');

    engine.text = (el) => (isElement(el) ? new QueryContext(el.ownerDocument).rawText(el) : '');
    engine.innerText = (el) => (isElement(el) ? el.innerText : '');

    // Date, time, colour and range inputs take their value directly; other
    // fields are focused with their content selected, and the caller types
    // the value ("needsinput"). An empty value is cleared here.
    engine.fillValue = (el, value) => {
      el = retarget(el);
      value = value == null ? '' : String(value);
      if (!isElement(el) || !el.isConnected) return 'Error: Element is not attached to the DOM';
      const tag = el.localName;
      if (tag === 'input') {
        const t = inputType(el);
        if (NOT_FILLABLE.has(t)) return 'Error: Input of type "' + t + '" cannot be filled';
      } else if (tag !== 'textarea' && !el.isContentEditable) {
        return 'Error: Element is not an <input>, <textarea> or [contenteditable] element';
      }
      if (!engine.isEnabled(el)) return 'Error: Element is disabled';
      if (!engine.isEditable(el)) return 'Error: Element is not editable';
      const fire = () => {
        el.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
        el.dispatchEvent(new Event('change', { bubbles: true }));
      };
      if (tag === 'input' && VALUE_TYPES.has(inputType(el))) {
        const t = inputType(el);
        const v = value.trim();
        const before = el.value;
        el.focus();
        el.value = v;
        const same = t === 'color' ? el.value.toLowerCase() === v.toLowerCase() : el.value === v;
        if (!same) {
          el.value = before;
          return 'Error: Malformed value "' + value + '" for input of type "' + t + '"';
        }
        fire();
        return 'done';
      }
      el.focus();
      if (tag === 'input' || tag === 'textarea') {
        el.select();
      } else {
        const range = el.ownerDocument.createRange();
        range.selectNodeContents(el);
        const sel = el.ownerDocument.getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
      }
      if (value !== '') return 'needsinput';
      const deleted = el.ownerDocument.execCommand('delete', false);
      if (tag === 'input' || tag === 'textarea') {
        if (!deleted || el.value !== '') { el.value = ''; fire(); }
      } else if (!deleted || el.textContent !== '') {
        el.textContent = '';
        el.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
      }
      return 'done';
    };

    return engine;
  }

  return createEngine();
})()
