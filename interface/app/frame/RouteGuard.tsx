import type { ReactNode } from 'react';
import { Navigate, useLocation } from 'react-router-dom';
import { useHasSession } from '../../foundation/session';
import { isAppRoute } from '../signin/returnRoute';

/**
 * Shows its content while there is a session (also an expired one: the frame then asks for the
 * password over the page). Everyone else goes to /login, replacing the entry; the route asked
 * for goes along as `from` when it is one of the app's, for the sign-in to return to.
 */
export function RouteGuard({ children }: { children: ReactNode }) {
  const hasSession = useHasSession();
  const { pathname } = useLocation();
  if (!hasSession) {
    const to = pathname !== '/' && isAppRoute(pathname) ? `/login?${new URLSearchParams({ from: pathname })}` : '/login';
    return <Navigate to={to} replace />;
  }
  return <>{children}</>;
}
