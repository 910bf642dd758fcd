#!/usr/bin/env node
// Writes interface/app/palette.css: the colour scales of Tailwind (gray-50 … blue-950) in the
// shades this interface uses, for the light and the dark appearance.
//
// The views keep their colour names (text-gray-400, bg-amber-100, bg-white …); only the shades
// behind the names change, so that every text meets WCAG AA against the backgrounds it sits on:
//   light: 50–300 stay Tailwind's (backgrounds, borders); 400 and darker are darkened, where
//          needed, until they reach a contrast floor against white that still holds on the light
//          tinted backgrounds (gray-100, a scale's own 100);
//   dark:  the scales turn round. white is the card surface, 50 the page beneath it, 100–300
//          dark tinted fills and borders, 400–950 lighter and lighter texts with a floor against
//          the lightest dark fill they sit on (gray-200, their own 100). A solid chip such as
//          bg-blue-600 text-white becomes a light fill with dark text, with the same contrast.
// Hue and chroma come from Tailwind's own table; only the lightness is searched. Every value is
// written as #rrggbb after gamut mapping, and the contrasts are checked on those rounded values.
//   node scripts/palette.mjs          write the file
//   node scripts/palette.mjs --check  fail when the file is not what this script writes
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const OUT = join(root, 'interface', 'app', 'palette.css');
const require = createRequire(join(root, 'package.json'));
const themeCss = readFileSync(join(dirname(require.resolve('tailwindcss/package.json')), 'theme.css'), 'utf8');

const SHADES = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950];
// The scales the views use (gray first: the others are checked against its fills).
const FAMILIES = ['gray', 'slate', 'red', 'orange', 'amber', 'yellow', 'lime', 'green', 'emerald', 'teal', 'cyan', 'sky',
  'blue', 'indigo', 'violet', 'purple', 'fuchsia', 'pink', 'rose'];
const scales = {};
for (const m of themeCss.matchAll(/--color-([a-z]+)-(\d+):\s*oklch\(([\d.]+)%\s+([\d.]+)\s+([\d.]+)\)/g)) {
  if (FAMILIES.includes(m[1])) (scales[m[1]] ??= {})[Number(m[2])] = { l: Number(m[3]) / 100, c: Number(m[4]), h: Number(m[5]) };
}
for (const name of FAMILIES) {
  if (SHADES.some((s) => !scales[name]?.[s])) throw new Error(`tailwindcss/theme.css: the ${name} scale is incomplete`);
}

// --- colour arithmetic: OKLCH -> linear sRGB -> #rrggbb, WCAG relative luminance -------------
function oklchToLinear({ l, c, h }) {
  const a = c * Math.cos((h * Math.PI) / 180);
  const b = c * Math.sin((h * Math.PI) / 180);
  const l_ = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m_ = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s_ = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
  return [
    4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_,
    -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_,
    -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_,
  ];
}
const inGamut = (rgb) => rgb.every((v) => v >= -1e-6 && v <= 1 + 1e-6);
/** The colour with its chroma reduced until it fits sRGB; answers #rrggbb. */
function toHex(colour) {
  let lo = 0, hi = colour.c;
  if (!inGamut(oklchToLinear(colour))) {
    for (let i = 0; i < 30; i++) {
      const mid = (lo + hi) / 2;
      if (inGamut(oklchToLinear({ ...colour, c: mid }))) lo = mid; else hi = mid;
    }
    colour = { ...colour, c: lo };
  }
  const encode = (v) => {
    v = Math.min(1, Math.max(0, v));
    const s = v <= 0.0031308 ? 12.92 * v : 1.055 * v ** (1 / 2.4) - 0.055;
    return Math.round(s * 255).toString(16).padStart(2, '0');
  };
  return `#${oklchToLinear(colour).map(encode).join('')}`;
}
function luminance(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const s = parseInt(hex.slice(i, i + 2), 16) / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
export function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}
/** The lightness (searched from `from` towards `to`) at which `ok` first holds. */
function searchLightness(colour, from, to, ok) {
  const steps = 400;
  for (let i = 0; i <= steps; i++) {
    const l = from + ((to - from) * i) / steps;
    const hex = toHex({ ...colour, l });
    if (ok(hex)) return hex;
  }
  return toHex({ ...colour, l: to });
}

// --- light ------------------------------------------------------------------------------------
// Contrast floors against white; against gray-100 and a scale's own 100 they come out at 4.5:1 or
// better (checked below).
const LIGHT_FLOOR = { 400: 5.0, 500: 5.4, 600: 6.0, 700: 7.2, 800: 9.5, 900: 12.5, 950: 15.5 };
const light = {};
for (const [name, scale] of Object.entries(scales)) {
  light[name] = {};
  for (const shade of SHADES) {
    const base = scale[shade];
    const tailwind = toHex(base);
    if (shade < 400) { light[name][shade] = tailwind; continue; }
    const need = (hex) => contrast(hex, '#ffffff') >= LIGHT_FLOOR[shade]
      && contrast(hex, light[name][100]) >= 4.5 && contrast(hex, light.gray?.[100] ?? '#f3f4f6') >= 4.5;
    light[name][shade] = need(tailwind) ? tailwind : searchLightness(base, base.l, 0, need);
  }
}

// --- dark -------------------------------------------------------------------------------------
const DARK_SURFACE = toHex({ l: 0.215, c: 0.012, h: scales.gray[900].h });
const DARK_FILL = { gray: { 50: 0.165, 100: 0.26, 200: 0.3, 300: 0.385 }, tint: { 50: 0.255, 100: 0.295, 200: 0.36, 300: 0.45 } };
const TINT_CHROMA = { 50: 0.035, 100: 0.05, 200: 0.07, 300: 0.09 };
// Floors against the lightest dark fill a text sits on (gray-200 and its own 100).
const DARK_FLOOR = { 400: 4.6, 500: 5.2, 600: 5.9, 700: 7.0, 800: 8.5, 900: 10.5, 950: 12 };
const GRAYISH = new Set(['gray', 'slate']);
const dark = {};
for (const [name, scale] of Object.entries(scales)) {
  dark[name] = {};
  const grayish = GRAYISH.has(name);
  for (const shade of [50, 100, 200, 300]) {
    const base = scale[600];
    const l = (grayish ? DARK_FILL.gray : DARK_FILL.tint)[shade];
    const c = grayish ? Math.min(base.c, 0.012) : Math.min(base.c, TINT_CHROMA[shade]);
    dark[name][shade] = toHex({ l, c, h: base.h });
  }
}
// Dark texts keep the hue of the scale's 400 shade (its most characteristic one) and lose chroma
// as they lighten, so that the light end reads as a tinted white rather than a pastel.
const DARK_CHROMA = { 400: 0.17, 500: 0.17, 600: 0.16, 700: 0.14, 800: 0.11, 900: 0.07, 950: 0.04 };
for (const [name, scale] of Object.entries(scales)) {
  for (const shade of SHADES.filter((s) => s >= 400)) {
    const colour = { l: 0.5, c: Math.min(scale[shade].c, DARK_CHROMA[shade]), h: scale[400].h };
    const backs = [dark.gray[200], dark[name][100], DARK_SURFACE];
    const need = (hex) => backs.every((b) => contrast(hex, b) >= DARK_FLOOR[shade]);
    dark[name][shade] = searchLightness(colour, 0.5, 0.99, need);
  }
}

// --- the checks the views rely on ---------------------------------------------------------------
const failures = [];
function expect(what, fg, bg, floor) {
  const ratio = contrast(fg, bg);
  if (ratio < floor) failures.push(`${what}: ${ratio.toFixed(2)} < ${floor}`);
}
for (const [mode, p, white] of [['light', light, '#ffffff'], ['dark', dark, DARK_SURFACE]]) {
  for (const name of Object.keys(scales)) {
    for (const shade of [400, 500, 600, 700, 800, 900]) {
      for (const bg of [50, 100]) expect(`${mode} ${name}-${shade} on ${name}-${bg}`, p[name][shade], p[name][bg], 4.5);
      expect(`${mode} ${name}-${shade} on white`, p[name][shade], white, 4.5);
      expect(`${mode} ${name}-${shade} on gray-100`, p[name][shade], p.gray[100], 4.5);
      // A solid chip: text-white on bg-<name>-500 … 900.
      if (shade >= 500) expect(`${mode} white on ${name}-${shade}`, white, p[name][shade], 4.5);
    }
  }
}
if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}

// --- output ---------------------------------------------------------------------------------------
const lines = [];
lines.push('/* Written by scripts/palette.mjs; edit the script, not this file. */');
lines.push('');
lines.push('/* Light: Tailwind\'s scales with their text shades deepened to WCAG AA. */');
lines.push('@theme {');
for (const [name, shades] of Object.entries(light)) {
  for (const shade of SHADES) lines.push(`  --color-${name}-${shade}: ${shades[shade]};`);
}
lines.push('}');
lines.push('');
lines.push('/* Dark: set on the root element by the appearance choice (interface/public/appearance.js). */');
lines.push(':root[data-appearance="dark"] {');
lines.push('  color-scheme: dark;');
lines.push(`  --color-white: ${DARK_SURFACE};`);
lines.push(`  --color-accent: ${dark.blue[600]};`);
for (const [name, shades] of Object.entries(dark)) {
  for (const shade of SHADES) lines.push(`  --color-${name}-${shade}: ${shades[shade]};`);
}
lines.push('}');
const text = `${lines.join('\n')}\n`;

if (process.argv.includes('--check')) {
  const current = readFileSync(OUT, 'utf8');
  if (current !== text) {
    console.error('interface/app/palette.css is not what scripts/palette.mjs writes: run node scripts/palette.mjs');
    process.exit(1);
  }
} else {
  writeFileSync(OUT, text);
  console.log(`wrote ${OUT}`);
}
