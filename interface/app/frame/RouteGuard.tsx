import type { ReactNode } from 'react';
import { Navigate } from 'react-router-dom';
import { useSessionStore } from '../../foundation/session';

/** Shows its content to a signed-in user; sends everyone else to /login (replacing the entry). */
export function RouteGuard({ children }: { children: ReactNode }) {
  const isLoggedIn = useSessionStore((s) => s.isLoggedIn);
  if (!isLoggedIn) return <Navigate to="/login" replace />;
  return <>{children}</>;
}
