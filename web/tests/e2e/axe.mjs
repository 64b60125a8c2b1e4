// axe-core's WCAG A and AA checks on a page, run by the test driver (so the page's own script
// policy does not apply) once the page's fades have ended: a colour caught mid-transition fails
// the contrast rule. Endless animations, such as the streaming cursor's blink, are not waited for.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";

const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const wcagTags = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

// The page follows the system's scheme through a script that sets the root's class after the media
// change, so a check made before that class is set would see the old scheme's colours, or a mix.
export async function emulateScheme(page, colorScheme) {
  await page.emulateMedia({ colorScheme });
  await page.waitForFunction((scheme) => document.documentElement.classList.contains(scheme), colorScheme);
}

export async function assertNoViolations(page, state, { extraTags = [] } = {}) {
  // The finite animations running now end (or are cancelled) first: their colours are in between.
  await page.evaluate(() =>
    Promise.allSettled(
      document
        .getAnimations()
        .filter((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished),
    ),
  );
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const found = await page.evaluate(
    async (values) =>
      (await window.axe.run(document, { runOnly: { type: "tag", values } })).violations.map(
        (v) => `${v.id}: ${v.nodes.map((n) => `${n.target.join(" ")} ${n.failureSummary}`).join("; ")}`,
      ),
    [...wcagTags, ...extraTags],
  );
  assert.deepEqual(found, [], `axe in ${state}`);
}
