// The one employee picker of every view: a button that shows the chosen employee (a long name cut
// with an ellipsis, whole in its title and to screen readers) and opens a searchable list. The
// list is a combobox: type to filter by name or role, arrows and Home/End to move, Enter to pick,
// Escape to close; focus comes back to the button.
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Bot, Check, ChevronDown, Search } from 'lucide-react';
import type { Employee, Id } from '../types';

export interface EmployeePickerProps {
  employees: readonly Employee[];
  /** The chosen employee's id; null when none (or, with `allLabel`, all of them). */
  value: Id | null;
  onChange: (id: Id | null) => void;
  /** The visible label before the button, such as "员工：". */
  label: string;
  /** What the button shows while nothing is chosen. */
  placeholder?: string;
  /** When given, a first entry meaning "no one in particular" (it picks null). */
  allLabel?: string;
  testId?: string;
  className?: string;
  /** Width classes of the button (it never grows past them: the name is cut instead). */
  buttonClassName?: string;
  disabled?: boolean;
}

interface Entry {
  id: Id | null;
  name: string;
  role: string;
}

const sameId = (a: Id | null, b: Id | null) => (a === null || b === null ? a === b : String(a) === String(b));

/** The entries whose name or role contains the text, ignoring case; the "all" entry stays first. */
export function filterEntries<T extends { name: string; role: string; id: Id | null }>(entries: readonly T[], text: string): T[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return [...entries];
  return entries.filter((e) => e.id === null || e.name.toLowerCase().includes(needle) || e.role.toLowerCase().includes(needle));
}

export function EmployeePicker({
  employees,
  value,
  onChange,
  label,
  placeholder = '选择员工',
  allLabel,
  testId = 'employee-picker',
  className = '',
  buttonClassName = 'max-w-[16rem]',
  disabled = false,
}: EmployeePickerProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const id = useId();
  const labelId = `${id}-label`;
  const valueId = `${id}-value`;
  const listId = `${id}-list`;
  const optionId = (i: number) => `${id}-option-${i}`;

  const entries = useMemo<Entry[]>(() => {
    const staff = employees.map((e) => ({ id: e.id, name: String(e.name ?? ''), role: String(e.role ?? '') }));
    return allLabel === undefined ? staff : [{ id: null, name: allLabel, role: '' }, ...staff];
  }, [employees, allLabel]);
  const shown = useMemo(() => filterEntries(entries, query), [entries, query]);
  const chosen = entries.find((e) => sameId(e.id, value) && (e.id !== null || allLabel !== undefined)) ?? null;
  const text = chosen ? chosen.name : placeholder;

  const openList = (start = '') => {
    if (disabled) return;
    setQuery(start);
    const list = filterEntries(entries, start);
    const at = list.findIndex((e) => sameId(e.id, value));
    setActive(at >= 0 && !start ? at : 0);
    setOpen(true);
  };
  const close = (focusButton: boolean) => {
    setOpen(false);
    setQuery('');
    if (focusButton) button.current?.focus();
  };
  const pick = (entry: Entry | undefined) => {
    if (!entry) return;
    close(true);
    if (!sameId(entry.id, value)) onChange(entry.id);
  };

  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);

  // The active entry stays in sight while the arrows move it.
  useEffect(() => {
    if (!open) return;
    const el = list.current?.querySelector<HTMLElement>(`[data-index="${active}"]`);
    el?.scrollIntoView?.({ block: 'nearest' });
  }, [open, active]);

  // A press outside closes the list without a choice.
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) close(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const onButtonKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      openList();
    } else if (e.key.length === 1 && e.key !== ' ' && !e.ctrlKey && !e.metaKey && !e.altKey) {
      // Typing on the closed picker starts the search with that key.
      e.preventDefault();
      openList(e.key);
    }
  };

  const onInputKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    const last = shown.length - 1;
    switch (e.key) {
      case 'ArrowDown':
        e.preventDefault();
        setActive((i) => (last < 0 ? 0 : i >= last ? 0 : i + 1));
        break;
      case 'ArrowUp':
        e.preventDefault();
        setActive((i) => (last < 0 ? 0 : i <= 0 ? last : i - 1));
        break;
      case 'Home':
        e.preventDefault();
        setActive(0);
        break;
      case 'End':
        e.preventDefault();
        setActive(Math.max(0, last));
        break;
      case 'Enter':
        e.preventDefault();
        pick(shown[active]);
        break;
      case 'Escape':
        e.preventDefault();
        e.stopPropagation();
        close(true);
        break;
      case 'Tab':
        close(false);
        break;
    }
  };

  return (
    <div ref={root} className={`relative flex min-w-0 items-center gap-2 text-sm text-gray-600 ${className}`}>
      <span id={labelId} className="shrink-0">
        {label}
      </span>
      <button
        ref={button}
        type="button"
        data-testid={testId}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-labelledby={`${labelId} ${valueId}`}
        title={chosen ? chosen.name : undefined}
        disabled={disabled}
        onClick={() => (open ? close(false) : openList())}
        onKeyDown={onButtonKey}
        className={`inline-flex min-w-0 items-center gap-1.5 rounded-lg border border-gray-200 bg-white px-3 py-1.5 text-sm font-medium text-gray-800 outline-none transition-colors hover:border-gray-300 focus-visible:border-accent focus-visible:ring-2 focus-visible:ring-blue-100 disabled:opacity-50 ${buttonClassName}`}
      >
        <Bot className="h-4 w-4 shrink-0 text-accent" aria-hidden />
        <span id={valueId} className="min-w-0 truncate">
          {text}
        </span>
        <ChevronDown className={`h-4 w-4 shrink-0 text-gray-400 transition-transform ${open ? 'rotate-180' : ''}`} aria-hidden />
      </button>
      {open && (
        <div className="absolute top-full left-0 z-30 mt-1 w-[min(24rem,calc(100vw-2rem))] rounded-xl border border-gray-200 bg-white shadow-lg">
          <div className="relative border-b border-gray-100 p-2">
            <Search className="pointer-events-none absolute top-1/2 left-4 h-4 w-4 -translate-y-1/2 text-gray-400" aria-hidden />
            <input
              ref={input}
              type="text"
              role="combobox"
              aria-label="搜索员工"
              aria-expanded="true"
              aria-controls={listId}
              aria-autocomplete="list"
              aria-activedescendant={shown.length > 0 ? optionId(active) : undefined}
              value={query}
              onChange={(e) => {
                setQuery(e.target.value);
                setActive(0);
              }}
              onKeyDown={onInputKey}
              placeholder="输入姓名或岗位筛选"
              className="w-full rounded-lg border border-gray-200 py-1.5 pr-2 pl-8 text-sm text-gray-900 outline-none focus:border-accent focus:ring-2 focus:ring-blue-100"
            />
          </div>
          <ul ref={list} id={listId} role="listbox" aria-label={label.replace(/[：:]\s*$/, '')} className="max-h-64 overflow-y-auto py-1">
            {shown.length === 0 ? (
              <li className="px-3 py-2 text-sm text-gray-400">没有匹配的员工</li>
            ) : (
              shown.map((e, i) => {
                const selected = sameId(e.id, value) && (e.id !== null || allLabel !== undefined);
                return (
                  <li
                    key={e.id === null ? '' : String(e.id)}
                    id={optionId(i)}
                    data-index={i}
                    role="option"
                    aria-selected={selected}
                    title={e.name}
                    onMouseDown={(ev) => ev.preventDefault()}
                    onMouseMove={() => setActive(i)}
                    onClick={() => pick(e)}
                    className={`flex cursor-pointer items-center gap-2 px-3 py-2 text-left text-sm ${
                      i === active ? 'bg-gray-100' : ''
                    } ${selected ? 'text-accent' : 'text-gray-800'}`}
                  >
                    <span className="min-w-0 flex-1 truncate font-medium">{e.name}</span>
                    {e.id !== null && <span className="max-w-[8rem] shrink-0 truncate text-xs text-gray-400">{e.role || 'AI 员工'}</span>}
                    {selected && <Check className="h-4 w-4 shrink-0" aria-hidden />}
                  </li>
                );
              })
            )}
          </ul>
        </div>
      )}
    </div>
  );
}
