// One employee's memory, page by page and filtered by layer: the owner can add entries by hand
// and delete wrong ones. The backend assigns layers, importance and type tags.
import { recordsOf, lookUp } from '../foundation/answers';
import { useEffect, useRef, useState, type ComponentType } from 'react';
import {
  BookOpen, Brain, ChevronDown, ChevronLeft, ChevronRight, ChevronUp, MessageSquare, Plus, Trash2,
} from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import { useInFlight } from '../foundation/hooks/useInFlight';
import { relativeTimeWithDays } from '../foundation/format';
import { LoadingSkeleton, Button, ErrorBanner, Field, FreshnessLine, Spinner, useFreshness } from '../foundation/widgets';
import type { Id, MemoryItem, MemoryLayer, MemoryList } from '../foundation/types';

export const MEMORY_PAGE_SIZE = 20;
/** Content longer than this many characters gets the expand toggle. */
export const MEMORY_CLAMP_CHARS = 80;

interface LayerLook {
  label: string;
  Icon: ComponentType<{ className?: string }>;
  chip: string;
  active: string;
}

export const MEMORY_LAYERS: readonly MemoryLayer[] = ['short_term', 'long_term'];

const LAYER_LOOK: Readonly<Record<MemoryLayer, LayerLook>> = {
  short_term: {
    label: '短期记忆',
    Icon: MessageSquare,
    chip: 'bg-blue-50 text-blue-700',
    active: 'border-blue-600 bg-blue-600 text-white',
  },
  long_term: {
    label: '长期记忆',
    Icon: BookOpen,
    chip: 'bg-purple-50 text-purple-700',
    active: 'border-purple-600 bg-purple-600 text-white',
  },
};

function layerLook(layer: string): LayerLook | null {
  return lookUp<LayerLook, null>(LAYER_LOOK, layer, null);
}

/** Number of pages for a total at 20 a page (0 for an empty memory). */
export function memoryPageCount(total: number): number {
  return Math.ceil(Math.max(0, total) / MEMORY_PAGE_SIZE);
}

/** Whether a content is long enough to be cut to two lines with a toggle. */
export function isLongContent(content: string | null | undefined): boolean {
  return Array.from(content ?? '').length > MEMORY_CLAMP_CHARS;
}

/** The next filter after a chip click: "全部" clears it, the chosen layer again clears it. */
export function nextLayerFilter(current: MemoryLayer | null, clicked: MemoryLayer | null): MemoryLayer | null {
  if (clicked === null || clicked === current) return null;
  return clicked;
}

type Counts = Record<MemoryLayer, number>;
const ZERO_COUNTS: Counts = { short_term: 0, long_term: 0 };

function count(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

export interface MemoryPanelProps {
  employeeId: Id;
}

const PAGE_BUTTON = 'gap-0.5 rounded-md border border-gray-200 bg-white px-2.5 py-1 hover:bg-gray-50 disabled:opacity-40';

export function MemoryPanel({ employeeId }: MemoryPanelProps) {
  const [items, setItems] = useState<MemoryItem[]>([]);
  const [counts, setCounts] = useState<Counts>(ZERO_COUNTS);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const [layer, setLayer] = useState<MemoryLayer | null>(null);
  const [page, setPage] = useState(1);
  const [reloads, setReloads] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [addError, setAddError] = useState<string | null>(null);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  // A reload of the page shown (after an add or a delete, on a resume) keeps its entries until the
  // answer replaces them; the spinner is for a page or filter not shown yet.
  const quiet = useRef(false);
  const [formOpen, setFormOpen] = useState(false);
  const [summary, setSummary] = useState('');
  const [content, setContent] = useState('');
  const [saving, setSaving] = useState(false);
  const deleting = useInFlight();
  const [expandedId, setExpandedId] = useState<Id | null>(null);

  const base = `/memory/${encodeURIComponent(String(employeeId))}`;
  // The employee, page and filter whose entries are shown: a failed reload of those keeps them,
  // marked as old; a failed load of another page or filter never shows the entries of this one.
  const view = `${base}|${page}|${layer ?? ''}`;
  const [shownView, setShownView] = useState<string | null>(null);
  const shownViewNow = useRef<string | null>(null);
  const freshness = useFreshness();
  const { answered, failed } = freshness;

  useEffect(() => {
    let current = true;
    // Another page or filter: the spinner, and a failure of the one before is no longer said.
    if (!quiet.current) {
      setLoading(true);
      setError(null);
    }
    quiet.current = false;
    const asked = view;
    api
      .get<MemoryList>(base, { page: String(page), page_size: String(MEMORY_PAGE_SIZE), layer: layer ?? undefined })
      .then((answer) => {
        if (!current) return;
        const a = answer && typeof answer === 'object' ? answer : {};
        const list = recordsOf<MemoryItem>(a.items);
        const all = count(a.total);
        // A page past the end (its last entry deleted, or deleted elsewhere) moves to the last one.
        const last = Math.max(1, memoryPageCount(all));
        if (list.length === 0 && page > last) {
          quiet.current = true;
          setPage(last);
          return;
        }
        setItems(list);
        const lc = a.layer_counts && typeof a.layer_counts === 'object' ? a.layer_counts : {};
        setCounts({ short_term: count(lc.short_term), long_term: count(lc.long_term) });
        setTotal(all);
        setShownView(asked);
        shownViewNow.current = asked;
        setError(null);
        answered();
        setLoading(false);
      })
      .catch((e) => {
        if (!current) return;
        // Entries of this view shown before stay, marked as old; otherwise the failure is said
        // as such, never as an empty memory.
        if (shownViewNow.current === asked) failed();
        else setError(errorMessage(e, '记忆加载失败'));
        setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [view, base, page, layer, reloads, answered, failed]);

  const reloadQuietly = () => {
    quiet.current = true;
    setReloads((n) => n + 1);
  };
  useReloadOnResume(reloadQuietly);

  const chooseLayer = (clicked: MemoryLayer | null) => {
    setLayer((cur) => nextLayerFilter(cur, clicked));
    setPage(1);
  };

  const add = async () => {
    const text = content.trim();
    if (!text || saving) return;
    setSaving(true);
    setAddError(null);
    const s = summary.trim();
    try {
      await api.post(base, s ? { content: text, summary: s, source: 'manual' } : { content: text, source: 'manual' });
      setSummary('');
      setContent('');
      setFormOpen(false);
      reloadQuietly();
    } catch (e) {
      // The form stays open with its text.
      setAddError(`添加失败：${errorMessage(e, '请稍后重试')}`);
    } finally {
      setSaving(false);
    }
  };

  const remove = (id: Id) =>
    deleting.run(id, async () => {
      setDeleteError(null);
      try {
        await api.delete(`${base}/${encodeURIComponent(String(id))}`);
        setItems((list) => list.filter((m) => m.id !== id));
        setTotal((t) => Math.max(0, t - 1));
        // The page is asked again for the counts and for the entry that moves up from the next
        // page; the last entry of the last page moves to the page before.
        reloadQuietly();
      } catch (e) {
        // The entry stays, and why it could not be deleted is said.
        setDeleteError(`删除失败：${errorMessage(e, '请稍后重试')}`);
      }
    });

  const pages = memoryPageCount(total);
  const chipBase = 'inline-flex items-center gap-1 rounded-full border px-3 py-1 text-xs font-medium transition-colors';

  return (
    <div className="space-y-3" data-testid="memory-panel">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div className="flex flex-wrap items-center gap-2" role="group" aria-label="记忆层级">
          <button
            type="button"
            aria-pressed={layer === null}
            onClick={() => chooseLayer(null)}
            className={`${chipBase} ${
              layer === null
                ? 'border-gray-900 bg-gray-900 text-white'
                : 'border-gray-200 bg-white text-gray-600 hover:border-gray-300 hover:bg-gray-50'
            }`}
          >
            {`全部 (${counts.short_term + counts.long_term})`}
          </button>
          {MEMORY_LAYERS.map((key) => {
            const look = LAYER_LOOK[key];
            const active = layer === key;
            return (
              <button
                key={key}
                type="button"
                aria-pressed={active}
                onClick={() => chooseLayer(key)}
                className={`${chipBase} ${
                  active ? look.active : 'border-gray-200 bg-white text-gray-600 hover:border-gray-300 hover:bg-gray-50'
                }`}
              >
                <look.Icon className="h-3.5 w-3.5" aria-hidden />
                <span>{`${look.label} (${counts[key]})`}</span>
              </button>
            );
          })}
        </div>
        <button
          type="button"
          onClick={() => setFormOpen((o) => !o)}
          className="inline-flex items-center gap-1 rounded-lg border border-gray-200 bg-white px-3 py-1.5 text-xs font-medium text-gray-700 transition-colors hover:border-accent hover:text-accent"
        >
          {!formOpen && <Plus className="h-3.5 w-3.5" aria-hidden />}
          {formOpen ? '取消' : '添加记忆'}
        </button>
      </div>

      {formOpen && (
        <div className="space-y-2 rounded-xl border border-blue-100 bg-blue-50/50 p-3">
          <p className="text-xs font-medium text-gray-600">告诉 AI 记住一些重要信息</p>
          <Field
            type="text"
            value={summary}
            onChange={(e) => setSummary(e.target.value)}
            placeholder="摘要（可选，如：公司主营母婴产品）"
            className="bg-white"
          />
          <Field
            as="textarea"
            rows={3}
            value={content}
            onChange={(e) => setContent(e.target.value)}
            placeholder="详细内容（如：我们公司主要做母婴产品，目标客户是 0-3 岁宝宝的妈妈...）"
            className="resize-none bg-white"
          />
          {addError && (
            <p role="alert" className="text-xs break-words text-red-600">
              {addError}
            </p>
          )}
          <div className="flex justify-end">
            <Button
              variant="primary"
              size="sm"
              onClick={add}
              disabled={!content.trim()}
              busy={saving}
              icon={<Plus className="h-3.5 w-3.5" aria-hidden />}
              className="gap-1 disabled:opacity-50"
            >
              {saving ? '添加中...' : '添加'}
            </Button>
          </div>
        </div>
      )}

      {error && <ErrorBanner message={error} onRetry={reloadQuietly} />}
      {shownView === view && <FreshnessLine freshness={freshness} onRetry={reloadQuietly} />}
      {deleteError && (
        <p role="alert" className="rounded-lg bg-red-50 px-3 py-2 text-sm break-words text-red-700">
          {deleteError}
        </p>
      )}

      {loading || (shownView !== view && !error) ? (
        <LoadingSkeleton shape="list" testId="memory-loading" />
      ) : shownView !== view ? null : items.length === 0 ? (
        <div className="flex flex-col items-center py-10 text-center">
          <Brain className="h-10 w-10 text-gray-300" aria-hidden />
          <p className="mt-3 text-sm text-gray-500">{layer ? `暂无${LAYER_LOOK[layer].label}` : 'AI 还没有积累记忆'}</p>
          <p className="mt-1 text-xs text-gray-400">随着工作进行，AI 会自动记住重要信息</p>
        </div>
      ) : (
        <ul className="space-y-2">
          {items.map((m) => {
            const look = layerLook(m.layer);
            const long = isLongContent(m.content);
            const expanded = expandedId === m.id;
            const removing = deleting.has(m.id);
            return (
              <li
                key={String(m.id)}
                data-testid="memory-item"
                className="group relative flex gap-3 rounded-xl border border-gray-100 bg-white p-3 pr-10 transition-colors hover:border-gray-200 hover:shadow-sm"
              >
                <Brain className="mt-0.5 h-4 w-4 shrink-0 text-gray-400" aria-hidden />
                <div className="min-w-0 flex-1">
                  <div className="flex flex-wrap items-center gap-1.5">
                    {m.summary && <span className="min-w-0 text-sm font-semibold break-words text-gray-900">{m.summary}</span>}
                    {look && (
                      <span className={`inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[11px] ${look.chip}`}>
                        <look.Icon className="h-3 w-3" aria-hidden />
                        {look.label}
                      </span>
                    )}
                    {m.source === 'manual' && (
                      <span className="rounded-full bg-amber-50 px-2 py-0.5 text-[11px] text-amber-700">手动添加</span>
                    )}
                  </div>
                  <p
                    data-testid="memory-content"
                    className={`mt-1 text-sm break-words whitespace-pre-wrap text-gray-700 ${expanded ? '' : 'line-clamp-2'}`}
                  >
                    {m.content}
                  </p>
                  {long && (
                    <button
                      type="button"
                      onClick={() => setExpandedId(expanded ? null : m.id)}
                      className="mt-1 inline-flex items-center gap-0.5 text-xs text-accent hover:underline"
                    >
                      {expanded ? '收起' : '展开'}
                      {expanded ? <ChevronUp className="h-3 w-3" aria-hidden /> : <ChevronDown className="h-3 w-3" aria-hidden />}
                    </button>
                  )}
                  <div className="mt-1.5 flex flex-wrap items-center gap-3 text-[11px] text-gray-400">
                    <span>{relativeTimeWithDays(m.created_at)}</span>
                    {m.type_tag && <span>{`#${m.type_tag}`}</span>}
                    <span>{`重要度 ${m.importance ?? 0}/10`}</span>
                  </div>
                </div>
                <button
                  type="button"
                  title="AI 记错了，我要删掉"
                  aria-label="AI 记错了，我要删掉"
                  onClick={() => void remove(m.id)}
                  disabled={removing}
                  className={`absolute top-2.5 right-2.5 rounded-md p-1.5 text-gray-400 transition-opacity hover:bg-red-50 hover:text-red-600 focus-visible:opacity-100 disabled:cursor-not-allowed ${
                    removing ? 'opacity-100' : 'opacity-0 group-hover:opacity-100 focus-visible:opacity-100'
                  }`}
                >
                  {removing ? <Spinner className="h-3.5 w-3.5" /> : <Trash2 className="h-3.5 w-3.5" aria-hidden />}
                </button>
              </li>
            );
          })}
        </ul>
      )}

      {total > MEMORY_PAGE_SIZE && (
        <div className="flex items-center justify-center gap-3 pt-1 text-xs text-gray-500">
          <Button
            variant="plain"
            size="none"
            onClick={() => setPage((p) => Math.max(1, p - 1))}
            disabled={page <= 1}
            icon={<ChevronLeft className="h-3 w-3" aria-hidden />}
            className={PAGE_BUTTON}
          >
            上一页
          </Button>
          <span>{`第 ${page} 页 / 共 ${pages} 页`}</span>
          <Button variant="plain" size="none" onClick={() => setPage((p) => p + 1)} disabled={page >= pages} className={PAGE_BUTTON}>
            下一页
            <ChevronRight className="h-3 w-3" aria-hidden />
          </Button>
        </div>
      )}
    </div>
  );
}
