// Renders the user guide's language pages from help/guide.ts. Every page has the same
// structure; only the text differs.
import { LANGUAGES, type Language } from "../src/i18n/languages";
import { guideFor, type Paragraph } from "./guide";

export const HELP_LANGUAGES: readonly Language[] = LANGUAGES;
const NUMBERS = ["①", "②", "③", "④", "⑤", "⑥"];

function escape(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

function paragraph(item: Paragraph): string {
  if (Array.isArray(item)) return `<ul>${item.map((line) => `<li>${escape(line)}</li>`).join("")}</ul>`;
  return `<p>${escape(item)}</p>`;
}

export function renderHelpPage(language: Language): string {
  const guide = guideFor(language);
  if (guide.controls.length !== NUMBERS.length) throw new Error(`${language}: six controls expected`);
  const intro = guide.intro.map((item) => `        ${paragraph(item)}`).join("\n");
  const controls = guide.controls
    .map(([name, text], index) => `          <li><span class="control-number">${NUMBERS[index]}</span><span><strong>${escape(name)}</strong>: ${escape(text)}</span></li>`)
    .join("\n");
  const faq = guide.faq
    .map(([question, answer, id]) => {
      const anchor = id ? ` id="${escape(id)}"` : "";
      return `      <details${anchor}>\n        <summary>${escape(question)}</summary>\n        <div class="details-body">${answer.map(paragraph).join("")}</div>\n      </details>`;
    })
    .join("\n");
  return `<!doctype html>
<html lang="${language}">
  <head>
    <meta charset="utf-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1" />
    <title>${escape(guide.title)}</title>
    <link rel="stylesheet" href="./assets/help.css" />
  </head>
  <body>
    <main>
      <h1>${escape(guide.title)}</h1>
      <img class="controls-diagram" src="./assets/kestrane_controls.png" alt="${escape(guide.diagramAlt)}" width="960" height="480" />
      <section class="controls">
        <h2>${escape(guide.controlsHeading)}</h2>
${intro}
        <ol class="control-list">
${controls}
        </ol>
      </section>
      <section class="faq">
        <h2>${escape(guide.faqHeading)}</h2>
${faq}
      </section>
    </main>
    <script src="./assets/help.js"></script>
  </body>
</html>
`;
}
