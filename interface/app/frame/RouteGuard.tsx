import type { ReactNode } from 'react';
import { Navigate } from 'react-router-dom';
import { useHasSession } from '../../foundation/session';

/**
 * Shows its content while there is a session (also an expired one: the frame then asks for the
 * password over the page). Everyone else goes to /login, replacing the entry.
 */
export function RouteGuard({ children }: { children: ReactNode }) {
  const hasSession = useHasSession();
  if (!hasSession) return <Navigate to="/login" replace />;
  return <>{children}</>;
}
