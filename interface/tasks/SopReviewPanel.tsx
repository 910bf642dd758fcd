// Review of the workflows (SOPs) the AI employees distil from their work: statistics, status
// filters, and approve / edit-and-approve / reject / roll back. Self-contained: takes no inputs.
import { useCallback, useEffect, useRef, useState, type ComponentType, type MouseEvent } from 'react';
import {
  AlertTriangle, Archive, Check, CheckCircle2, ChevronDown, Clock, FileText, Pencil, RotateCcw, Tag, X, Zap,
} from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { isRecord, itemsOf, lookUp } from '../foundation/answers';
import { ACTION_WORDS, INTENT_WORDS, wordFor } from '../foundation/labels';
import { useInFlight } from '../foundation/hooks/useInFlight';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import { asNumber, formatNumber, formatPercent } from '../foundation/format';
import type { Id, Sop, SopStats } from '../foundation/types';
import {
  Button, ErrorBanner, Field, FreshnessLine, WindowedList, useFreshness, LoadingSkeleton,
} from '../foundation/widgets';
import { Toast, useToast } from '../foundation/widgets/Toast';
import { useLegibleColour } from '../foundation/legibleColour';

type IconType = ComponentType<{ className?: string; 'aria-hidden'?: boolean }>;

export interface SopStatusLook {
  key: string;
  label: string;
  color: string;
  Icon: IconType;
}

export const SOP_STATUS: Readonly<Record<string, SopStatusLook>> = {
  draft: { key: 'draft', label: '草稿', color: '#977DFF', Icon: FileText },
  pending_review: { key: 'pending_review', label: '待审核', color: '#f59e0b', Icon: Clock },
  approved: { key: 'approved', label: '已生效', color: '#10b981', Icon: CheckCircle2 },
  stale: { key: 'stale', label: '已闲置', color: '#6b7094', Icon: AlertTriangle },
  archived: { key: 'archived', label: '已归档', color: '#9ca3af', Icon: Archive },
};

/** Look of a status; an unknown word looks like a draft. */
export function sopStatusLook(status: unknown): SopStatusLook {
  return lookUp(SOP_STATUS, status, SOP_STATUS.draft);
}

/** The colour at about 7 % opacity, for chip and icon backgrounds. */
export const tint = (color: string) => `${color}12`;

export type SopFilter = 'pending_review' | 'approved' | 'stale' | 'archived' | 'all';

export const SOP_FILTERS: readonly { key: SopFilter; label: string }[] = [
  { key: 'pending_review', label: '待审核' },
  { key: 'approved', label: '已生效' },
  { key: 'stale', label: '已闲置' },
  { key: 'archived', label: '已归档' },
  { key: 'all', label: '全部' },
];

/** Role tags typed as one text: split at commas, trimmed, empty pieces dropped. */
export function splitRoleTags(text: string): string[] {
  return text
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t !== '');
}

/** Review buttons only for SOPs that wait for a decision (not for unknown statuses). */
export const isReviewable = (sop: Pick<Sop, 'status'>) => sop.status === 'draft' || sop.status === 'pending_review';

export const canRollBack = (sop: Pick<Sop, 'status' | 'parent_version_id'>) =>
  sop.status === 'approved' &&
  sop.parent_version_id !== undefined &&
  sop.parent_version_id !== null &&
  sop.parent_version_id !== '';

type SimpleAction = 'approve' | 'reject' | 'rollback';

const ACTION_TEXT: Record<SimpleAction, { ok: string; err: string }> = {
  approve: { ok: 'SOP 已批准生效', err: '操作失败，请重试' },
  reject: { ok: 'SOP 已拒绝归档', err: '操作失败，请重试' },
  rollback: { ok: '已回滚到上一版本', err: '回滚失败，可能没有历史版本' },
};

interface EditFields {
  name: string;
  description: string;
  tags: string;
}

const stop = (e: MouseEvent) => e.stopPropagation();
const sopKey = (sop: Sop) => String(sop.id);
const sopPath = (id: Id, action: string) => `/sops/${encodeURIComponent(String(id))}/${action}`;

const GREY_BUTTON = 'border border-gray-200 bg-white text-gray-600 hover:bg-gray-50';

// The look of the edit form's labelled boxes.
const EDIT_FIELD = {
  labelClassName: 'block text-xs text-gray-600',
  controlClassName:
    'mt-1 w-full rounded-lg border border-gray-200 bg-white px-3 py-1.5 text-sm text-gray-900 outline-none focus:border-accent',
};

export function SopReviewPanel() {
  const legible = useLegibleColour();
  const [sops, setSops] = useState<Sop[]>([]);
  const [stats, setStats] = useState<SopStats | null>(null);
  const [loading, setLoading] = useState(true);
  // The filter whose list is shown (null before the first answer) and the latest load's failure.
  const [shownFilter, setShownFilter] = useState<SopFilter | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState<SopFilter>('pending_review');
  const [expandedId, setExpandedId] = useState<Id | null>(null);
  const [editingId, setEditingId] = useState<Id | null>(null);
  const [fields, setFields] = useState<EditFields>({ name: '', description: '', tags: '' });
  const inFlight = useInFlight();
  const toast = useToast();
  const freshness = useFreshness();
  const { answered, failed } = freshness;
  // The SOP whose edit form is open, as shown when it was opened: a reload never takes the form
  // (nor what was typed in it) away.
  const editing = useRef<Sop | null>(null);
  const loads = useRequestSequence();
  // Reloads after an action use the filter shown when the answer comes, not the one of the click.
  const filterNow = useRef(filter);
  filterNow.current = filter;

  const load = useCallback(
    async (which: SopFilter) => {
      const ticket = loads.begin();
      setLoading(true);
      setError(null);
      try {
        const [list, st] = await Promise.all([
          api.get<{ items?: Sop[] }>('/sops/', which === 'all' ? undefined : { status: which }),
          api.get<SopStats>('/sops/stats'),
        ]);
        // Only the latest load counts: an answer for a filter left meanwhile is dropped.
        if (!ticket()) return;
        const items = itemsOf<Sop>(list);
        const open = editing.current;
        // The SOP being edited keeps its row even when the new list no longer has it.
        if (open !== null && !items.some((x) => x.id === open.id)) items.push(open);
        setSops(items);
        setShownFilter(which);
        setStats(isRecord(st) ? (st as SopStats) : null);
        const ids = new Set(items.map((s) => s.id));
        setExpandedId((cur) => (cur !== null && ids.has(cur) ? cur : null));
        answered();
      } catch (e) {
        // A list of the same filter shown before stays, marked as old; otherwise the failure is
        // shown as such.
        if (ticket()) {
          setError(errorMessage(e, '加载失败'));
          if (shownRef.current === which) failed();
        }
      } finally {
        if (ticket()) setLoading(false);
      }
    },
    [loads, answered, failed],
  );
  const shownRef = useRef<SopFilter | null>(null);
  shownRef.current = shownFilter;

  useEffect(() => {
    void load(filter);
  }, [load, filter]);
  useReloadOnResume(() => void load(filterNow.current));

  const act = (sop: Sop, action: SimpleAction) =>
    inFlight.run(
      sop.id,
      async () => {
        const ticket = loads.scope();
        try {
          await api.post(sopPath(sop.id, action), {});
          if (!ticket()) return;
          toast.success(ACTION_TEXT[action].ok);
          void load(filterNow.current);
        } catch (e) {
          // The backend's reason is told, not only that it failed.
          if (ticket()) toast.error(`${ACTION_TEXT[action].err}（${errorMessage(e, '未知原因')}）`);
        }
      },
      action,
    );

  const closeEdit = (id?: Id) => {
    if (id !== undefined && editing.current?.id !== id) return;
    editing.current = null;
    setEditingId(null);
  };

  const openEdit = (sop: Sop) => {
    editing.current = sop;
    setEditingId(sop.id);
    setFields({
      name: sop.name ?? '',
      description: sop.description ?? '',
      tags: Array.isArray(sop.role_tags) ? sop.role_tags.join(', ') : '',
    });
  };

  const saveEdit = (sop: Sop) =>
    inFlight.run(
      sop.id,
      async () => {
        const ticket = loads.scope();
        try {
          await api.post(sopPath(sop.id, 'modify'), {
            name: fields.name,
            description: fields.description,
            role_tags: splitRoleTags(fields.tags),
            comment: 'Modified and approved by user',
          });
          if (!ticket()) return;
          toast.success('修改后已批准生效');
          // A form opened for another SOP meanwhile stays open with what was typed.
          closeEdit(sop.id);
          void load(filterNow.current);
        } catch (e) {
          if (ticket()) toast.error(`操作失败，请重试（${errorMessage(e, '未知原因')}）`);
        }
      },
      'modify',
    );

  const statChips = stats
    ? [
        { label: '待审核', value: formatNumber(asNumber(stats.total_pending)), color: '#f59e0b' },
        { label: '已生效', value: formatNumber(asNumber(stats.total_approved)), color: '#10b981' },
        { label: '总使用', value: formatNumber(asNumber(stats.total_uses)), color: '#3b82f6' },
        { label: '成功率', value: formatPercent(asNumber(stats.overall_success_rate)), color: '#10b981' },
      ]
    : [];

  return (
    <section data-testid="sop-review-panel" className="rounded-2xl border border-gray-200 bg-white p-5 shadow-sm">
      <Toast toast={toast.toast} onDismiss={toast.dismiss} />
      {stats && (
        <div className="mb-4 grid grid-cols-2 gap-2 sm:grid-cols-4" data-testid="sop-stats">
          {statChips.map((c) => (
            <div key={c.label} className="rounded-xl px-3 py-2.5" style={{ backgroundColor: tint(c.color) }}>
              <p className="text-xs text-gray-500">{c.label}</p>
              <p className="mt-0.5 text-xl font-bold" style={{ color: legible(c.color) }}>
                {c.value}
              </p>
            </div>
          ))}
        </div>
      )}

      <div className="flex flex-wrap gap-2" role="group" aria-label="状态筛选">
        {SOP_FILTERS.map((f) => {
          const active = f.key === filter;
          return (
            <button
              key={f.key}
              type="button"
              aria-pressed={active}
              onClick={() => {
                setError(null);
                setFilter(f.key);
              }}
              className={`rounded-full border px-3 py-1 text-sm transition-colors ${
                active
                  ? 'border-accent bg-accent text-white'
                  : 'border-gray-200 bg-white text-gray-600 hover:border-gray-300 hover:bg-gray-50'
              }`}
            >
              {f.label}
            </button>
          );
        })}
      </div>

      {shownFilter === filter && <FreshnessLine freshness={freshness} onRetry={() => void load(filterNow.current)} className="mt-3" />}
      <div className="mt-4">
        {shownFilter !== filter && error !== null && !loading ? (
          <ErrorBanner message={`SOP 加载失败：${error}`} onRetry={() => void load(filterNow.current)} />
        ) : shownFilter !== filter ? (
          // Only a list for another filter (or none) is at hand: the spinner until this one's
          // answer. Reloads of the filter shown leave its list on screen.
          <LoadingSkeleton shape="list" testId="sop-loading" />
        ) : sops.length === 0 ? (
          <div className="flex flex-col items-center py-10 text-center">
            <FileText className="h-10 w-10 text-gray-300" aria-hidden />
            <p className="mt-3 text-sm text-gray-500">
              {filter === 'pending_review'
                ? '暂无待审核的 SOP，AI 员工正在学习中'
                : 'SOP 知识库为空，AI 员工会在工作中自动积累经验'}
            </p>
          </div>
        ) : (
          <WindowedList
            items={sops}
            itemKey={sopKey}
            gap={12}
            estimateSize={72}
            label="SOP 列表"
            renderItem={(sop) => {
              const look = sopStatusLook(sop.status);
              const expanded = expandedId === sop.id;
              const editing = editingId === sop.id;
              const rowBusy = inFlight.has(sop.id);
              const busyAction = inFlight.tag(sop.id);
              const saving = busyAction === 'modify';
              return (
                <div
                  data-testid="sop-card"
                  data-sop-id={String(sop.id)}
                  onClick={() => setExpandedId(expanded ? null : sop.id)}
                  className={`cursor-pointer rounded-xl border bg-white p-4 transition-all hover:shadow-md ${
                    expanded ? 'border-blue-200 shadow-sm' : 'border-gray-200'
                  }`}
                >
                  {/* The card opens with a click anywhere; its header is the button for the keyboard. */}
                  <button
                    type="button"
                    aria-expanded={expanded}
                    onClick={(e) => {
                      stop(e);
                      setExpandedId(expanded ? null : sop.id);
                    }}
                    className="flex w-full items-center gap-3 rounded-lg text-left"
                  >
                    <span
                      className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg"
                      style={{ backgroundColor: tint(look.color), color: legible(look.color, { ratio: 3 }) }}
                    >
                      <look.Icon className="h-4.5 w-4.5" aria-hidden />
                    </span>
                    <span className="block min-w-0 flex-1">
                      <span className="flex items-center gap-2">
                        <span className="truncate text-sm font-semibold text-gray-900">{sop.name}</span>
                        <span
                          data-testid="sop-status"
                          className="shrink-0 rounded-full px-2 py-0.5 text-xs font-medium"
                          style={{ backgroundColor: tint(look.color), color: legible(look.color) }}
                        >
                          {look.label}
                        </span>
                      </span>
                      <span className="mt-0.5 flex flex-wrap gap-x-3 text-xs text-gray-500">
                        <span>{`模式次数: ${formatNumber(asNumber(sop.pattern_count))}`}</span>
                        <span>{`成功率: ${formatPercent(asNumber(sop.success_rate))}`}</span>
                        <span>{`使用: ${formatNumber(asNumber(sop.use_count))}`}</span>
                      </span>
                    </span>
                    <ChevronDown
                      className={`h-4 w-4 shrink-0 text-gray-400 transition-transform ${expanded ? 'rotate-180' : ''}`}
                      aria-hidden
                    />
                  </button>

                  {expanded && (
                    <div className="mt-3 space-y-3 border-t border-gray-100 pt-3" data-testid="sop-detail">
                      <p className="text-sm whitespace-pre-line wrap-anywhere text-gray-700">{sop.description}</p>
                      {sop.intent && (
                        <p className="flex items-center gap-1.5 text-xs text-gray-500">
                          <Zap className="h-3.5 w-3.5 text-amber-500" aria-hidden />
                          {`意图: ${wordFor(INTENT_WORDS, sop.intent)}${sop.action_type ? ` | 动作: ${wordFor(ACTION_WORDS, sop.action_type)}` : ''}`}
                        </p>
                      )}
                      {sop.quality_score !== null && sop.quality_score !== undefined && (
                        <p className="text-xs text-gray-500">{`质量评分: ${(asNumber(sop.quality_score) * 100).toFixed(0)}%`}</p>
                      )}
                      <div className="flex flex-wrap gap-1.5 text-xs">
                        <span className="rounded-full bg-gray-100 px-2 py-0.5 text-gray-600">{`v${sop.version}`}</span>
                        {sop.ownership === 'user' && (
                          <span className="rounded-full bg-blue-50 px-2 py-0.5 text-blue-700">我的 Skill</span>
                        )}
                        {sop.ownership === 'platform' && (
                          <span className="rounded-full bg-purple-50 px-2 py-0.5 text-purple-700">平台 Skill</span>
                        )}
                        {(Array.isArray(sop.role_tags) ? sop.role_tags : []).map((t) => (
                          <span key={t} data-testid="role-tag" className="inline-flex items-center gap-1 rounded-full bg-gray-50 px-2 py-0.5 text-gray-600 ring-1 ring-gray-200">
                            <Tag className="h-3 w-3" aria-hidden />
                            {t}
                          </span>
                        ))}
                      </div>

                      {editing ? (
                        <div className="space-y-2 rounded-lg bg-gray-50 p-3" onClick={stop} data-testid="sop-edit-form">
                          <Field
                            label="名称"
                            {...EDIT_FIELD}
                            type="text"
                            value={fields.name}
                            onChange={(e) => setFields((f) => ({ ...f, name: e.target.value }))}
                          />
                          <Field
                            as="textarea"
                            label="描述"
                            {...EDIT_FIELD}
                            rows={2}
                            value={fields.description}
                            onChange={(e) => setFields((f) => ({ ...f, description: e.target.value }))}
                          />
                          <Field
                            label="角色标签（逗号分隔）"
                            {...EDIT_FIELD}
                            type="text"
                            value={fields.tags}
                            placeholder="文案, 推广, 电商"
                            onChange={(e) => setFields((f) => ({ ...f, tags: e.target.value }))}
                          />
                          <div className="flex gap-2">
                            <Button variant="primary" size="sm" disabled={rowBusy} busy={saving} onClick={() => void saveEdit(sop)}>
                              {saving ? '保存中...' : '修改后通过'}
                            </Button>
                            <Button variant="plain" size="sm" onClick={() => closeEdit()} className={GREY_BUTTON}>
                              取消
                            </Button>
                          </div>
                        </div>
                      ) : (
                        isReviewable(sop) && (
                          <div className="flex flex-wrap gap-2" onClick={stop}>
                            <Button
                              variant="plain"
                              size="sm"
                              disabled={rowBusy}
                              busy={rowBusy && busyAction === 'approve'}
                              onClick={() => void act(sop, 'approve')}
                              icon={<Check className="h-3.5 w-3.5" aria-hidden />}
                              className="bg-green-600 font-medium text-white hover:bg-green-700"
                            >
                              批准生效
                            </Button>
                            <Button
                              variant="primary"
                              size="sm"
                              onClick={() => openEdit(sop)}
                              icon={<Pencil className="h-3.5 w-3.5" aria-hidden />}
                            >
                              修改后通过
                            </Button>
                            <Button
                              variant="plain"
                              size="sm"
                              disabled={rowBusy}
                              busy={rowBusy && busyAction === 'reject'}
                              onClick={() => void act(sop, 'reject')}
                              icon={<X className="h-3.5 w-3.5" aria-hidden />}
                              className={GREY_BUTTON}
                            >
                              拒绝
                            </Button>
                          </div>
                        )
                      )}

                      {canRollBack(sop) && (
                        <Button
                          variant="plain"
                          size="none"
                          disabled={rowBusy}
                          busy={rowBusy && busyAction === 'rollback'}
                          onClick={(e) => {
                            stop(e);
                            void act(sop, 'rollback');
                          }}
                          icon={<RotateCcw className="h-3.5 w-3.5" aria-hidden />}
                          spinnerClassName="h-3.5 w-3.5"
                          className="flex w-full bg-amber-500 px-3 py-2 text-sm font-medium text-white hover:bg-amber-600"
                        >
                          回滚到上一版本
                        </Button>
                      )}

                      {sop.status === 'stale' && (
                        <p className="flex items-center gap-1.5 rounded-lg bg-yellow-50 px-3 py-2 text-xs text-yellow-800">
                          <AlertTriangle className="h-3.5 w-3.5" aria-hidden />
                          此 SOP 已闲置超过 30 天，建议优化或归档
                        </p>
                      )}
                    </div>
                  )}
                </div>
              );
            }}
          />
        )}
      </div>
    </section>
  );
}
