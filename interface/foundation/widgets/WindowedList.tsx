// A list of any length: only the rows on screen, plus a margin, are in the page. It stays a list
// for assistive technology (each item says its place in the whole), Tab walks every item in
// order (the next one is brought in before focus moves to it), and an item that holds the focus
// stays mounted however far the list scrolls. A list shorter than `windowFrom` is written out
// whole, through the same markup.
import {
  createContext, memo, useCallback, useContext, useEffect, useId, useLayoutEffect, useMemo, useRef, useState,
  type CSSProperties, type FocusEvent, type KeyboardEvent, type ReactNode,
} from 'react';
import {
  defaultRangeExtractor, elementScroll, measureElement as measureFromLayout, observeElementOffset,
  observeElementRect, observeWindowOffset, observeWindowRect, useVirtualizer, windowScroll,
  type Range, type Rect, type Virtualizer,
} from '@tanstack/react-virtual';
import { focusableIn } from './Dialog';

/** Lists with at least this many items are windowed. */
export const WINDOW_FROM = 40;

const Hidden = createContext(false);

interface CellProps {
  item: unknown;
  index: number;
  render: (item: never, index: number) => ReactNode;
}

/**
 * One item's content, made again only when the item, its place or the way it is drawn change:
 * the list renders on every scroll step, the items that stay in the page do not.
 */
const Cell = memo(function Cell({ item, index, render }: CellProps) {
  return render(item as never, index);
});

/**
 * Marks what it holds as out of sight (a tab panel kept mounted behind another one): windowed
 * lists inside keep their items and state but put no rows in the page and follow no scrolling
 * until they are shown again.
 */
export function OutOfSight({ hidden, children }: { hidden: boolean; children: ReactNode }) {
  return <Hidden.Provider value={hidden}>{children}</Hidden.Provider>;
}

export interface WindowedColumns {
  /** The narrowest a card may be, in px: as many columns fit as the width allows… */
  minWidth: number;
  /** …up to this many. */
  max: number;
}

export interface WindowedListProps<T> {
  items: readonly T[];
  /** A key that stays with its item when the list changes (an id). */
  itemKey: (item: T, index: number) => string;
  renderItem: (item: T, index: number) => ReactNode;
  /** The height of a row (of an item, or of a row of cards) before it is measured, in px. */
  estimateSize: number;
  /** Space between rows (and between the cards of a row), in px. */
  gap?: number;
  /** Set for a grid of cards; without it the list is one column. */
  columns?: WindowedColumns;
  /** Rows kept in the page beyond each edge of the screen. */
  overscan?: number;
  windowFrom?: number;
  /** The list's accessible name. */
  label?: string;
  className?: string;
  itemClassName?: string | ((item: T, index: number) => string);
  /**
   * Makes each item a Tab stop of its own while the list is windowed, for items without a control
   * inside (a short list is all in the page for a screen reader to read).
   */
  focusableItems?: boolean;
  /** The scroller's size before it is measured (where there is no layout). */
  initialRect?: Rect;
  'data-testid'?: string;
}

type Scroller = Element | Window;

/** The nearest ancestor that scrolls vertically, or the window. */
function scrollerOf(node: Element | null): Scroller {
  for (let el = node?.parentElement ?? null; el !== null; el = el.parentElement) {
    const overflow = getComputedStyle(el).overflowY;
    if (overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') return el;
  }
  return window;
}

/** Where the list starts inside the scroller's content, in px. */
function offsetIn(list: Element, scroller: Scroller): number {
  const top = list.getBoundingClientRect().top;
  if (scroller instanceof Element) return Math.round(top - scroller.getBoundingClientRect().top + scroller.scrollTop);
  return Math.round(top + scroller.scrollY);
}

function columnCount(width: number, columns: WindowedColumns | undefined, gap: number): number {
  if (!columns || width <= 0) return 1;
  const fit = Math.floor((width + gap) / (columns.minWidth + gap));
  return Math.max(1, Math.min(columns.max, fit));
}

export function WindowedList<T>({
  items, itemKey, renderItem, estimateSize, gap = 0, columns, overscan = 6, windowFrom = WINDOW_FROM,
  label, className, itemClassName, focusableItems = false, initialRect, 'data-testid': testId,
}: WindowedListProps<T>) {
  const listId = useId();
  const listRef = useRef<HTMLElement | null>(null);
  const [scroller, setScroller] = useState<Scroller | null>(null);
  const [scrollMargin, setScrollMargin] = useState(0);
  const [width, setWidth] = useState(0);
  const windowed = items.length >= windowFrom;
  const outOfSight = useContext(Hidden);
  const live = windowed && !outOfSight;
  const grid = columns !== undefined;
  const cols = columnCount(width, columns, gap);
  const rowCount = Math.ceil(items.length / cols);

  const keys = useMemo(() => items.map((item, i) => itemKey(item, i)), [items, itemKey]);
  const indexOfKey = useMemo(() => new Map(keys.map((k, i) => [k, i])), [keys]);
  // The item holding the focus, and one about to receive it: both are kept in the page.
  const [focusedKey, setFocusedKey] = useState<string | null>(null);
  const [pinned, setPinned] = useState<number | null>(null);
  const pendingFocus = useRef<{ index: number; step: 1 | -1 } | null>(null);
  const focusedIndex = focusedKey === null ? undefined : indexOfKey.get(focusedKey);
  const focusedRow = focusedIndex === undefined ? null : Math.floor(focusedIndex / cols);
  const pinnedRow = pinned === null || pinned >= items.length ? null : Math.floor(pinned / cols);

  const setList = useCallback((node: HTMLElement | null) => {
    listRef.current = node;
  }, []);
  // The scroller is looked for only once the list is long enough to window: a short list (most
  // nested ones) costs no reading of styles when it comes into the page.
  useLayoutEffect(() => {
    const node = listRef.current;
    if (!windowed || scroller !== null || node === null) return;
    // Where the list starts is read with it: the first rows come in at their places at once.
    const found = scrollerOf(node);
    setScroller(found);
    setScrollMargin(offsetIn(node, found));
  }, [windowed, scroller]);

  // The width decides the columns of a grid.
  useLayoutEffect(() => {
    const node = listRef.current;
    if (!grid || node === null) return;
    const read = () => setWidth(Math.round(node.getBoundingClientRect().width));
    read();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(read);
    observer.observe(node);
    return () => observer.disconnect();
  }, [grid]);

  // What is above the list moves it down the scroller: read again when the scroller's content
  // changes size. (Read after each of the list's own renders instead, every list on a page forced
  // a layout of it at each of its renders: most of a view's opening.)
  const readMargin = useCallback(() => {
    const node = listRef.current;
    if (node === null || scroller === null) return;
    const at = offsetIn(node, scroller);
    setScrollMargin((m) => (m === at ? m : at));
  }, [scroller]);
  useLayoutEffect(() => {
    if (!live || scroller === null || typeof ResizeObserver === 'undefined') return;
    const content = scroller instanceof Element ? scroller.firstElementChild : document.body;
    if (content === null) return;
    const observer = new ResizeObserver(readMargin);
    observer.observe(content);
    return () => observer.disconnect();
  }, [live, scroller, readMargin]);

  const rangeExtractor = useCallback(
    (range: Range) => {
      const rows = new Set(defaultRangeExtractor(range));
      // The first and last rows are always present, so that Tab into the list from either side
      // lands on its first or last item.
      if (range.count > 0) {
        rows.add(0);
        rows.add(range.count - 1);
      }
      for (const r of [focusedRow, pinnedRow]) if (r !== null && r < range.count) rows.add(r);
      return [...rows].sort((a, b) => a - b);
    },
    [focusedRow, pinnedRow],
  );

  const onWindow = scroller !== null && !(scroller instanceof Element);
  // The window stands in for an element here: the observers given below are the window's own.
  const virtualizer = useVirtualizer<Element, HTMLElement>({
    useFlushSync: false,
    count: live && scroller !== null ? rowCount : 0,
    enabled: live && scroller !== null,
    getScrollElement: () => scroller as Element | null,
    estimateSize: () => estimateSize,
    getItemKey: (row) => keys[row * cols] ?? row,
    gap,
    overscan,
    scrollMargin,
    rangeExtractor,
    initialRect,
    // A row brought in keeps the size it had (or its estimate) until the resize observer reports
    // it, after the browser's own layout: measured at once, every list opening or scrolling
    // forced a layout of the page in the middle of its render. Without layout (a hidden tab, a
    // test) a row measures nothing: it keeps its estimate.
    measureElement: (el, entry, v) => {
      if (!entry) return v.itemSizeCache.get(v.options.getItemKey(v.indexFromElement(el))) ?? estimateSize;
      const size = measureFromLayout(el, entry, v);
      return size > 0 ? size : estimateSize;
    },
    observeElementRect: (onWindow ? observeWindowRect : observeElementRect) as never,
    observeElementOffset: (onWindow ? observeWindowOffset : observeElementOffset) as never,
    scrollToFn: ((offset: number, options: { adjustments?: number; behavior?: ScrollBehavior }, v: never) => {
      // A write of the offset the scroller is already at is left out.
      const now = scroller === null ? 0 : scroller instanceof Element ? scroller.scrollTop : scroller.scrollY;
      if (options.behavior !== 'smooth' && Math.abs(now - (offset + (options.adjustments ?? 0))) < 1) return;
      if (onWindow) windowScroll(offset, options, v);
      else elementScroll(offset, options, v);
    }) as never,
  }) as unknown as Virtualizer<Scroller, HTMLElement>;

  const rows: { index: number; start: number }[] = windowed
    ? virtualizer.getVirtualItems().map((r) => ({ index: r.index, start: r.start - scrollMargin }))
    : Array.from({ length: rowCount }, (_, index) => ({ index, start: 0 }));

  // Focus moved on by Tab goes to the item brought in for it.
  useLayoutEffect(() => {
    const want = pendingFocus.current;
    const list = listRef.current;
    if (want === null || list === null) return;
    const el = list.querySelector<HTMLElement>(`[data-windowed-item="${listId}"][data-item-index="${want.index}"]`);
    if (el === null) return;
    pendingFocus.current = null;
    const stops = focusableIn(el);
    if (el.tabIndex >= 0) stops.unshift(el);
    const stop = want.step === 1 ? stops[0] : stops[stops.length - 1];
    const next = want.index + want.step;
    if (stop !== undefined) {
      stop.focus();
      setPinned(null);
    } else if (next >= 0 && next < items.length) {
      // An item with nothing to focus is passed over.
      pendingFocus.current = { index: next, step: want.step };
      setPinned(next);
    } else {
      // Nothing further in the list to focus: on to what follows it (or precedes it).
      setPinned(null);
      const outside = focusableIn(document.body).filter((f) => !list.contains(f));
      const after = (f: HTMLElement) => (list.compareDocumentPosition(f) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
      const exit = want.step === 1 ? outside.find(after) : outside.filter((f) => !after(f)).pop();
      exit?.focus();
    }
  });

  const itemOf = (target: EventTarget | null): HTMLElement | null => {
    const list = listRef.current;
    if (!(target instanceof Element) || list === null) return null;
    const el = target.closest<HTMLElement>(`[data-windowed-item="${listId}"]`);
    return el !== null && list.contains(el) ? el : null;
  };

  // Tab into the list from outside enters at its first item (Shift+Tab at its last), whichever
  // items the browser finds in the page.
  const tabbing = useRef<{ shift: boolean } | null>(null);
  useEffect(() => {
    if (!windowed) return;
    const down = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Tab') tabbing.current = { shift: e.shiftKey };
    };
    const up = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Tab') tabbing.current = null;
    };
    document.addEventListener('keydown', down, true);
    document.addEventListener('keyup', up, true);
    return () => {
      document.removeEventListener('keydown', down, true);
      document.removeEventListener('keyup', up, true);
    };
  }, [windowed]);

  const onFocus = (e: FocusEvent) => {
    const el = itemOf(e.target);
    if (el === null) return;
    setFocusedKey(el.dataset.itemKey ?? null);
    const tab = tabbing.current;
    if (!windowed || tab === null || itemOf(e.relatedTarget) !== null || pendingFocus.current !== null) return;
    const entry = tab.shift ? items.length - 1 : 0;
    if (Number(el.dataset.itemIndex) === entry) return;
    pendingFocus.current = { index: entry, step: tab.shift ? -1 : 1 };
    setPinned(entry);
  };
  const onBlur = (e: FocusEvent) => {
    if (itemOf(e.relatedTarget) === null) setFocusedKey(null);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey || !windowed) return;
    const list = listRef.current;
    const active = document.activeElement;
    const el = itemOf(active);
    if (list === null || el === null || !(active instanceof HTMLElement)) return;
    const index = Number(el.dataset.itemIndex);
    const step = e.shiftKey ? -1 : 1;
    const target = index + step;
    if (target < 0 || target >= items.length) return;
    const stops = focusableIn(list);
    if (!stops.includes(active)) stops.unshift(active);
    const next = stops[stops.indexOf(active) + step];
    const nextIndex = next === undefined ? null : Number(itemOf(next)?.dataset.itemIndex);
    // The browser's own order holds while it stays within this item or goes to the next one.
    if (nextIndex === index || nextIndex === target) return;
    e.preventDefault();
    pendingFocus.current = { index: target, step };
    setPinned(target);
  };

  const itemLook = (item: T, index: number) =>
    typeof itemClassName === 'function' ? itemClassName(item, index) : itemClassName;
  const itemAttrs = (index: number) => ({
    'data-windowed-item': listId,
    'data-item-index': index,
    'data-item-key': keys[index],
    'aria-setsize': items.length,
    'aria-posinset': index + 1,
    tabIndex: focusableItems && windowed ? 0 : undefined,
  });

  const rowStyle = (start: number): CSSProperties | undefined =>
    windowed ? { position: 'absolute', top: 0, left: 0, width: '100%', transform: `translateY(${start}px)` } : undefined;
  const listStyle: CSSProperties = windowed
    ? { position: 'relative', height: virtualizer.getTotalSize() }
    : { display: 'flex', flexDirection: 'column', gap };
  const events = { onFocus, onBlur, onKeyDown };

  if (!grid) {
    return (
      <ul ref={setList} aria-label={label} className={className} style={listStyle} data-testid={testId} {...events}>
        {rows.map(({ index, start }) => {
          const item = items[index];
          return (
            <li
              key={keys[index]}
              ref={windowed ? virtualizer.measureElement : undefined}
              data-index={index}
              className={itemLook(item, index)}
              style={rowStyle(start)}
              {...itemAttrs(index)}
            >
              <Cell item={item} index={index} render={renderItem} />
            </li>
          );
        })}
      </ul>
    );
  }

  const cells: CSSProperties = { display: 'grid', gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))`, gap };
  return (
    <div ref={setList} role="list" aria-label={label} className={className} style={listStyle} data-testid={testId} {...events}>
      {rows.map(({ index: row, start }) => (
        <div
          key={keys[row * cols]}
          role="none"
          ref={windowed ? virtualizer.measureElement : undefined}
          data-index={row}
          style={{ ...cells, ...rowStyle(start) }}
        >
          {items.slice(row * cols, row * cols + cols).map((item, i) => {
            const index = row * cols + i;
            return (
              <div key={keys[index]} role="listitem" className={itemLook(item, index)} {...itemAttrs(index)}>
                <Cell item={item} index={index} render={renderItem} />
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}
