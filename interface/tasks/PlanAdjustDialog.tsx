// Adjusting today's plan: keep or drop items, move them (dragged by the pointer, by the arrow
// keys on a row's handle, or with the arrows), add new ones, then send the kept items in their
// new order and start the plan.
import { useMemo, useState, type DragEvent, type KeyboardEvent } from 'react';
import { AlertTriangle, ArrowDown, ArrowUp, GripVertical, Plus, X } from 'lucide-react';
import { errorMessage } from '../foundation/api';
import { Button, Dialog, DialogTitle } from '../foundation/widgets';
import type { FilledPlanItem, PlanAdjustEntry } from './types';
import { formatMinutes, formatNumber } from '../foundation/format';

export const MINUTES_MIN = 5;
export const MINUTES_MAX = 240;
export const MINUTES_DEFAULT = 30;

export interface AdjustRow {
  item: FilledPlanItem;
  kept: boolean;
  /** Added in the dialog: not yet in the plan. */
  added?: boolean;
}

/** Swaps the row at `index` with its neighbour (`-1` up, `1` down); out of range leaves the list. */
export function moveRow<T>(rows: readonly T[], index: number, direction: -1 | 1): T[] {
  const other = index + direction;
  if (index < 0 || index >= rows.length || other < 0 || other >= rows.length) return [...rows];
  const next = [...rows];
  [next[index], next[other]] = [next[other], next[index]];
  return next;
}

/** The list with the row at `from` taken out and put in at `to`; out of range leaves the list. */
export function moveRowTo<T>(rows: readonly T[], from: number, to: number): T[] {
  if (from < 0 || from >= rows.length || to < 0 || to >= rows.length || from === to) return [...rows];
  const next = [...rows];
  const [row] = next.splice(from, 1);
  next.splice(to, 0, row);
  return next;
}

/**
 * The request entries: ticked rows in the shown order, each with the priority it came with; a
 * row added here also with its title, assignee and minutes.
 */
export function adjustEntries(rows: readonly AdjustRow[]): PlanAdjustEntry[] {
  return rows
    .filter((r) => r.kept)
    .map((r) =>
      r.added
        ? {
            id: r.item.id,
            priority: r.item.priority,
            title: r.item.title,
            employee_id: r.item.employee_id,
            estimated_minutes: r.item.estimated_minutes,
          }
        : { id: r.item.id, priority: r.item.priority },
    );
}

export function keptSummary(rows: readonly AdjustRow[]): { count: number; minutes: number } {
  const kept = rows.filter((r) => r.kept);
  return { count: kept.length, minutes: kept.reduce((sum, r) => sum + r.item.estimated_minutes, 0) };
}

/** Employees occurring in the plan, by id, in order of first appearance. */
export function planAssignees(items: readonly FilledPlanItem[]): { id: string; name: string }[] {
  const seen = new Map<string, string>();
  for (const it of items) if (!seen.has(it.employee_id)) seen.set(it.employee_id, it.employee_name);
  return [...seen].map(([id, name]) => ({ id, name }));
}

/** "new-" and the time in ms; two rows added within one millisecond still get two ids. */
function newRowId(rows: readonly AdjustRow[]): string {
  let at = Date.now();
  while (rows.some((r) => r.item.id === `new-${at}`)) at += 1;
  return `new-${at}`;
}

function clampMinutes(text: string): number {
  const n = Math.round(Number(text));
  if (!Number.isFinite(n) || text.trim() === '') return MINUTES_DEFAULT;
  return Math.min(MINUTES_MAX, Math.max(MINUTES_MIN, n));
}

const ARROW_CLASS =
  'rounded-md p-1 text-gray-400 hover:bg-gray-100 hover:text-gray-700 disabled:opacity-30';

/** Whether the rows differ from the plan's items: an item dropped, moved or added. */
export function rowsEdited(rows: readonly AdjustRow[], items: readonly FilledPlanItem[]): boolean {
  return rows.length !== items.length || rows.some((r, i) => !r.kept || r.added || r.item.id !== items[i].id);
}

export interface PlanAdjustDialogProps {
  items: FilledPlanItem[];
  /** Closes the dialog; called only when nothing would be lost. */
  onClose: () => void;
  /**
   * Sends the adjustment; the dialog shows its spinner until the returned promise settles. It
   * closes when the promise resolves; a rejection is shown in the dialog, with every edit kept.
   */
  onConfirm: (entries: PlanAdjustEntry[]) => Promise<void> | void;
}

export function PlanAdjustDialog({ items, onClose, onConfirm }: PlanAdjustDialogProps) {
  const [rows, setRows] = useState<AdjustRow[]>(() => items.map((item) => ({ item, kept: true })));
  const [adding, setAdding] = useState(false);
  const [assignee, setAssignee] = useState('');
  const [minutes, setMinutes] = useState(String(MINUTES_DEFAULT));
  const [title, setTitle] = useState('');
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  // Asked before edits are thrown away by 取消 or the cross.
  const [confirmDiscard, setConfirmDiscard] = useState(false);
  // The row being dragged by the pointer, and the place it would go.
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const [dragOver, setDragOver] = useState<number | null>(null);
  // What a move by the keyboard did, for screen readers.
  const [moved, setMoved] = useState('');
  const assignees = useMemo(() => planAssignees(items), [items]);
  const { count, minutes: total } = keptSummary(rows);

  const add = () => {
    const trimmed = title.trim();
    const who = assignees.find((a) => a.id === assignee);
    if (!trimmed || !who) return;
    setRows((list) => [
      ...list,
      {
        // Added to be done: it starts ticked.
        kept: true,
        added: true,
        item: {
          id: newRowId(list),
          employee_id: who.id,
          employee_name: who.name,
          employee_role: '',
          title: trimmed,
          description: '',
          priority: list.length + 1,
          status: 'pending',
          estimated_minutes: clampMinutes(minutes),
        },
      },
    ]);
    setTitle('');
    setAssignee('');
    setMinutes(String(MINUTES_DEFAULT));
    setAdding(false);
  };

  const moveTo = (from: number, to: number) => {
    if (from === to || to < 0 || to >= rows.length) return;
    setRows((list) => moveRowTo(list, from, to));
    setMoved(`${rows[from].item.title} 已移到第 ${to + 1} 位`);
  };

  const onHandleKey = (e: KeyboardEvent<HTMLButtonElement>, i: number) => {
    const to = { ArrowUp: i - 1, ArrowDown: i + 1, Home: 0, End: rows.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    moveTo(i, to);
  };

  const dragProps = (i: number) => ({
    draggable: true,
    onDragStart: (e: DragEvent<HTMLDivElement>) => {
      setDragFrom(i);
      if (e.dataTransfer) {
        e.dataTransfer.effectAllowed = 'move';
        e.dataTransfer.setData('text/plain', String(i));
      }
    },
    onDragOver: (e: DragEvent<HTMLDivElement>) => {
      if (dragFrom === null) return;
      e.preventDefault();
      if (dragOver !== i) setDragOver(i);
    },
    onDrop: (e: DragEvent<HTMLDivElement>) => {
      e.preventDefault();
      if (dragFrom !== null) moveTo(dragFrom, i);
      setDragFrom(null);
      setDragOver(null);
    },
    onDragEnd: () => {
      setDragFrom(null);
      setDragOver(null);
    },
  });

  const confirm = async () => {
    const entries = adjustEntries(rows);
    if (entries.length === 0 || saving) return;
    setSaving(true);
    setFailure(null);
    try {
      await onConfirm(entries);
    } catch (e) {
      setFailure(`调整失败：${errorMessage(e, '请稍后重试')}`);
    } finally {
      setSaving(false);
    }
  };

  // Typed or changed things are never lost by a stray click or key: Escape and the backdrop do
  // nothing then, and 取消 / the cross ask first.
  const edited = rowsEdited(rows, items) || (adding && title.trim() !== '');
  const requestClose = () => {
    if (saving) return;
    if (edited) setConfirmDiscard(true);
    else onClose();
  };

  return (
    <Dialog
      label="调整今日计划"
      onClose={requestClose}
      closeDisabled={saving || edited}
      backdropCloses={false}
      testId="plan-adjust-backdrop"
      panelClassName="flex max-h-[75vh] w-[600px] max-w-full flex-col overflow-hidden rounded-2xl bg-white shadow-xl outline-none"
      footerClassName="flex items-center justify-between border-t border-gray-100 bg-gray-50 px-6 py-3"
      footer={
        <>
          <p className="text-sm text-gray-600" data-testid="adjust-summary">
            {`已选 ${formatNumber(count)} 项，预计 ${formatMinutes(total)}`}
          </p>
          {confirmDiscard ? (
            <div className="flex items-center gap-2" role="group" aria-label="放弃修改？">
              <span className="text-sm text-gray-700">放弃这些修改？</span>
              <Button onClick={() => setConfirmDiscard(false)}>继续编辑</Button>
              <Button variant="danger" onClick={onClose}>
                放弃修改
              </Button>
            </div>
          ) : (
            <div className="flex gap-2">
              <Button onClick={requestClose} disabled={saving}>
                取消
              </Button>
              <Button variant="primary" onClick={() => void confirm()} busy={saving}>
                确认并开始
              </Button>
            </div>
          )}
        </>
      }
    >
      <div className="flex items-start justify-between border-b border-gray-100 px-6 py-4">
        <div>
          <DialogTitle className="text-lg font-semibold text-gray-900">调整今日计划</DialogTitle>
          <p className="mt-0.5 text-sm text-gray-500">勾选保留的任务，拖拽调整顺序</p>
        </div>
        <Button
          variant="ghost"
          size="icon"
          aria-label="关闭"
          onClick={requestClose}
          disabled={saving}
          icon={<X className="h-5 w-5" aria-hidden />}
        />
      </div>
      {failure && (
        <p role="alert" className="mx-6 mt-3 flex items-start gap-1.5 rounded-lg bg-red-50 px-3 py-2 text-sm break-words text-red-700">
          <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
          <span className="min-w-0">{failure}</span>
        </p>
      )}

      <p id="plan-adjust-drag-hint" className="sr-only">
        用鼠标拖动行，或在行首的拖动柄上按上下方向键移动
      </p>
      <p className="sr-only" role="status">
        {moved}
      </p>
      <div className="flex-1 space-y-2 overflow-y-auto px-6 py-4">
        {rows.map((row, i) => (
          <div
            key={String(row.item.id)}
            data-testid="adjust-row"
            {...dragProps(i)}
            data-dragging={dragFrom === i || undefined}
            className={`flex items-center gap-3 rounded-xl border px-3 py-2.5 transition-colors ${
              row.kept ? 'border-blue-100 bg-blue-50/40' : 'border-gray-100 bg-white'
            } ${dragFrom === i ? 'opacity-50' : ''} ${dragOver === i && dragFrom !== i ? 'ring-2 ring-accent' : ''}`}
          >
            <button
              type="button"
              aria-label={`拖动排序：${row.item.title}`}
              aria-describedby="plan-adjust-drag-hint"
              onKeyDown={(e) => onHandleKey(e, i)}
              className="-ml-1 shrink-0 cursor-grab rounded p-0.5 text-gray-400 hover:text-gray-600 focus-visible:ring-2 focus-visible:ring-accent active:cursor-grabbing"
            >
              <GripVertical className="h-4 w-4" aria-hidden />
            </button>
            <input
              type="checkbox"
              aria-label={`保留 ${row.item.title}`}
              checked={row.kept}
              onChange={() =>
                setRows((list) => list.map((r, j) => (j === i ? { ...r, kept: !r.kept } : r)))
              }
              className="h-4 w-4 shrink-0 accent-[rgb(37,99,235)]"
            />
            <div className="min-w-0 flex-1">
              <p className="text-sm font-medium wrap-anywhere text-gray-900">{row.item.title}</p>
              <p className="text-xs text-gray-400">
                {`${row.item.employee_name} · ${formatMinutes(row.item.estimated_minutes)}`}
              </p>
            </div>
            <div className="flex shrink-0 gap-1">
              <Button
                variant="plain"
                size="none"
                aria-label="上移"
                disabled={i === 0}
                onClick={() => setRows((list) => moveRow(list, i, -1))}
                icon={<ArrowUp className="h-4 w-4" aria-hidden />}
                className={ARROW_CLASS}
              />
              <Button
                variant="plain"
                size="none"
                aria-label="下移"
                disabled={i === rows.length - 1}
                onClick={() => setRows((list) => moveRow(list, i, 1))}
                icon={<ArrowDown className="h-4 w-4" aria-hidden />}
                className={ARROW_CLASS}
              />
            </div>
          </div>
        ))}

        {adding ? (
          <div data-testid="adjust-add-form" className="space-y-2 rounded-xl border border-gray-200 bg-gray-50 p-3">
            <div className="flex gap-2">
              <select
                aria-label="负责人"
                value={assignee}
                onChange={(e) => setAssignee(e.target.value)}
                className="min-w-0 flex-1 rounded-lg border border-gray-200 bg-white px-2 py-1.5 text-sm"
              >
                <option value="">选择负责人</option>
                {assignees.map((a) => (
                  <option key={a.id} value={a.id}>
                    {a.name}
                  </option>
                ))}
              </select>
              <label className="flex items-center gap-1.5 text-sm text-gray-600">
                <input
                  type="number"
                  aria-label="预计分钟"
                  min={MINUTES_MIN}
                  max={MINUTES_MAX}
                  step={5}
                  value={minutes}
                  onChange={(e) => setMinutes(e.target.value)}
                  className="w-20 rounded-lg border border-gray-200 bg-white px-2 py-1.5 text-sm"
                />
                分钟
              </label>
            </div>
            <input
              type="text"
              value={title}
              onChange={(e) => setTitle(e.target.value)}
              placeholder="输入任务标题"
              className="w-full rounded-lg border border-gray-200 bg-white px-3 py-1.5 text-sm outline-none focus:border-accent"
            />
            <div className="flex justify-end gap-2">
              <Button
                variant="plain"
                size="sm"
                onClick={() => {
                  setAdding(false);
                  setTitle('');
                }}
                className="text-gray-600 hover:bg-gray-100"
              >
                取消
              </Button>
              <Button variant="primary" size="sm" onClick={add}>
                添加
              </Button>
            </div>
          </div>
        ) : (
          <button
            type="button"
            onClick={() => setAdding(true)}
            className="flex w-full items-center justify-center gap-1.5 rounded-xl border-2 border-dashed border-gray-200 py-2.5 text-sm text-gray-500 transition-colors hover:border-accent hover:text-accent"
          >
            <Plus className="h-4 w-4" aria-hidden />
            添加任务
          </button>
        )}
      </div>
    </Dialog>
  );
}
