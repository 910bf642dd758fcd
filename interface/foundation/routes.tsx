import { Navigate, Route, Routes } from 'react-router-dom';
import { useSessionStore } from './session';
import { RouteGuard } from './frame/RouteGuard';
import { AppFrame } from './frame/AppFrame';
import { SignInPage } from './SignInPage';
import { SettingsPage } from './SettingsPage';
import { DashboardPage } from '../workforce/DashboardPage';
import { TeamPage } from '../workforce/TeamPage';
import { EmployeeMarketPage } from '../workforce/EmployeeMarketPage';
import { TeamPlansPage } from '../workforce/TeamPlansPage';
import { TaskCenterPage } from '../work/TaskCenterPage';
import { ReportsPage } from '../work/ReportsPage';
import { KnowledgePage } from '../work/KnowledgePage';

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
