// axe-core in a page of the browser tests: the rules engine, and its colour functions for
// contrast measured from pixels.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// Puts `window.axe` into the page once.
export async function injectAxe(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ content: AXE_SOURCE });
}

// The colours of a PNG's pixels (a screenshot), decoded by the page: [[r, g, b], ...] row by row.
export async function pngPixels(page, png) {
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const bytes = context.getImageData(0, 0, image.width, image.height).data;
    const pixels = [];
    for (let i = 0; i < bytes.length; i += 4) pixels.push([bytes[i], bytes[i + 1], bytes[i + 2]]);
    return { width: image.width, height: image.height, pixels };
  }, png.toString("base64"));
}

// The contrast ratio of two colours given as [r, g, b] (WCAG 2.1), computed by axe in the page.
export async function contrastOf(page, a, b) {
  await injectAxe(page);
  return page.evaluate(([x, y]) => {
    const { Color, getContrast } = window.axe.commons.color;
    return getContrast(new Color(...x, 1), new Color(...y, 1));
  }, [a, b]);
}
