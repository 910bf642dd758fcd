import { Link, useLocation, useNavigate } from 'react-router-dom';
import { LogOut, User as UserIcon } from 'lucide-react';
import { useSessionStore } from '../../foundation/session';
import { textOf } from '../../foundation/answers';
import { NotificationBell } from '../../foundation/notifications/NotificationBell';
import { NAV_ITEMS, isNavActive } from './nav';
import { BrandMark } from '../../foundation/widgets/BrandMark';

export function Sidebar() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const user = useSessionStore((s) => s.user);
  const logout = useSessionStore((s) => s.logout);

  return (
    <aside className="flex h-full w-56 shrink-0 flex-col border-r border-gray-200 bg-white select-none">
      <div className="flex h-14 shrink-0 items-center justify-between border-b border-gray-200 px-4">
        <span className="flex items-center gap-2">
          <BrandMark className="h-7 w-7" />
          <span className="text-lg font-bold tracking-tight text-accent">Tandrel</span>
        </span>
        <NotificationBell />
      </div>
      <nav className="min-h-0 flex-1 space-y-0.5 overflow-y-auto p-3" aria-label="主导航">
        {NAV_ITEMS.map(({ path, label, icon: Icon }) => {
          const active = isNavActive(path, pathname);
          return (
            <Link
              key={path}
              to={path}
              aria-current={active ? 'page' : undefined}
              className={`flex items-center gap-3 rounded-lg px-3 py-2 text-sm transition-colors ${
                active ? 'bg-blue-50 font-medium text-blue-700' : 'text-gray-600 hover:bg-gray-50 hover:text-gray-900'
              }`}
            >
              <Icon className="h-4 w-4 shrink-0" aria-hidden />
              <span>{label}</span>
            </Link>
          );
        })}
      </nav>
      <div className="shrink-0 border-t border-gray-200 p-3">
        <div className="flex items-center gap-3 px-1">
          <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-blue-100 text-accent">
            <UserIcon className="h-4 w-4" aria-hidden />
          </div>
          <div className="min-w-0">
            <p className="truncate text-sm font-medium text-gray-900" data-testid="user-name">
              {textOf(user?.name) || '用户'}
            </p>
            {textOf(user?.email) && (
              <p className="truncate text-xs text-gray-500" data-testid="user-email">
                {textOf(user?.email)}
              </p>
            )}
          </div>
        </div>
        <button
          type="button"
          onClick={() => {
            logout();
            navigate('/login');
          }}
          className="mt-2 flex w-full items-center gap-3 rounded-lg px-3 py-2 text-sm text-gray-500 transition-colors hover:bg-red-50 hover:text-red-600"
        >
          <LogOut className="h-4 w-4" aria-hidden />
          退出登录
        </button>
      </div>
    </aside>
  );
}
