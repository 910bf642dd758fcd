import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The entry page's starter (public/start.js): the interface's stylesheet, then its script, once
// the page has drawn a frame, or after a while without one.
const starter = readFileSync(resolve(__dirname, '../public/start.js'), 'utf8');

function runStarter(attributes: Record<string, string>) {
  const tag = document.createElement('script');
  for (const [k, v] of Object.entries(attributes)) tag.setAttribute(k, v);
  Object.defineProperty(document, 'currentScript', { value: tag, configurable: true });
  try {
    new Function(starter)();
  } finally {
    Object.defineProperty(document, 'currentScript', { value: null, configurable: true });
  }
}
const stylesheet = () => document.head.querySelector<HTMLLinkElement>('link[rel="stylesheet"]');
const entry = () => document.body.querySelector<HTMLScriptElement>('script[type="module"]');

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
  document.head.innerHTML = '';
  document.body.innerHTML = '<div id="root"></div>';
});
const requestFrame = window.requestAnimationFrame;
afterEach(() => {
  vi.useRealTimers();
  window.requestAnimationFrame = requestFrame;
});

describe('the entry page starter', () => {
  it('applies the stylesheet after the first frame and runs the entry script once it has loaded', () => {
    runStarter({ 'data-style': '/assets/index.css', 'data-entry': '/assets/index.js' });
    expect(stylesheet()).toBeNull();
    vi.advanceTimersByTime(20); // a frame, then the task after it
    expect(stylesheet()?.getAttribute('href')).toBe('/assets/index.css');
    expect(entry()).toBeNull();
    stylesheet()!.dispatchEvent(new Event('load'));
    expect(entry()?.getAttribute('src')).toBe('/assets/index.js');
    vi.advanceTimersByTime(1000);
    expect(document.querySelectorAll('script[type="module"]')).toHaveLength(1);
    expect(document.querySelectorAll('link[rel="stylesheet"]')).toHaveLength(1);
  });

  it('starts without a frame (a tab in the background), and without its stylesheet when that fails', () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] }); // no frame is ever drawn
    window.requestAnimationFrame = () => 0;
    runStarter({ 'data-style': '/assets/index.css', 'data-entry': '/assets/index.js' });
    vi.advanceTimersByTime(299);
    expect(stylesheet()).toBeNull();
    vi.advanceTimersByTime(1);
    stylesheet()!.dispatchEvent(new Event('error'));
    expect(entry()?.getAttribute('src')).toBe('/assets/index.js');
  });

  it('runs the entry script straight away where no stylesheet is named, and nothing without an entry', () => {
    runStarter({ 'data-entry': '/assets/index.js' });
    vi.advanceTimersByTime(20);
    expect(entry()?.getAttribute('src')).toBe('/assets/index.js');
    document.body.innerHTML = '';
    runStarter({});
    vi.advanceTimersByTime(1000);
    expect(entry()).toBeNull();
  });
});
