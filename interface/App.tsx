import { BrowserRouter } from 'react-router-dom';
import { AppRoutes } from './foundation/routes';

export function App() {
  return (
    <BrowserRouter>
      <AppRoutes />
    </BrowserRouter>
  );
}
