// The AI employee market: the templates the backend offers, hired with one click or through a
// short free-trial confirmation. A successful hire leads on to the team page.
import { useCallback, useEffect, useRef, useState, type ComponentType } from 'react';
import { useNavigate } from 'react-router-dom';
import {
  Briefcase, Check, Crown, Headphones, Megaphone, Paintbrush, Sparkles, Store, UserPlus,
} from 'lucide-react';
import { api, errorMessage } from '../foundation/api';
import { itemsOf, lookUp } from '../foundation/answers';
import { useInFlight } from '../foundation/hooks/useInFlight';
import { useReloadOnResume } from '../foundation/hooks/useReloadOnResume';
import { useRequestSequence } from '../foundation/hooks/useRequestSequence';
import { BOARD_WIDTH, LoadingSkeleton, Button, Dialog, DialogTitle, FreshnessLine, PageAlert, Toast, useFreshness, useToast } from '../foundation/widgets';
import type { EmployeeTemplate, ItemList } from '../foundation/types';

/** Delay between a successful hire and the switch to the team page. */
export const HIRE_SWITCH_MS = 1200;

export interface RoleLook {
  label: string;
  Icon: ComponentType<{ className?: string }>;
  /** Header gradient, as utility classes. */
  gradient: string;
}

const ROLE_LOOKS: Readonly<Record<string, RoleLook>> = Object.freeze({
  team_leader: { label: '团队指挥', Icon: Crown, gradient: 'from-purple-500 to-indigo-500' },
  operations: { label: '运营专员', Icon: Briefcase, gradient: 'from-blue-500 to-cyan-500' },
  content: { label: '内容设计', Icon: Paintbrush, gradient: 'from-pink-500 to-rose-500' },
  advertising: { label: '广告投放', Icon: Megaphone, gradient: 'from-orange-500 to-amber-500' },
  customer_service: { label: '客服专员', Icon: Headphones, gradient: 'from-green-500 to-emerald-500' },
});

const OTHER_GRADIENT = 'from-gray-500 to-slate-500';

/** Display of a role key; an unlisted key shows itself, a sparkles icon and a grey header. */
export function roleLook(roleType: string | null | undefined): RoleLook {
  const key = typeof roleType === 'string' ? roleType : '';
  return lookUp(ROLE_LOOKS, key, { label: key, Icon: Sparkles, gradient: OTHER_GRADIENT });
}

function skillNames(skills: EmployeeTemplate['skills']): string[] {
  if (!Array.isArray(skills)) return [];
  return skills
    .map((s) => (typeof s === 'string' ? s : s && typeof s === 'object' ? s.name : ''))
    .filter((n): n is string => typeof n === 'string' && n !== '');
}

const TRIAL_POINTS = ['立即录用上岗，7 天内可免费退', '试工期间享受完整功能', '零风险，不满意不收费'];

export function EmployeeMarketPage() {
  const navigate = useNavigate();
  const toast = useToast();
  const [templates, setTemplates] = useState<EmployeeTemplate[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const hiring = useInFlight();
  // Hires may overlap: the switch to the team page waits for the last one, so that the team
  // list loaded there holds every employee just hired.
  const hires = useRef({ running: 0, succeeded: false });
  const [trial, setTrial] = useState<EmployeeTemplate | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const loads = useRequestSequence();
  const freshness = useFreshness();
  const { answered, failed } = freshness;
  const cardsShown = useRef(false);
  // The placeholder shows before the first answer only; a reload keeps the cards shown, and one
  // that fails marks them as old.
  const load = useCallback(() => {
    const ticket = loads.begin();
    api
      .get<ItemList<EmployeeTemplate>>('/employees/templates')
      .then((answer) => {
        if (!ticket()) return;
        setTemplates(itemsOf<EmployeeTemplate>(answer));
        setError(null);
        cardsShown.current = true;
        answered();
      })
      .catch((e) => {
        if (!ticket()) return;
        if (cardsShown.current) failed();
        else setError(errorMessage(e, '加载失败'));
      })
      .finally(() => {
        if (ticket()) setLoading(false);
      });
  }, [loads, answered, failed]);

  useEffect(load, [load]);
  useReloadOnResume(load);

  const switchWhenDone = () => {
    const h = hires.current;
    if (h.running > 0 || !h.succeeded) return;
    h.succeeded = false;
    // The switch happens only while the owner is still here: one who moved on meanwhile stays
    // where they went.
    setTimeout(() => {
      if (!alive.current) return;
      if (h.running === 0) navigate('/team');
      else h.succeeded = true;
    }, HIRE_SWITCH_MS);
  };

  const hire = (t: EmployeeTemplate) =>
    hiring.run(t.id, async () => {
      hires.current.running += 1;
      try {
        await api.post('/employees/hire', { template_id: t.id, nickname: t.name });
        hires.current.succeeded = true;
        if (alive.current) toast.success(`已成功录用「${t.name}」`);
      } catch (e) {
        if (alive.current) {
          toast.error(e instanceof Error && e.message ? `录用失败: ${errorMessage(e, e.message)}` : '录用失败');
        }
      } finally {
        hires.current.running -= 1;
        switchWhenDone();
      }
    });

  if (loading) {
    return (
      <LoadingSkeleton shape="page" testId="market-loading" />
    );
  }

  return (
    <div className={`${BOARD_WIDTH} p-6 lg:p-8`}>
      <Toast toast={toast.toast} onDismiss={toast.dismiss} />
      <header className="mb-6">
        <h1 className="text-2xl font-bold text-gray-900">AI 员工市场</h1>
        <p className="mt-1 text-sm text-gray-500">浏览专业 AI 员工，一键录用即刻上岗</p>
      </header>

      {error && <PageAlert message={error} onRetry={load} className="mb-4" />}
      <FreshnessLine freshness={freshness} onRetry={load} className="mb-4" />

      {templates.length === 0 && error ? null : templates.length === 0 ? (
        <div className="flex flex-col items-center rounded-2xl border border-dashed border-gray-200 bg-white py-16 text-center">
          <Store className="h-12 w-12 text-gray-300" aria-hidden />
          <p className="mt-3 text-sm text-gray-500">暂无可用的 AI 员工模板</p>
        </div>
      ) : (
        <div className="grid grid-cols-1 gap-5 md:grid-cols-2 xl:grid-cols-3">
          {templates.map((t) => {
            const look = roleLook(t.role_type);
            const busy = hiring.has(t.id);
            const skills = skillNames(t.skills);
            return (
              <article
                key={String(t.id)}
                data-testid="template-card"
                className="flex flex-col overflow-hidden rounded-2xl border border-gray-200 bg-white shadow-sm transition-all hover:-translate-y-0.5 hover:shadow-md"
              >
                <div className={`flex items-center gap-3 bg-gradient-to-r px-5 py-4 text-white ${look.gradient}`} data-testid="template-header">
                  <div className="flex h-11 w-11 shrink-0 items-center justify-center rounded-xl bg-white/20 backdrop-blur-sm">
                    <look.Icon className="h-5 w-5" aria-hidden />
                  </div>
                  <div className="min-w-0">
                    <h2 className="truncate text-base font-semibold">{t.name}</h2>
                    <p className="truncate text-xs text-white/85">{`${look.label} · ${t.industry ?? ''}`}</p>
                  </div>
                </div>
                <div className="flex flex-1 flex-col px-5 py-4">
                  <p className="text-sm leading-relaxed break-words text-gray-600">{t.description || '暂无描述'}</p>
                  {skills.length > 0 && (
                    <div className="mt-4">
                      <p className="text-xs font-medium text-gray-400">核心技能</p>
                      <div className="mt-2 flex flex-wrap gap-1.5">
                        {skills.map((name, i) => (
                          <span key={`${name}-${i}`} className="rounded-full bg-gray-100 px-2.5 py-0.5 text-xs text-gray-600">
                            {name}
                          </span>
                        ))}
                      </div>
                    </div>
                  )}
                  <div className="mt-auto grid grid-cols-2 gap-2 pt-5">
                    <Button
                      variant="plain"
                      size="none"
                      busy={busy}
                      onClick={() => setTrial(t)}
                      icon={<Sparkles className="h-4 w-4" aria-hidden />}
                      className="border border-blue-200 bg-blue-50 px-3 py-2 text-sm font-medium text-accent hover:bg-blue-100"
                    >
                      免费试工
                    </Button>
                    <Button
                      variant="primary"
                      size="none"
                      busy={busy}
                      onClick={() => void hire(t)}
                      icon={<UserPlus className="h-4 w-4" aria-hidden />}
                      className="px-3 py-2 text-sm"
                    >
                      一键录用
                    </Button>
                  </div>
                </div>
              </article>
            );
          })}
        </div>
      )}

      {trial && (
        <Dialog
          label={`免费试工「${trial.name}」`}
          onClose={() => setTrial(null)}
          width="max-w-md"
          testId="trial-backdrop"
        >
          <div className="p-6">
            <div className="flex flex-col items-center text-center">
              <div className="flex h-12 w-12 items-center justify-center rounded-full bg-blue-50 text-accent">
                <Sparkles className="h-6 w-6" aria-hidden />
              </div>
              <DialogTitle className="mt-3 text-lg font-semibold text-gray-900">{`免费试工「${trial.name}」`}</DialogTitle>
              <p className="mt-1 text-sm text-gray-500">立即开始，不满意随时退</p>
            </div>
            <ul className="mt-5 space-y-2 rounded-xl border border-green-100 bg-green-50 p-4">
              {TRIAL_POINTS.map((line) => (
                <li key={line} className="flex items-center gap-2 text-sm text-green-800">
                  <Check className="h-4 w-4 shrink-0 text-green-600" aria-hidden />
                  {line}
                </li>
              ))}
            </ul>
            <div className="mt-6 grid grid-cols-2 gap-3">
              <Button onClick={() => setTrial(null)} className="font-medium">
                再想想
              </Button>
              <Button
                variant="primary"
                onClick={() => {
                  const t = trial;
                  setTrial(null);
                  void hire(t);
                }}
              >
                确认录用
              </Button>
            </div>
          </div>
        </Dialog>
      )}
    </div>
  );
}
