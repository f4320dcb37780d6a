// The page's colours, written to the root element as CSS custom properties:
// "--theme-<name>" and "--theme-<name>-rgb" (the three channels as "r g b"), and for each
// signal colour "--signal-<kind>-indicator|foreground|background" with their "-rgb" twins.
export const THEME_COLORS: Record<string, string> = {
  "surface-shell-top": "#2a2c31",
  "surface-shell-bottom": "#1d1e22",
  "surface-panel": "#24262b",
  "surface-panel-raised": "#2d3036",
  "surface-panel-sunken": "#1b1c1f",
  "surface-header": "#202226",
  "surface-overlay": "#101114",
  "surface-input": "#16171a",
  "surface-hover": "#33363d",
  "surface-pressed": "#3b3f47",
  "text-primary": "#eceef1",
  "text-secondary": "#b8bcc4",
  "text-label": "#a1a1aa",
  "text-muted": "#8d929b",
  "text-disabled": "#5a5e66",
  "text-inverse": "#121316",
  "text-error": "#f26859",
  "outline-subtle": "#34373e",
  "outline-strong": "#4e5963",
  "outline-focus": "#70ffdd",
  "metal-ring-light": "#8d939c",
  "metal-ring-mid": "#5b6069",
  "metal-ring-dark": "#2f3238",
  "metal-face-top": "#3e4249",
  "metal-face-bottom": "#26282d",
  "metal-groove": "#17181b",
  "metal-highlight": "#c9ced6",
  "control-border": "#3d4148",
  "control-background": "#2a2d33",
  "control-background-hover": "#32363d",
  "control-foreground": "#dfe3e8",
  "control-track": "#f0f4f7",
  "control-indicator": "#f0f4f7",
  "control-selected": "#70ffdd",
  "dialog-background": "#232529",
  "dialog-border": "#3a3d44",
  "dialog-backdrop": "#0b0c0e",
  "dialog-accent": "#70ffdd",
  "dialog-danger": "#f26859",
  "plot-background": "#1b1c1f",
  "plot-grid": "#6f8195",
};

export const SIGNAL_COLORS = {
  hard: { indicator: "#f26859", foreground: "#ce6b61", background: "#7a4b46" },
  soft: { indicator: "#e1b84b", foreground: "#d4b26b", background: "#756343" },
  normal: { indicator: "#70ffdd", foreground: "#91cdbf", background: "#487f73" },
} as const;

export const ACCENT_COLOR = SIGNAL_COLORS.normal.indicator;

export function rgbChannels(color: string): string {
  const match = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(color);
  if (!match) throw new Error(`theme color must be #rrggbb: ${color}`);
  return [match[1], match[2], match[3]].map((hex) => parseInt(hex!, 16)).join(" ");
}

// `a` and `b` mixed in sRGB, `amount` of `a` (0..1), as an opaque #rrggbb colour.
export function mix(a: string, b: string, amount: number): string {
  const [ra, ga, ba] = rgbChannels(a).split(" ").map(Number);
  const [rb, gb, bb] = rgbChannels(b).split(" ").map(Number);
  const channel = (x: number, y: number) => Math.round(x * amount + y * (1 - amount)).toString(16).padStart(2, "0");
  return `#${channel(ra!, rb!)}${channel(ga!, gb!)}${channel(ba!, bb!)}`;
}

export function applyTheme(root: HTMLElement = document.documentElement): void {
  const set = (name: string, color: string) => {
    const rgb = rgbChannels(color);
    root.style.setProperty(name, color);
    root.style.setProperty(`${name}-rgb`, rgb);
  };
  for (const [name, color] of Object.entries(THEME_COLORS)) set(`--theme-${name}`, color);
  for (const [kind, shades] of Object.entries(SIGNAL_COLORS)) {
    for (const [shade, color] of Object.entries(shades)) set(`--signal-${kind}-${shade}`, color);
  }
}
