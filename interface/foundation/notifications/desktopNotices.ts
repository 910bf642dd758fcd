// The system's own notifications for the owner's notifications while the window is hidden or
// not focused: each notification that newly arrives is shown once (by id, remembered per account
// across restarts), newest first, at most MAX_NOTICES_PER_MINUTE a minute, with the rest summed
// up in one "另有 N 条新消息". Notifications that arrived while the owner was looking at the
// window are never shown. Fed by the bell's unread-count poll: when the count changes, the
// newest notifications are read once.
//
// Shown through the host's `show_notification` in the desktop window, through the web
// Notification API in a browser when permission was granted. A click brings the window forward
// and OPEN_NOTIFICATIONS_EVENT opens the bell's panel.
import { api } from '../api';
import { isRecord, itemsOf, textOf } from '../answers';
import { hostInvoke, isInHost } from '../host';
import { SessionStore } from '../session';
import type { AppNotification } from '../types';

/** Delivered on `window` when the owner clicked a system notification (the host sends it too). */
export const OPEN_NOTIFICATIONS_EVENT = 'tandrel-open-notifications';
/** Local-storage key of the setting: "off" turns the system notifications off (on by default). */
export const DESKTOP_NOTICES_SETTING = 'desktop_notifications';
/** Local-storage key prefix of the ids already seen, per account. */
export const SEEN_KEY_PREFIX = 'desktop_notifications_seen:';
export const MAX_NOTICES_PER_MINUTE = 3;
/** Ids remembered per account (the newest); older ones have long left the list of 20. */
export const MAX_SEEN_IDS = 200;
export const NEWEST_LIMIT = '20';
export const READ_TIMEOUT_MS = 10_000;
const MINUTE_MS = 60_000;

export const summaryTitle = (n: number) => `另有 ${n} 条新消息`;
export const SUMMARY_BODY = '打开 Tandrel 查看通知';

// ---- the setting --------------------------------------------------------------------------

/** Whether system notifications can be shown here at all (the host, or a browser that may). */
export function desktopNoticesSupported(): boolean {
  if (isInHost()) return true;
  return typeof window !== 'undefined' && 'Notification' in window && Notification.permission !== 'denied';
}

export function desktopNoticesEnabled(): boolean {
  return localStorage.getItem(DESKTOP_NOTICES_SETTING) !== 'off';
}

export function setDesktopNoticesEnabled(on: boolean): void {
  if (on) localStorage.removeItem(DESKTOP_NOTICES_SETTING);
  else localStorage.setItem(DESKTOP_NOTICES_SETTING, 'off');
}

// ---- what is remembered -------------------------------------------------------------------

/** The ids seen for an account; null for a first look (nothing stored, or nothing readable). */
function readSeen(scope: string): string[] | null {
  const raw = localStorage.getItem(SEEN_KEY_PREFIX + scope);
  if (raw === null) return null;
  try {
    const list: unknown = JSON.parse(raw);
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : null;
  } catch {
    return null;
  }
}

function writeSeen(scope: string, ids: string[]): void {
  try {
    localStorage.setItem(SEEN_KEY_PREFIX + scope, JSON.stringify(ids.slice(-MAX_SEEN_IDS)));
  } catch {
    /* a full storage: the ids stay remembered in memory for this run */
  }
}

// ---- the parts the engine uses (replaced in tests) ----------------------------------------

export interface DesktopNoticeEnv {
  now(): number;
  /** The owner is not looking: the window is hidden or has no focus. */
  away(): boolean;
  enabled(): boolean;
  /** Who is signed in, as a stable key; null when it cannot be told now. */
  account(): Promise<string | null>;
  /** The newest notifications (unanswered or malformed: a failure). */
  newest(): Promise<AppNotification[]>;
  show(title: string, body: string, tag: string): void;
}

function looking(): boolean {
  return !document.hidden && document.hasFocus();
}

let accountCache: { token: string | null; key: Promise<string | null> } | null = null;

async function accountKey(): Promise<string | null> {
  const { user, token } = SessionStore.getState();
  const fromUser = (u: unknown) => {
    if (!isRecord(u)) return null;
    const id = textOf(u.id) || textOf(u.email);
    return id ? `user:${id}` : null;
  };
  const known = fromUser(user);
  if (known) return known;
  if (!token) return null;
  if (!accountCache || accountCache.token !== token) {
    const key = api
      .get<unknown>('/users/me', undefined, { timeoutMs: READ_TIMEOUT_MS })
      .then(fromUser)
      .catch(() => null);
    accountCache = { token, key };
    // An account that could not be told is asked again next time.
    void key.then((k) => {
      if (k === null && accountCache?.key === key) accountCache = null;
    });
  }
  return accountCache.key;
}

function showSystem(title: string, body: string, tag: string): void {
  if (isInHost()) {
    // A desktop without a notification service answers so; nothing else is to be done then.
    hostInvoke('show_notification', { title, body }).catch(() => {});
    return;
  }
  if (typeof window === 'undefined' || !('Notification' in window) || Notification.permission !== 'granted') return;
  try {
    const n = new Notification(title, { body, tag });
    n.onclick = () => {
      window.focus();
      n.close();
      window.dispatchEvent(new Event(OPEN_NOTIFICATIONS_EVENT));
    };
  } catch {
    /* some browsers allow notifications only from a service worker */
  }
}

export const browserEnv: DesktopNoticeEnv = {
  now: () => Date.now(),
  away: () => !looking(),
  enabled: () =>
    desktopNoticesEnabled() && (isInHost() || ('Notification' in window && Notification.permission === 'granted')),
  account: accountKey,
  newest: () =>
    api
      .get<unknown>('/notifications', { limit: NEWEST_LIMIT }, { timeoutMs: READ_TIMEOUT_MS })
      .then((answer) => {
        if (!isRecord(answer) || !Array.isArray(answer.items)) throw new Error('malformed notification list');
        return itemsOf<AppNotification>(answer);
      }),
  show: showSystem,
};

// ---- the engine ---------------------------------------------------------------------------

const idOf = (n: AppNotification) => (n.id === undefined || n.id === null ? '' : String(n.id));
const timeOf = (n: AppNotification) => {
  const t = Date.parse(textOf(n.created_at));
  return Number.isFinite(t) ? t : 0;
};

export class DesktopNotices {
  private lastCount: number | null = null;
  private shownAt: number[] = [];
  /** New notifications not shown one by one yet, waiting for room in the rate to be summed up. */
  private pending = 0;
  private seenInMemory = new Map<string, string[]>();
  private running: Promise<void> | null = null;
  private again = false;
  private nextCount = 0;
  /** Turned on again: what is there now arrived while it was off, and is only remembered. */
  private absorb = false;

  constructor(private readonly env: DesktopNoticeEnv) {}

  /**
   * Whether system notifications are shown now: then the bell keeps counting while the window is
   * hidden, since that is when they are wanted.
   */
  wanted(): boolean {
    return this.env.enabled();
  }

  /** The bell's latest unread count. Reads the newest notifications when it changed. */
  noteUnreadCount(count: number): Promise<void> {
    // One round at a time; a count that comes meanwhile is looked at right after.
    if (this.running) {
      this.again = true;
      this.nextCount = count;
      return this.running;
    }
    this.running = this.round(count).finally(() => {
      this.running = null;
      if (this.again) {
        this.again = false;
        void this.noteUnreadCount(this.nextCount);
      }
    });
    return this.running;
  }

  private async round(count: number): Promise<void> {
    if (!this.env.enabled()) {
      // Nothing is read while off.
      this.pending = 0;
      this.lastCount = null;
      this.absorb = true;
      return;
    }
    const changed = this.lastCount === null || count !== this.lastCount;
    if (!this.env.away()) this.pending = 0;
    if (changed && (count > 0 || this.lastCount === null)) {
      let list: AppNotification[];
      let scope: string | null;
      try {
        scope = await this.env.account();
        list = scope === null ? [] : await this.env.newest();
      } catch {
        return; // asked again when the count changes next; lastCount stays as it was
      }
      if (scope === null) return;
      this.lastCount = count;
      this.take(scope, list, this.absorb);
      this.absorb = false;
    } else {
      this.lastCount = count;
    }
    this.flushPending();
  }

  private seen(scope: string): string[] | null {
    return this.seenInMemory.get(scope) ?? readSeen(scope);
  }

  private take(scope: string, list: AppNotification[], absorb: boolean): void {
    const before = this.seen(scope);
    const known = new Set(before ?? []);
    const fresh = list
      .filter((n) => idOf(n) !== '' && !known.has(idOf(n)))
      .sort((a, b) => timeOf(b) - timeOf(a));
    if (fresh.length === 0 && before !== null) return;
    // Remembered before anything is shown, so that nothing is ever shown twice.
    const ids = [...(before ?? []), ...fresh.map(idOf).reverse()].slice(-MAX_SEEN_IDS);
    this.seenInMemory.set(scope, ids);
    writeSeen(scope, ids);
    // The first time for an account, what is there already was there before: nothing is shown.
    // While the owner looks at the window (or the setting is off), new ones count as seen.
    if (before === null || absorb || !this.env.away()) return;
    const unread = fresh.filter((n) => n.read !== true);
    if (unread.length === 0) return;
    const room = this.room();
    const total = unread.length + this.pending;
    if (room <= 0) {
      this.pending = total;
      return;
    }
    const single = total <= room ? unread.length : Math.min(unread.length, room - 1);
    for (const n of unread.slice(0, single)) {
      this.env.show(textOf(n.title).trim() || '新通知', textOf(n.body), idOf(n));
      this.shownAt.push(this.env.now());
    }
    this.pending = total - single;
    this.flushPending();
  }

  /** Notices the rate still allows within the last minute. */
  private room(): number {
    const since = this.env.now() - MINUTE_MS;
    this.shownAt = this.shownAt.filter((t) => t > since);
    return MAX_NOTICES_PER_MINUTE - this.shownAt.length;
  }

  private flushPending(): void {
    if (this.pending <= 0 || this.room() <= 0) return;
    if (!this.env.away()) {
      this.pending = 0;
      return;
    }
    this.env.show(summaryTitle(this.pending), SUMMARY_BODY, 'tandrel-summary');
    this.shownAt.push(this.env.now());
    this.pending = 0;
  }
}

/** The interface's one instance, fed by the bell. */
export const desktopNotices = new DesktopNotices(browserEnv);
