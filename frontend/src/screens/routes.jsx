import { Navigate } from 'react-router';
import { hasEntered } from '../state/storage.js';
import { NotesPage } from './NotesPage.jsx';
import { OverviewPage } from './OverviewPage.jsx';
import { ShellLayout } from './ShellLayout.jsx';
import { ThemeSwitcher } from './ThemeSwitcher.jsx';
import { WelcomeScreen } from './WelcomeScreen.jsx';

function IndexRedirect() {
  return <Navigate to={hasEntered() ? '/overview' : '/welcome'} replace />;
}

export const appRoutes = [
  {
    path: '/welcome',
    element: (
      <>
        <WelcomeScreen />
        <ThemeSwitcher />
      </>
    ),
  },
  {
    element: <ShellLayout />,
    children: [
      { index: true, element: <IndexRedirect /> },
      { path: 'overview', element: <OverviewPage /> },
      { path: 'apps/notes', element: <NotesPage /> },
      { path: '*', element: <Navigate to="/overview" replace /> },
    ],
  },
];
