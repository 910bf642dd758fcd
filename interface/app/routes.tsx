import { Suspense } from 'react';
import { Navigate, Route, Routes, useLocation } from 'react-router-dom';
import { useSessionStore } from '../foundation/session';
import { RouteGuard } from './frame/RouteGuard';
import { SignInPage } from './signin/SignInPage';
import { frame, views } from './views';
import { returnRoute } from './signin/returnRoute';

function LoginRoute() {
  const isLoggedIn = useSessionStore((s) => s.isLoggedIn);
  const { search } = useLocation();
  if (isLoggedIn) return <Navigate to={returnRoute(search)} replace />;
  return <SignInPage />;
}

/**
 * The route table. Any path not listed shows the frame with an empty main area. Each view's code
 * arrives on its first visit (or before, when the page was idle); the frame shows meanwhile. The
 * frame's own code arrives with the first session (at once when one was stored).
 */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/login" element={<LoginRoute />} />
      <Route
        element={
          <RouteGuard>
            <Suspense fallback={<div className="h-full" aria-busy="true" data-testid="frame-loading" />}>
              <frame.View />
            </Suspense>
          </RouteGuard>
        }
      >
        <Route path="/" element={<views.dashboard.View />} />
        <Route path="/team" element={<views.team.View />} />
        <Route path="/market" element={<views.plans.View />} />
        <Route path="/employees" element={<views.market.View />} />
        <Route path="/tasks" element={<views.tasks.View />} />
        <Route path="/command" element={<Navigate to="/tasks" replace />} />
        <Route path="/reports" element={<views.reports.View />} />
        <Route path="/knowledge" element={<views.knowledge.View />} />
        <Route path="/settings" element={<views.settings.View />} />
        <Route path="/notifications" element={<views.notifications.View />} />
        <Route path="*" element={null} />
      </Route>
    </Routes>
  );
}
