// Measures whether the page keeps to its window, whatever its texts hold. One expression, run in
// the page both by the browser tests (ui/e2e) and by the real window's tests (e2e/), so the two
// check the same things. It answers:
// - page: the document's scroll size against its client size and the window's size;
// - unseen: the controls and texts that must always be seen but are not, each with the reason:
//   outside the window, or another element at one of its edges (cut off or covered); and the
//   simulator's sections and the value tables when they reach past the window's sides;
// - cut: for each long text that must be cut with an ellipsis, its width, whether its text is
//   clipped, and its hover title.
(() => {
  const width = window.innerWidth;
  const height = window.innerHeight;
  const doc = document.scrollingElement;
  const name = (el) => `${el.tagName.toLowerCase()}.${String(el.className).trim().split(/\s+/).join('.')}`;
  const mustBeSeen = [
    '.brand',
    '.toolbar .btn',
    '.mode-pill',
    '.tree-head',
    '.conn-row',
    '.tree-foot',
    '.poll-tab',
    '.ctl select',
    '.grid-subhead > span',
    '.write-bar > *',
    '.traffic-head',
    '.statusbar > *',
  ];
  const unseen = [];
  for (const selector of mustBeSeen) {
    for (const el of document.querySelectorAll(selector)) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (r.left < -0.5 || r.top < -0.5 || r.right > width + 0.5 || r.bottom > height + 0.5) {
        unseen.push(`${name(el)} outside the window`);
        continue;
      }
      // Two pixels in from the middle of each edge (corners may be rounded off): what is drawn
      // there must be this element or inside it.
      const inset = Math.min(2, r.width / 2, r.height / 2);
      const [midX, midY] = [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
      const corners = [
        [r.left + inset, midY],
        [r.right - inset, midY],
        [midX, r.top + inset],
        [midX, r.bottom - inset],
      ];
      for (const [x, y] of corners) {
        const hit = document.elementFromPoint(x, y);
        if (hit !== el && !el.contains(hit)) {
          unseen.push(`${name(el)} covered by ${hit ? name(hit) : 'nothing'} at ${Math.round(x)},${Math.round(y)}`);
          break;
        }
      }
    }
  }
  // Panels that scroll up and down may hold these below their fold, but never beside the window.
  for (const el of document.querySelectorAll('.slave-section, .grid-scroll .reg-table')) {
    const r = el.getBoundingClientRect();
    if (r.left < -0.5 || r.right > width + 0.5) unseen.push(`${name(el)} beside the window`);
  }
  const cut = (selector) =>
    [...document.querySelectorAll(selector)].map((el) => ({
      width: el.getBoundingClientRect().width,
      clipped: el.scrollWidth > el.clientWidth,
      title: el.getAttribute('title'),
      text: el.textContent,
    }));
  return {
    page: {
      scrollWidth: doc.scrollWidth,
      scrollHeight: doc.scrollHeight,
      clientWidth: doc.clientWidth,
      clientHeight: doc.clientHeight,
      width,
      height,
    },
    unseen,
    cut: {
      status: cut('.sb-status'),
      statusConn: cut('.sb-conn'),
      treeName: cut('.conn-row .conn-name'),
      subhead: cut('.subhead-conn'),
      trafficConn: cut('.tline .tl-conn'),
    },
  };
})();
