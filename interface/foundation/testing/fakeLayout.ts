// Test helper: jsdom lays nothing out, so a windowed list cannot tell where it is. This gives
// every element a place: `top` px down the page (0 unless `look` says otherwise) and `width` px
// wide, both moving up as the window scrolls; `scrollTo` scrolls the window as a user would.
import { act } from '@testing-library/react';
import { vi } from 'vitest';

export interface FakeLayout {
  scrollTo(y: number): void;
  restore(): void;
}

const setScrollY = (y: number) => Object.defineProperty(window, 'scrollY', { value: y, configurable: true });

export function fakeLayout(look: (el: HTMLElement) => { top?: number; width?: number } = () => ({})): FakeLayout {
  const spy = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const { top = 0, width = 0 } = look(this);
    const y = top - window.scrollY;
    return { x: 0, y, top: y, left: 0, bottom: y, right: width, width, height: 0, toJSON: () => ({}) } as DOMRect;
  });
  return {
    scrollTo(y) {
      act(() => {
        setScrollY(y);
        window.dispatchEvent(new Event('scroll'));
      });
    },
    restore() {
      spy.mockRestore();
      setScrollY(0);
    },
  };
}
