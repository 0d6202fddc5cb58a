// Injected into the application's page by the load benchmark's build
// (ZV_PAGE_PROBE): while the replay clock moves, counts the animation frames
// the page draws, and four times a second writes a sample to the console:
// {t: the page's time in ms, frames: frames counted so far, clock: the
// replay clock's text}. While the clock stands still it asks for no frames,
// so it adds no work to a load.
(() => {
  let frames = 0;
  let counting = false;
  let lastClock = null;
  const frame = () => {
    frames++;
    if (counting) requestAnimationFrame(frame);
  };
  setInterval(() => {
    const element = document.querySelector('[data-testid="replay-clock"]');
    const clock = element ? element.textContent : null;
    const moving = clock !== null && lastClock !== null && clock !== lastClock;
    lastClock = clock;
    if (moving && !counting) {
      counting = true;
      requestAnimationFrame(frame);
    } else if (!moving) {
      counting = false;
    }
    if (clock !== null) console.log(`zv-probe ${JSON.stringify({ t: performance.now(), frames, clock })}`);
  }, 250);

  // For each click: when the page had the click, and when its document first
  // held the loading face, a percentage on it, and the replay clock (what
  // the window shows follows once the page draws).
  // Also when the page began to draw after each (its next animation frame,
  // and the one after that, which follows the drawing).
  let open = null;
  const drawn = (record, name) => {
    requestAnimationFrame(() => {
      record[`${name}Frame`] = performance.now() - record.click;
      requestAnimationFrame(() => {
        record[`${name}Drawn`] = performance.now() - record.click;
        if (name === 'replay') console.log(`zv-probe-open ${JSON.stringify(record)}`);
      });
    });
  };
  const look = () => {
    if (open === null) return;
    const now = performance.now() - open.click;
    if (open.face === undefined && document.querySelector('[role="progressbar"]')) open.face = now;
    const ring = document.querySelector('[role="progressbar"][aria-valuenow]');
    if (open.percent === undefined && ring && Number(ring.getAttribute('aria-valuenow')) > 0) {
      open.percent = now;
      drawn(open, 'percent');
    }
    if (document.querySelector('[data-testid="replay-clock"]')) {
      open.replay = now;
      drawn(open, 'replay');
      open = null;
    }
  };
  new MutationObserver(look).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-valuenow'] });
  addEventListener('mousedown', () => { if (!document.querySelector('[data-testid="replay-clock"]')) open = { click: performance.now() }; }, true);
})();
