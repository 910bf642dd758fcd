import { lazyView } from './lazyView';

/**
 * The signed-in frame (sidebar, status bar, bell, guidance): a chunk of its own, so that a
 * signed-out start holds only what the sign-in page needs.
 */
export const frame = lazyView(() => import('./frame/AppFrame').then((m) => m.AppFrame));

/** Every routed view, each in a chunk of its own: the entry script holds only sign-in. */
export const views = {
  dashboard: lazyView(() => import('../dashboard/DashboardPage').then((m) => m.DashboardPage)),
  team: lazyView(() => import('../team/TeamPage').then((m) => m.TeamPage)),
  plans: lazyView(() => import('../plans/TeamPlansPage').then((m) => m.TeamPlansPage)),
  market: lazyView(() => import('../market/EmployeeMarketPage').then((m) => m.EmployeeMarketPage)),
  tasks: lazyView(() => import('../tasks/TaskCenterPage').then((m) => m.TaskCenterPage)),
  reports: lazyView(() => import('../reports/ReportsPage').then((m) => m.ReportsPage)),
  knowledge: lazyView(() => import('../knowledge/KnowledgePage').then((m) => m.KnowledgePage)),
  notifications: lazyView(() =>
    import('../foundation/notifications/NotificationCenterPage').then((m) => m.NotificationCenterPage),
  ),
  settings: lazyView(() => import('../settings/SettingsPage').then((m) => m.SettingsPage)),
};
