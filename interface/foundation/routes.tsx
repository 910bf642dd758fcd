import { lazy } from 'react';
import { Navigate, Route, Routes } from 'react-router-dom';
import { useSessionStore } from './session';
import { RouteGuard } from './frame/RouteGuard';
import { AppFrame } from './frame/AppFrame';
import { SignInPage } from './SignInPage';

const SettingsPage = lazy(() => import('./SettingsPage').then((m) => ({ default: m.SettingsPage })));
const DashboardPage = lazy(() => import('../workforce/DashboardPage').then((m) => ({ default: m.DashboardPage })));
const TeamPage = lazy(() => import('../workforce/TeamPage').then((m) => ({ default: m.TeamPage })));
const EmployeeMarketPage = lazy(() => import('../workforce/EmployeeMarketPage').then((m) => ({ default: m.EmployeeMarketPage })));
const TeamPlansPage = lazy(() => import('../workforce/TeamPlansPage').then((m) => ({ default: m.TeamPlansPage })));
const TaskCenterPage = lazy(() => import('../work/TaskCenterPage').then((m) => ({ default: m.TaskCenterPage })));
const ReportsPage = lazy(() => import('../work/ReportsPage').then((m) => ({ default: m.ReportsPage })));
const KnowledgePage = lazy(() => import('../work/KnowledgePage').then((m) => ({ default: m.KnowledgePage })));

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
