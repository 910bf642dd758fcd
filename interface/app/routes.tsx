import { Navigate, Route, Routes } from 'react-router-dom';
import { useSessionStore } from '../foundation/session';
import { RouteGuard } from './frame/RouteGuard';
import { AppFrame } from './frame/AppFrame';
import { SignInPage } from './signin/SignInPage';
import { SettingsPage } from '../settings/SettingsPage';
import { DashboardPage } from '../dashboard/DashboardPage';
import { TeamPage } from '../team/TeamPage';
import { EmployeeMarketPage } from '../market/EmployeeMarketPage';
import { TeamPlansPage } from '../plans/TeamPlansPage';
import { TaskCenterPage } from '../tasks/TaskCenterPage';
import { ReportsPage } from '../reports/ReportsPage';
import { KnowledgePage } from '../knowledge/KnowledgePage';

function LoginRoute() {
  const isLoggedIn = useSessionStore((s) => s.isLoggedIn);
  if (isLoggedIn) return <Navigate to="/" replace />;
  return <SignInPage />;
}

/** The route table. Any path not listed shows the frame with an empty main area. */
export function AppRoutes() {
  return (
    <Routes>
      <Route path="/login" element={<LoginRoute />} />
      <Route
        element={
          <RouteGuard>
            <AppFrame />
          </RouteGuard>
        }
      >
        <Route path="/" element={<DashboardPage />} />
        <Route path="/team" element={<TeamPage />} />
        <Route path="/market" element={<TeamPlansPage />} />
        <Route path="/employees" element={<EmployeeMarketPage />} />
        <Route path="/tasks" element={<TaskCenterPage />} />
        <Route path="/command" element={<Navigate to="/tasks" replace />} />
        <Route path="/reports" element={<ReportsPage />} />
        <Route path="/knowledge" element={<KnowledgePage />} />
        <Route path="/settings" element={<SettingsPage />} />
        <Route path="*" element={null} />
      </Route>
    </Routes>
  );
}
