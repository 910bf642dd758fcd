import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useDeferredValue, useMemo, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fakeLayout, type FakeLayout } from '../testing/fakeLayout';
import { OutOfSight, WindowedList, WINDOW_FROM, type WindowedColumns } from './WindowedList';

interface Row {
  id: number;
  name: string;
}

const rowsOf = (n: number): Row[] => Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `文档 ${i + 1}` }));
const keyOf = (r: Row) => String(r.id);
// jsdom's window is 1024 × 768: at 48 px a row about 16 rows are on screen.
const ROW = 48;

function List({ items, columns, focusableItems }: { items: Row[]; columns?: WindowedColumns; focusableItems?: boolean }) {
  return (
    <>
      <button type="button">之前</button>
      <WindowedList
        items={items}
        itemKey={keyOf}
        estimateSize={ROW}
        gap={8}
        columns={columns}
        label="文档"
        focusableItems={focusableItems}
        renderItem={(r) =>
          focusableItems ? <span>{r.name}</span> : <button type="button">{`打开 ${r.name}`}</button>
        }
      />
      <button type="button">之后</button>
    </>
  );
}

const listItems = () => within(screen.getByRole('list', { name: '文档' })).queryAllByRole('listitem');
const names = () => listItems().map((li) => li.textContent);

// The list starts `listTop` px down the page; a grid is `gridWidth` px wide.
let gridWidth = 0;
let listTop = 0;
let layout: FakeLayout;
beforeEach(() => {
  gridWidth = 0;
  listTop = 0;
  layout = fakeLayout((el) => (el.getAttribute('aria-label') === '文档' ? { top: listTop, width: gridWidth } : {}));
});
const scrollWindowTo = (y: number) => layout.scrollTo(y);

afterEach(() => layout.restore());

describe('WindowedList', () => {
  it('a list of 1,000 keeps only the screen and a margin in the page, each item placed in the whole', () => {
    render(<List items={rowsOf(1000)} />);
    const shown = listItems();
    expect(shown.length).toBeGreaterThan(10);
    expect(shown.length).toBeLessThan(40);
    for (const li of shown) {
      expect(li).toHaveAttribute('aria-setsize', '1000');
      expect(li.textContent).toBe(`打开 文档 ${li.getAttribute('aria-posinset')}`);
    }
    // The first and the last are always there, so that Tab from either side enters at the end.
    expect(shown[0]).toHaveAttribute('aria-posinset', '1');
    expect(shown[shown.length - 1]).toHaveAttribute('aria-posinset', '1000');
  });

  it('the list is as tall as all its rows and their gaps, and places a row where it belongs, wherever the list starts in the page', () => {
    listTop = 300;
    render(<List items={rowsOf(1000)} />);
    const list = screen.getByRole('list', { name: '文档' });
    expect(list.style.height).toBe(`${1000 * ROW + 999 * 8}px`);
    const last = listItems().at(-1)!;
    expect(last.style.transform).toBe(`translateY(${999 * (ROW + 8)}px)`);
    scrollWindowTo(300 + 500 * (ROW + 8));
    const row501 = listItems().find((li) => li.getAttribute('aria-posinset') === '501')!;
    expect(row501.style.transform).toBe(`translateY(${500 * (ROW + 8)}px)`);
  });

  it.each([
    ['a short list', WINDOW_FROM - 1],
    ['a single item', 1],
  ])('%s is written out whole', (_name, n) => {
    render(<List items={rowsOf(n)} />);
    expect(names()).toEqual(rowsOf(n).map((r) => `打开 ${r.name}`));
  });

  it('scrolling brings the rows of the new place in and takes those left behind out', () => {
    render(<List items={rowsOf(1000)} />);
    scrollWindowTo(500 * (ROW + 8));
    const at = listItems().map((li) => Number(li.getAttribute('aria-posinset')));
    expect(at).toContain(501);
    expect(at).not.toContain(5);
    expect(at.length).toBeLessThan(40);
    // In document order, and the order of the whole.
    expect(at).toEqual([...at].sort((a, b) => a - b));
  });

  it('Tab walks all 1,000 items in order and then leaves the list; Shift+Tab walks back', { timeout: 90_000 }, async () => {
    const user = userEvent.setup();
    render(<List items={rowsOf(1000)} />);
    screen.getByRole('button', { name: '之前' }).focus();
    let most = 0;
    for (let i = 1; i <= 1000; i++) {
      await user.tab();
      expect(document.activeElement).toHaveTextContent(`打开 文档 ${i}`);
      most = Math.max(most, listItems().length);
    }
    expect(most).toBeLessThan(40);
    await user.tab();
    expect(document.activeElement).toHaveTextContent('之后');
    for (let i = 1000; i >= 980; i--) {
      await user.tab({ shift: true });
      expect(document.activeElement).toHaveTextContent(`打开 文档 ${i}`);
    }
  });

  it('items without a control of their own are Tab stops when asked', async () => {
    const user = userEvent.setup();
    render(<List items={rowsOf(300)} focusableItems />);
    screen.getByRole('button', { name: '之前' }).focus();
    for (let i = 1; i <= 60; i++) await user.tab();
    expect(document.activeElement).toHaveAttribute('aria-posinset', '60');
    expect(document.activeElement).toHaveTextContent('文档 60');
  });

  it('items with nothing to focus are passed over, up to the control after the list', async () => {
    const user = userEvent.setup();
    const items = rowsOf(200);
    render(
      <>
        <WindowedList
          items={items}
          itemKey={keyOf}
          estimateSize={ROW}
          label="文档"
          renderItem={(r) => (r.id % 50 === 1 ? <button type="button">{r.name}</button> : <span>{r.name}</span>)}
        />
        <button type="button">之后</button>
      </>,
    );
    act(() => screen.getByRole('button', { name: '文档 1' }).focus());
    await user.tab();
    expect(document.activeElement).toHaveTextContent('文档 51');
    await user.tab();
    expect(document.activeElement).toHaveTextContent('文档 101');
    await user.tab();
    await user.tab();
    expect(document.activeElement).toHaveTextContent('之后');
    await user.tab({ shift: true });
    expect(document.activeElement).toHaveTextContent('文档 151');
  });

  it('an item holding the focus stays in the page while the list scrolls far from it', () => {
    render(<List items={rowsOf(1000)} />);
    const third = screen.getByRole('button', { name: '打开 文档 3' });
    act(() => third.focus());
    scrollWindowTo(700 * (ROW + 8));
    expect(third).toBeInTheDocument();
    expect(document.activeElement).toBe(third);
    expect(names()).toContain('打开 文档 701');
    // Once the focus leaves, it goes like any other row.
    act(() => screen.getByRole('button', { name: '之后' }).focus());
    expect(third).not.toBeInTheDocument();
  });

  it('a filter typed over a windowed list gives the positions of what is left', async () => {
    const user = userEvent.setup();
    const all = rowsOf(1000);
    function Filtered() {
      const [text, setText] = useState('');
      const deferred = useDeferredValue(text);
      const items = useMemo(() => all.filter((r) => r.name.includes(deferred)), [deferred]);
      return (
        <>
          <input aria-label="筛选" value={text} onChange={(e) => setText(e.target.value)} />
          <WindowedList items={items} itemKey={keyOf} estimateSize={ROW} label="文档" renderItem={(r) => <button type="button">{r.name}</button>} />
        </>
      );
    }
    render(<Filtered />);
    await user.type(screen.getByRole('textbox', { name: '筛选' }), '7');
    // 7, 17, …, 997 and the seventies and 700s: 271 names hold a 7.
    const shown = listItems();
    expect(shown.length).toBeLessThan(40);
    for (const li of shown) {
      expect(li).toHaveAttribute('aria-setsize', '271');
      expect(li.textContent).toContain('7');
    }
    expect(shown[0]).toHaveTextContent('文档 7');
    expect(shown[1]).toHaveTextContent('文档 17');
    expect(shown[1]).toHaveAttribute('aria-posinset', '2');
    expect(shown[shown.length - 1]).toHaveTextContent('文档 997');
  });

  it('a grid puts as many cards in a row as fit, reads left to right, and Tab crosses rows in order', async () => {
    const user = userEvent.setup();
    gridWidth = 1000;
    render(<List items={rowsOf(600)} columns={{ minWidth: 300, max: 4 }} />);
    const list = screen.getByRole('list', { name: '文档' });
    const firstRow = list.firstElementChild as HTMLElement;
    // 3 cards of at least 300 px (with 8 px gaps) fit in 1,000 px.
    expect(within(firstRow).getAllByRole('listitem').map((li) => li.textContent)).toEqual(
      ['打开 文档 1', '打开 文档 2', '打开 文档 3'],
    );
    expect(listItems().length).toBeLessThan(100);
    screen.getByRole('button', { name: '之前' }).focus();
    for (let i = 1; i <= 90; i++) {
      await user.tab();
      expect(document.activeElement).toHaveTextContent(`打开 文档 ${i}`);
    }
  });

  it('a list that grows past the threshold starts windowing, and one that shrinks below it is whole again', () => {
    const { rerender } = render(<List items={rowsOf(10)} />);
    expect(listItems()).toHaveLength(10);
    rerender(<List items={rowsOf(1000)} />);
    expect(listItems().length).toBeLessThan(40);
    rerender(<List items={rowsOf(5)} />);
    expect(listItems()).toHaveLength(5);
    fireEvent.scroll(window);
    expect(listItems()).toHaveLength(5);
  });

  it('out of sight a windowed list puts nothing in the page and keeps up with nothing; shown again it is where it was', () => {
    // A panel kept mounted behind a tab: what is typed in it stays while its rows go.
    function Panel({ hidden }: { hidden: boolean }) {
      const [note, setNote] = useState('');
      return (
        <OutOfSight hidden={hidden}>
          <input aria-label="备注" value={note} onChange={(e) => setNote(e.target.value)} />
          <List items={rowsOf(1000)} />
        </OutOfSight>
      );
    }
    const { rerender } = render(<Panel hidden={false} />);
    fireEvent.change(screen.getByRole('textbox', { name: '备注' }), { target: { value: '未发送' } });
    scrollWindowTo(500 * (ROW + 8));
    expect(names()).toContain('打开 文档 501');
    rerender(<Panel hidden />);
    expect(listItems()).toHaveLength(0);
    // Scrolling another panel meanwhile brings nothing in.
    scrollWindowTo(0);
    expect(listItems()).toHaveLength(0);
    scrollWindowTo(500 * (ROW + 8));
    rerender(<Panel hidden={false} />);
    expect(screen.getByRole('textbox', { name: '备注' })).toHaveValue('未发送');
    expect(names()).toContain('打开 文档 501');
    for (const li of listItems()) expect(li).toHaveAttribute('aria-setsize', '1000');
  });

  it('a short list is written out whole, out of sight or not', () => {
    render(
      <OutOfSight hidden>
        <List items={rowsOf(12)} />
      </OutOfSight>,
    );
    expect(listItems()).toHaveLength(12);
  });
});
