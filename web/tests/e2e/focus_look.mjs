// Whether a keyboard user can see where the focus is: every Tab stop is pictured with the focus
// and again without it, and the two pictures must differ somewhere by at least 3:1 in contrast
// (a ring, an outline, a background that stands out from what was there before).
import assert from "node:assert/strict";

// How far around a control its focus sign may reach (a ring 2 px off the edge, 1 px wide, with
// room to spare); neighbours sit further apart than that.
const margin = 4;
// A sign of fewer pixels than this is noise or a speck, not something a person sees.
const minimumPixels = 12;
const minimumContrast = 3;

// The element whose box holds a control's focus sign: a field's frame (the card it is drawn in,
// or its own box with its caption), a switch's track, else the control itself.
function signBox(el) {
  const field = el.matches("input:not([type=checkbox]), textarea");
  const holder =
    (field && (el.closest(".MuiPaper-outlined") ?? el.closest(".MuiFormControl-root, .MuiInputBase-root"))) ||
    el.closest(".MuiSwitch-root, .MuiCheckbox-root") ||
    el;
  const r = holder.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
}

// The page's finite animations and transitions end (a colour caught mid-way is neither state) and
// two frames are drawn.
export async function settled(page) {
  await page.evaluate(async () => {
    await Promise.allSettled(
      document
        .getAnimations()
        .filter((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished),
    );
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
}

async function picture(page, box) {
  const viewport = page.viewportSize();
  const x = Math.max(0, Math.floor(box.x - margin));
  const y = Math.max(0, Math.floor(box.y - margin));
  const clip = {
    x,
    y,
    width: Math.min(viewport.width, Math.ceil(box.x + box.width + margin)) - x,
    height: Math.min(viewport.height, Math.ceil(box.y + box.height + margin)) - y,
  };
  return { clip, png: await page.screenshot({ clip, caret: "hide" }) };
}

// Presses Tab from where the focus is until it comes back to the first stop it reached (the
// dialog's focus trap, or the page's end, bring it round), picturing each stop. Elements that
// are no control (the page's body, a dialog's own box or its trap's edges) are passed over.
export async function tabRound(page, { limit = 60 } = {}) {
  await page.evaluate(() => (window.__focusStops = []));
  const stops = [];
  let previous;
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    const stop = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body || el.tabIndex < 0 || el.matches('[data-testid^="sentinel"]')) return null;
      const parted = el.matches("input[type=date], input[type=time], input[type=datetime-local], input[type=month], input[type=week]");
      const index = window.__focusStops.indexOf(el);
      if (index >= 0) return { index, parted };
      window.__focusStops.push(el);
      const name = (el.getAttribute("aria-label") ?? el.labels?.[0]?.textContent ?? (el.textContent || el.querySelector("img")?.alt) ?? "").trim().slice(0, 40);
      return { index: window.__focusStops.length - 1, name: name || el.tagName.toLowerCase(), fresh: true, parted };
    });
    if (!stop) continue;
    // A date or time field keeps the focus while Tab moves through its parts: the first stop
    // again is the round's end only once the focus has left it.
    const roundEnd = !stop.fresh && stop.index === 0 && (previous !== 0 || !stop.parted);
    previous = stop.index;
    if (roundEnd) return stops;
    if (!stop.fresh) continue;
    await settled(page);
    const box = await (await page.evaluateHandle(() => document.activeElement)).evaluate(signBox);
    stops.push({ name: stop.name, focused: await picture(page, box) });
  }
  throw new Error(`${limit} presses of Tab never came back to the first stop (${stops.map((s) => s.name).join(", ")})`);
}

// Each stop of `stops` pictured in the same place once nothing has the focus; then the focus is
// back where it was.
async function unfocusedPictures(page, stops) {
  const focused = await page.evaluateHandle(() => document.activeElement);
  await page.evaluate(() => document.activeElement?.blur());
  await settled(page);
  const pictures = await Promise.all(stops.map((s) => page.screenshot({ clip: s.focused.clip, caret: "hide" })));
  await focused.evaluate((el) => el.focus());
  return pictures;
}

// A blank page of the same browser (it ends with the browser) turns two PNG pictures of one size
// into the number of pixels whose colours differ, and of those that differ by at least
// `minimumContrast`.
export async function pictureComparer(context) {
  const blank = await context.newPage();
  const compare = (a, b) =>
    blank.evaluate(
      async ({ a, b, minimumContrast }) => {
        const pixels = async (base64) => {
          const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], { type: "image/png" }));
          const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
          const g = canvas.getContext("2d");
          g.drawImage(bitmap, 0, 0);
          return g.getImageData(0, 0, bitmap.width, bitmap.height).data;
        };
        const [p, q] = await Promise.all([pixels(a), pixels(b)]);
        const channel = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        const luminance = (d, i) => 0.2126 * channel(d[i]) + 0.7152 * channel(d[i + 1]) + 0.0722 * channel(d[i + 2]);
        let changed = 0;
        let strong = 0;
        for (let i = 0; i < p.length; i += 4) {
          if (p[i] === q[i] && p[i + 1] === q[i + 1] && p[i + 2] === q[i + 2]) continue;
          changed++;
          const [hi, lo] = [luminance(p, i), luminance(q, i)].sort((x, y) => y - x);
          if ((hi + 0.05) / (lo + 0.05) >= minimumContrast) strong++;
        }
        return { changed, strong };
      },
      { a: a.toString("base64"), b: b.toString("base64"), minimumContrast },
    );
  return { compare };
}

const luminance = ([r, g, b]) => {
  const channel = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// The focused control (a check box or a switch with all it draws) shows its focus by outlines
// that each stand out by 3:1 from what lies under them: a faint one beside the ring is no sign a
// person sees, and may be taken for the control's own edge. Waits until the control shows that
// it has the keyboard's focus.
export async function assertOutlinesStandOut(page, what) {
  await page.waitForFunction(() => document.activeElement?.closest(".Mui-focusVisible"));
  await settled(page);
  const outlines = await page.evaluate(() => {
    const g = new OffscreenCanvas(1, 1).getContext("2d", { willReadFrequently: true });
    const rgba = (colour) => {
      g.clearRect(0, 0, 1, 1);
      g.fillStyle = colour;
      g.fillRect(0, 0, 1, 1);
      const [r, gr, b, a] = g.getImageData(0, 0, 1, 1).data;
      return [r, gr, b, a / 255];
    };
    const over = (top, under) => top.slice(0, 3).map((v, i) => v * top[3] + under[i] * (1 - top[3]));
    // What an outline drawn outside `el`'s box lies on: the backgrounds of its ancestors, each
    // over the next, on white.
    const under = (el) => {
      const layers = [];
      for (let n = el.parentElement; n && (layers.at(-1)?.[3] ?? 0) < 1; n = n.parentElement) {
        const c = rgba(getComputedStyle(n).backgroundColor);
        if (c[3] > 0) layers.push(c);
      }
      return layers.reduceRight((below, layer) => over(layer, below), [255, 255, 255]);
    };
    const holder = document.activeElement.closest(".MuiCheckbox-root, .MuiSwitch-root") ?? document.activeElement;
    return [holder, ...holder.querySelectorAll("*")]
      .filter((el) => {
        const style = getComputedStyle(el);
        // The check box's own input is there for the keyboard only: it is never drawn.
        return style.opacity !== "0" && style.visibility === "visible" && style.outlineStyle !== "none" && Number.parseFloat(style.outlineWidth) > 0;
      })
      .map((el) => {
        const background = under(el);
        return { on: `${el.tagName.toLowerCase()}.${el.classList[0] ?? ""}`, colour: over(rgba(getComputedStyle(el).outlineColor), background), background };
      });
  });
  assert.ok(outlines.length > 0, `${what}: the focused control draws no outline`);
  const faint = outlines.filter((o) => contrast(o.colour, o.background) < minimumContrast).map((o) => `${o.on} (${contrast(o.colour, o.background).toFixed(2)}:1)`);
  assert.deepEqual(faint, [], `${what}: outlines of the focused control that do not stand out by 3:1`);
}

// Tabs once round from where the focus is (see tabRound) and fails naming every stop whose look
// does not change by 3:1 when it has the focus. Answers the stops' names in order.
export async function assertEveryStopShowsFocus(page, comparer, what) {
  const stops = await tabRound(page);
  const unfocused = await unfocusedPictures(page, stops);
  const unseen = [];
  for (const [i, stop] of stops.entries()) {
    const { changed, strong } = await comparer.compare(stop.focused.png, unfocused[i]);
    if (strong < minimumPixels) unseen.push(`${stop.name} (${changed} pixels change, ${strong} of them by 3:1)`);
  }
  assert.deepEqual(unseen, [], `${what}: stops that do not show the focus, of ${stops.map((s) => s.name).join(" | ")}`);
  return stops.map((s) => s.name);
}
