// Zarn Adjust's numbers: the window of input peaks it looks at, the level below which it declines,
// the length of its glide, and its targets (the menu's three, and the button's while no factory
// preset, which brings its own, is active).
export const WINDOW_MS = 4000;
export const TOO_QUIET_DB = -18;
export const ANIMATION_MS = 200;

export const USER_PRESET_TARGET_DB = 3;

export const ZARN_TARGETS = [
  { key: "subtle", db: 1 },
  { key: "normal", db: 3 },
  { key: "aggressive", db: 6 },
] as const;
