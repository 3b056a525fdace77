// JavaScript functions the layer calls on the selector engine object (`this`)
// with Runtime.callFunctionOn. Selectors and values always arrive as call
// arguments; nothing is ever spliced into these texts.
#pragma once

namespace kestrovan::browser::detail::scripts {

// Answers the number of matches for the steps, 0 when none; there is no strict check, since any
// count is a valid answer.
inline constexpr const char* COUNT = R"JS(function(steps) { return this.queryAll(steps, null).length; })JS";

// Reads of one element. Answers {none:true}, {strict:n, items:[...]} or {value}.
inline constexpr const char* READ = R"JS(function(steps, mode, extra) {
  const els = this.queryAll(steps, null);
  const strict = () => ({ strict: els.length, items: els.slice(0, 10).map(e => this.describe(e)) });
  if (mode === 'visible') {
    if (els.length > 1) return strict();
    return { value: els.length === 1 && this.isVisible(els[0]) };
  }
  if (mode === 'state') {
    if (els.length > 1) return strict();
    return { value: { attached: els.length === 1, visible: els.length === 1 && this.isVisible(els[0]) } };
  }
  if (els.length === 0) return { none: true };
  if (els.length > 1) return strict();
  const el = els[0];
  switch (mode) {
    case 'enabled': return { value: this.isEnabled(el) };
    case 'checked': return { value: this.isChecked(el) };
    case 'text': return { value: this.text(el) };
    case 'innerText': return { value: this.innerText(el) };
    case 'attribute': return { value: el.getAttribute(extra) };
    default: throw new Error('unknown read ' + mode);
  }
})JS";

// One element, or the number of matches when there is not exactly one.
inline constexpr const char* RESOLVE = R"JS(function(steps) {
  const els = this.queryAll(steps, null);
  return els.length === 1 ? els[0] : els.length;
})JS";

// At most 10 descriptions, the same cap the strict answers use, so that error texts stay short;
// gives an empty list when nothing matches.
inline constexpr const char* DESCRIBE_ALL = R"JS(function(steps) {
  return this.queryAll(steps, null).slice(0, 10).map(e => this.describe(e));
})JS";

// Prepares a click: checks, scrolling and the point to press, in one call.
// Answers {x, y}, {x, y, ox, oy, oopif:true}, {retry: why}, {fail: why} or {strict}.
inline constexpr const char* CLICK_POINT = R"JS(async function(steps, force, attempt) {
  const els = this.queryAll(steps, null);
  if (els.length === 0) return { retry: 'waiting for the element to appear' };
  if (els.length > 1) return { strict: els.length, items: els.slice(0, 10).map(e => this.describe(e)) };
  const el = els[0];
  if (!force) {
    if (!this.isVisible(el)) return { retry: 'element is not visible' };
    if (!this.isEnabled(el)) return { retry: 'element is not enabled' };
  }
  const blocks = ['center', 'end', 'center', 'start'];
  if (attempt === 0 && el.scrollIntoViewIfNeeded) el.scrollIntoViewIfNeeded(true);
  else el.scrollIntoView({ block: blocks[attempt % 4], inline: 'center', behavior: 'instant' });
  if (!force) {
    // Only an element that something animates can move between two frames; the
    // engine's two-frame check runs for those.
    const moving = document.getAnimations().some(a => a.playState === 'running' && a.effect &&
      a.effect.target && (a.effect.target === el || a.effect.target.contains(el)));
    if (moving && !(await this.waitStable(el))) return { retry: 'element is not stable' };
  }
  const vw = document.documentElement.clientWidth || window.innerWidth;
  const vh = document.documentElement.clientHeight || window.innerHeight;
  let box = null;
  for (const r of el.getClientRects()) {
    const l = Math.max(r.left, 0), t = Math.max(r.top, 0);
    const rr = Math.min(r.right, vw), b = Math.min(r.bottom, vh);
    if (rr - l >= 1 && b - t >= 1) { box = { l, t, rr, b }; break; }
  }
  if (!box) return force ? { fail: 'element has no visible box to click' } : { retry: 'element is outside of the viewport' };
  const x = (box.l + box.rr) / 2, y = (box.t + box.b) / 2;
  if (!force) {
    const hit = this.hitTarget(el, x, y);
    if (hit !== 'ok') return { retry: hit.startsWith('<') ? hit + ' intercepts pointer events' : hit };
  }
  let ox = 0, oy = 0, w = window;
  while (w !== w.top) {
    let fe = null;
    try { fe = w.frameElement; } catch (e) { fe = null; }
    if (!fe) return { x: x + ox, y: y + oy, oopif: true };
    const r = fe.getBoundingClientRect();
    const s = fe.ownerDocument.defaultView.getComputedStyle(fe);
    ox += r.left + fe.clientLeft + parseFloat(s.paddingLeft);
    oy += r.top + fe.clientTop + parseFloat(s.paddingTop);
    w = w.parent;
  }
  return { x: x + ox, y: y + oy };
})JS";

// Out-of-process frames: the browser routes the page-level click into the frame
// by its own hit test, which can lag behind a freshly loaded frame. A one-shot
// listener tells whether the press reached the element.
inline constexpr const char* ARM_HIT_CHECK = R"JS(function(steps) {
  const el = this.queryAll(steps, null)[0];
  window.__kvPressReached = false;
  document.addEventListener('mousedown', (e) => {
    window.__kvPressReached = !!el && (e.target === el || el.contains(e.target));
  }, { capture: true, once: true });
  return true;
})JS";

// Reads the flag that ARM_HIT_CHECK set, then clears it. Only false counts as a miss: the listener
// was armed and saw no press or a press off the element. An undefined flag, when nothing was armed
// or it was already read, reports reached, so a second read always answers true.
inline constexpr const char* READ_HIT_CHECK = R"JS(function() {
  const reached = window.__kvPressReached;
  window.__kvPressReached = undefined;
  return reached !== false;
})JS";

// Fill: checks then the engine's fillValue. Answers {retry}, {strict} or {value}.
inline constexpr const char* FILL = R"JS(function(steps, value, force) {
  const els = this.queryAll(steps, null);
  if (els.length === 0) return { retry: 'waiting for the element to appear' };
  if (els.length > 1) return { strict: els.length, items: els.slice(0, 10).map(e => this.describe(e)) };
  const el = els[0];
  if (!force) {
    if (!this.isVisible(el)) return { retry: 'element is not visible' };
    if (!this.isEnabled(el)) return { retry: 'element is not enabled' };
    if (!this.isEditable(el)) return { retry: 'element is not editable' };
  }
  return { value: this.fillValue(el, value) };
})JS";

// Checks only visibility, not enabled or stable, before scrolling. It answers the same {retry},
// {strict} and {value} shapes as FILL.
inline constexpr const char* SCROLL = R"JS(function(steps) {
  const els = this.queryAll(steps, null);
  if (els.length === 0) return { retry: 'waiting for the element to appear' };
  if (els.length > 1) return { strict: els.length, items: els.slice(0, 10).map(e => this.describe(e)) };
  const el = els[0];
  if (!this.isVisible(el)) return { retry: 'element is not visible' };
  if (el.scrollIntoViewIfNeeded) el.scrollIntoViewIfNeeded(true);
  else el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
  return { value: true };
})JS";

// Calls focus() with no visibility or enabled check. Only a missing match (retry) or an ambiguous
// match (strict) stops it.
inline constexpr const char* FOCUS = R"JS(function(steps) {
  const els = this.queryAll(steps, null);
  if (els.length === 0) return { retry: 'waiting for the element to appear' };
  if (els.length > 1) return { strict: els.length, items: els.slice(0, 10).map(e => this.describe(e)) };
  els[0].focus();
  return { value: true };
})JS";

// Serializes the doctype, if any, followed by the root element's outerHTML; a document with
// neither gives an empty string. Nodes outside documentElement, such as comments before the root,
// are left out.
inline constexpr const char* CONTENT = R"JS(function() {
  let html = '';
  if (document.doctype) html = new XMLSerializer().serializeToString(document.doctype);
  if (document.documentElement) html += document.documentElement.outerHTML;
  return html;
})JS";

// Answers the document's title as the page currently reports it.
inline constexpr const char* TITLE = R"JS(function() { return document.title; })JS";

// Answers the first iframe in document order, or null when the document has none.
inline constexpr const char* FIRST_IFRAME = R"JS(function() { return document.querySelector('iframe'); })JS";

}  // namespace kestrovan::browser::detail::scripts
