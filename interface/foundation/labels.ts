// The words the owner reads for the backend's keys: one table per kind of key. Every view that
// shows a status, a level, a type or an intent takes its word from here; a key no table knows
// is shown as itself, marked unknown, never as a plausible neighbour.
import { lookUp } from './answers';

export interface WordTable {
  /** Key to word. */
  readonly words: Readonly<Record<string, string>>;
  /** What an unknown key is marked with, after the key itself ("error_x（未知状态）"). */
  readonly unknown: string;
  /** What an absent key reads as. */
  readonly absent: string;
}

function table(words: Record<string, string>, unknown: string, absent = '—'): WordTable {
  return Object.freeze({ words: Object.freeze(words), unknown, absent });
}

/** An employee's status. */
export const EMPLOYEE_STATUS_WORDS = table(
  {
    active: '运行中',
    running: '运行中',
    idle: '空闲',
    sleeping: '休眠中',
    inactive: '未激活',
    error: '异常',
    pending: '待处理',
  },
  '未知状态',
);

/** A task's status (task center, task history, plans). */
export const TASK_STATUS_WORDS = table(
  {
    completed: '已完成',
    running: '进行中',
    in_progress: '进行中',
    failed: '失败',
    pending: '待处理',
    queued: '排队中',
  },
  '未知状态',
);

/** The level of a discovery. */
export const DISCOVERY_LEVEL_WORDS = table(
  { urgent: '紧急', attention: '关注', suggestion: '建议', info: '提示' },
  '未知级别',
);

/** The intent the backend read in a command or a task. */
export const INTENT_WORDS = table(
  {
    general: '通用',
    content_creation: '内容创作',
    product_update: '商品更新',
    product_management: '商品管理',
    data_analysis: '数据分析',
    customer_service: '客户服务',
    advertising: '广告投放',
    report: '报告',
    team_project: '团队项目',
    clarify: '需要澄清',
  },
  '未知意图',
);

/** The action a working procedure takes. */
export const ACTION_WORDS = table(
  {
    general: '通用处理',
    report: '出具报告',
    product_update: '更新商品',
    content: '产出内容',
    reply: '回复买家',
    campaign: '投放广告',
    generate: '生成内容',
  },
  '未知动作',
);

/** A member's role in a team project. */
export const ROLE_WORDS = table(
  {
    team_leader: '团队负责人',
    operations: '运营',
    content: '内容设计',
    advertising: '广告投放',
    customer_service: '客服',
    product: '产品专员',
  },
  '未知角色',
);

/** The type of a knowledge document. */
export const DOCUMENT_TYPE_WORDS = table(
  {
    text: '文本',
    txt: '文本',
    markdown: 'Markdown 文档',
    md: 'Markdown 文档',
    pdf: 'PDF 文档',
    docx: 'Word 文档',
    doc: 'Word 文档',
    html: '网页',
    csv: '表格',
  },
  '未知类型',
);

/** The kind of an entry of the observation log. */
export const LOG_TYPE_WORDS = table(
  {
    task_start: '任务开始',
    task_end: '任务结束',
    error: '出错',
    sop_match: '匹配工作流程',
    feedback: '收到评价',
  },
  '未知类型',
);

/** The kind of an optimiser's suggestion. */
export const RECOMMENDATION_TYPE_WORDS = table(
  {
    skill_suggestion: '技能建议',
    workflow_optimization: '流程优化',
    performance_tip: '效能提示',
    learning_path: '学习路径',
    market_insight: '市场洞察',
  },
  '未知类型',
);

/** Where an entry of the observation log came from. */
export const LOG_SOURCE_WORDS = table(
  { command: '指令', executor: '执行器', owner: '老板', plan: '计划', weidian: '微店' },
  '未知来源',
);

/** The outcome of an entry of the observation log. */
export const LOG_STATUS_WORDS = table({ success: '成功', failed: '失败', running: '进行中' }, '未知状态');

/** Whether `table` has a word for `key`. */
export function isKnown(t: WordTable, key: unknown): boolean {
  return lookUp(t.words, key, null) !== null;
}

/** A machine key (letters, digits, "_", "-", "."), as opposed to words the backend wrote for people. */
const KEY_SHAPE = /^[A-Za-z0-9_.-]+$/;

/**
 * The word for `key`: the table's word; an unknown key as itself followed by the table's unknown
 * mark in full-width brackets; a value that is already words (not shaped like a key, such as
 * "写标题") as it is; an absent or empty key (or one that is not text) as the table's absent word.
 */
export function wordFor(t: WordTable, key: unknown): string {
  const known = lookUp(t.words, key, null);
  if (known !== null) return known;
  const raw = typeof key === 'string' ? key.trim() : typeof key === 'number' && Number.isFinite(key) ? String(key) : '';
  if (raw === '') return t.absent;
  return KEY_SHAPE.test(raw) ? `${raw}（${t.unknown}）` : raw;
}
