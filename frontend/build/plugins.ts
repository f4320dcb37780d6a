// Build plug-ins of the editor page: the inline diagnostics script of the start page, and the
// notices text of the libraries and fonts the page carries.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";
import type { Plugin } from "vite";
import license from "rollup-plugin-license";
import { HELP_LANGUAGES, renderHelpPage } from "../help/render";

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));

// Puts the diagnostics script, as it is written, inline in the start page before every other
// script, so that it runs even when the application bundle fails to load or parse.
export function pageDiagnosticsInline(): Plugin {
  return {
    name: "kestrane-page-diagnostics",
    transformIndexHtml: {
      order: "pre",
      handler(html) {
        const script = readFileSync(path.join(root, "src/diagnostics/page-diagnostics.js"), "utf8");
        if (script.includes("</script")) throw new Error("page diagnostics script must not contain </script");
        const marker = "<!-- page-diagnostics -->";
        if (!html.includes(marker)) throw new Error("start page lacks the page diagnostics marker");
        return html.replace(marker, `<script>\n${script}</script>`);
      },
    },
  };
}

// The placeholder string in src/views/layout/licenses.ts that the build replaces by the text.
export const NOTICES_MARKER = "__KESTRANE_LICENSE_NOTICES__";

const FONT_PACKAGES = ["@fontsource/inter", "@fontsource/noto-sans-jp", "@fontsource/noto-sans-sc"];

function fontNotices(): string {
  return FONT_PACKAGES.map((name) => {
    const dir = path.join(root, "node_modules", name);
    const pkg = JSON.parse(readFileSync(path.join(dir, "package.json"), "utf8"));
    const text = readFileSync(path.join(dir, "LICENSE"), "utf8").trim();
    return `${pkg.name} ${pkg.version} (font files)\nLicense: ${pkg.license}\n\n${text}`;
  }).join("\n\n---\n\n");
}

// Collects the licenses of the bundled libraries (by the license plug-in, from the modules
// that really end up in the bundle) and writes them, with the fonts' licenses, into the
// on-demand notices chunk.
export function licenseNotices(): Plugin[] {
  let collected = "";
  const collector = license({
    thirdParty: {
      includePrivate: false,
      output: (dependencies) => {
        collected = [...dependencies]
          .sort((a, b) => (a.name ?? "").localeCompare(b.name ?? ""))
          .map((dep) => {
            const head = `${dep.name} ${dep.version}\nLicense: ${dep.license ?? "unknown"}`;
            const text = (dep.licenseText ?? "").trim();
            return text ? `${head}\n\n${text}` : head;
          })
          .join("\n\n---\n\n");
      },
    },
  }) as Plugin;
  const writer: Plugin = {
    name: "kestrane-license-notices",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const text = [collected, fontNotices()].filter(Boolean).join("\n\n---\n\n");
      let written = false;
      for (const item of Object.values(bundle)) {
        if (item.type === "chunk" && item.code.includes(NOTICES_MARKER)) {
          item.code = item.code.split(JSON.stringify(NOTICES_MARKER)).join(JSON.stringify(text));
          written = !item.code.includes(NOTICES_MARKER);
        }
      }
      if (!written) this.error("the notices chunk was not found in the bundle");
    },
  };
  return [collector, writer];
}

// Writes the user guide's pages (help/<language>.html) into the build's output, rendered from the
// guide's text with the editor's own words and figures; scripts/pack-archive.mjs packs them with
// the guide's assets.
export function helpPages(): Plugin {
  return {
    name: "kestrane-help-pages",
    apply: "build",
    generateBundle() {
      for (const language of HELP_LANGUAGES) {
        this.emitFile({ type: "asset", fileName: `help/${language}.html`, source: renderHelpPage(language) });
      }
    },
  };
}
