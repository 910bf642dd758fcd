import {
  BookOpen, FileText, LayoutDashboard, ListTodo, Settings, ShoppingBag, Store, Users, type LucideIcon,
} from 'lucide-react';

export interface NavItem {
  path: string;
  label: string;
  icon: LucideIcon;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { path: '/', label: '老板驾驶舱', icon: LayoutDashboard },
  { path: '/team', label: '我的团队', icon: Users },
  { path: '/market', label: 'AI 团队方案', icon: ShoppingBag },
  { path: '/employees', label: 'AI 员工市场', icon: Store },
  { path: '/tasks', label: '任务中心', icon: ListTodo },
  { path: '/reports', label: '工作报告', icon: FileText },
  { path: '/knowledge', label: '知识库', icon: BookOpen },
  { path: '/settings', label: '设置', icon: Settings },
];

/** An item is active at its own path and below it; "/" only at "/" itself. */
export function isNavActive(itemPath: string, currentPath: string): boolean {
  if (itemPath === '/') return currentPath === '/';
  return currentPath === itemPath || currentPath.startsWith(`${itemPath}/`);
}
