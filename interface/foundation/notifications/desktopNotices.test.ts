import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  DesktopNotices, MAX_NOTICES_PER_MINUTE, SEEN_KEY_PREFIX, SUMMARY_BODY, summaryTitle, type DesktopNoticeEnv,
} from './desktopNotices';
import type { AppNotification } from '../types';

// A backend's newest notifications, the owner's attention, a clock and what the system showed.
interface World {
  list: AppNotification[];
  away: boolean;
  enabled: boolean;
  account: string | null;
  failList: boolean;
  now: number;
  shown: { title: string; body: string; tag: string }[];
}

let world: World;
const env = (): DesktopNoticeEnv => ({
  now: () => world.now,
  away: () => world.away,
  enabled: () => world.enabled,
  account: async () => world.account,
  newest: async () => {
    if (world.failList) throw new Error('no answer');
    return world.list.slice(0, 20);
  },
  show: (title, body, tag) => world.shown.push({ title, body, tag }),
});

let nextId = 1;
const START = Date.UTC(2026, 0, 5, 9, 0, 0);
/** A new unread notification on top of the list, created `world.now`. */
function arrive(title = `消息${nextId}`): AppNotification {
  const n: AppNotification = {
    id: nextId++, type: 'system', title, body: `${title}的内容`, created_at: new Date(world.now).toISOString(), read: false,
  };
  world.list = [n, ...world.list];
  world.now += 1000;
  return n;
}
const unread = () => world.list.filter((n) => !n.read).length;
const titles = () => world.shown.map((s) => s.title);

beforeEach(() => {
  localStorage.clear();
  nextId = 1;
  world = { list: [], away: false, enabled: true, account: 'user:7', failList: false, now: START, shown: [] };
});
afterEach(() => localStorage.clear());

describe('desktop notices', () => {
  it('shows each new notification once while away, never what was there at first or arrived while looking', async () => {
    const notices = new DesktopNotices(env());
    arrive('早就有的');
    await notices.noteUnreadCount(unread()); // the first look for this account: nothing shown
    world.away = true;
    const failed = arrive('任务失败');
    await notices.noteUnreadCount(unread());
    expect(world.shown).toEqual([{ title: '任务失败', body: '任务失败的内容', tag: String(failed.id) }]);

    // The same count again, a count that goes down and up with the same list: nothing new.
    await notices.noteUnreadCount(unread());
    failed.read = true;
    await notices.noteUnreadCount(unread());
    failed.read = false;
    await notices.noteUnreadCount(unread());
    expect(titles()).toEqual(['任务失败']);

    // The owner looks at the window: what arrives now is seen there, also after leaving again.
    world.away = false;
    arrive('看着的时候来的');
    await notices.noteUnreadCount(unread());
    world.away = true;
    await notices.noteUnreadCount(unread());
    world.now += 120_000;
    arrive('离开后来的');
    await notices.noteUnreadCount(unread());
    expect(titles()).toEqual(['任务失败', '离开后来的']);
  });

  it('shows at most a few a minute, newest first, and sums up the rest in one', async () => {
    const notices = new DesktopNotices(env());
    await notices.noteUnreadCount(0);
    world.away = true;
    for (let i = 1; i <= 6; i++) arrive(`第${i}条`);
    await notices.noteUnreadCount(unread());
    expect(MAX_NOTICES_PER_MINUTE).toBe(3);
    expect(world.shown).toEqual([
      { title: '第6条', body: '第6条的内容', tag: '6' },
      { title: '第5条', body: '第5条的内容', tag: '5' },
      { title: summaryTitle(4), body: SUMMARY_BODY, tag: 'tandrel-summary' },
    ]);
    expect(summaryTitle(4)).toBe('另有 4 条新消息');

    // Within the same minute: no room, the new ones wait to be summed up...
    arrive('第7条');
    arrive('第8条');
    await notices.noteUnreadCount(unread());
    expect(world.shown).toHaveLength(3);
    // ...and a poll once the minute is over tells of them in one notice, once.
    world.now += 60_000;
    await notices.noteUnreadCount(unread());
    await notices.noteUnreadCount(unread());
    expect(titles().slice(3)).toEqual(['另有 2 条新消息']);
  });

  it('remembers what it showed across a restart, per account', async () => {
    let notices = new DesktopNotices(env());
    await notices.noteUnreadCount(0);
    world.away = true;
    arrive('重启前');
    await notices.noteUnreadCount(unread());
    expect(titles()).toEqual(['重启前']);

    // A restart: a new engine reading the same storage.
    notices = new DesktopNotices(env());
    await notices.noteUnreadCount(unread());
    expect(titles()).toEqual(['重启前']);
    arrive('关着的时候来的');
    notices = new DesktopNotices(env());
    await notices.noteUnreadCount(unread());
    expect(titles()).toEqual(['重启前', '关着的时候来的']);

    // Another account signed in on the same machine starts from what it has, showing nothing.
    world.account = 'user:8';
    notices = new DesktopNotices(env());
    await notices.noteUnreadCount(unread());
    expect(titles()).toHaveLength(2);
    expect(Object.keys(localStorage).filter((k) => k.startsWith(SEEN_KEY_PREFIX)).sort()).toEqual([
      `${SEEN_KEY_PREFIX}user:7`, `${SEEN_KEY_PREFIX}user:8`,
    ]);
  });

  it('keeps the remembered ids bounded and survives a broken store', async () => {
    localStorage.setItem(`${SEEN_KEY_PREFIX}user:7`, '{not json');
    const notices = new DesktopNotices(env());
    world.away = true;
    // Twenty at a time (the list holds 20), a minute apart, 240 in all.
    for (let round = 0; round < 12; round++) {
      for (let i = 0; i < 20; i++) arrive();
      await notices.noteUnreadCount(unread());
      world.now += 60_000;
    }
    const kept = JSON.parse(localStorage.getItem(`${SEEN_KEY_PREFIX}user:7`) ?? '[]') as string[];
    expect(kept).toHaveLength(200);
    expect(kept).toContain('240');
    expect(kept).not.toContain('40');
    // The broken store counts as a first look: the first twenty are not shown.
    expect(titles().slice(0, 3)).toEqual(['消息40', '消息39', '另有 18 条新消息']);
    expect(world.shown).toHaveLength(33);
  });

  it('shows nothing when turned off, when the list fails, or when the account cannot be told', async () => {
    const notices = new DesktopNotices(env());
    await notices.noteUnreadCount(0);
    world.away = true;
    world.enabled = false;
    arrive('关闭时');
    await notices.noteUnreadCount(unread());
    world.enabled = true;
    await notices.noteUnreadCount(unread());
    expect(world.shown).toEqual([]);

    world.failList = true;
    const late = arrive('列表失败时');
    await notices.noteUnreadCount(unread());
    expect(world.shown).toEqual([]);
    world.failList = false;
    world.account = null;
    await notices.noteUnreadCount(unread());
    expect(world.shown).toEqual([]);
    // Asked again at the next poll, with the same count: shown then.
    world.account = 'user:7';
    await notices.noteUnreadCount(unread());
    expect(world.shown.map((s) => s.tag)).toEqual([String(late.id)]);
  });
});
