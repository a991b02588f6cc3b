import { useRoutes } from 'react-router';
import { useAuth } from '../state/AuthProvider.jsx';
import { LoadingScreen } from './LoadingScreen.jsx';
import { appRoutes } from './routes.jsx';
import { ThemeSwitcher } from './ThemeSwitcher.jsx';
import { WelcomeScreen } from './WelcomeScreen.jsx';

function LinkedRoutes() {
  return useRoutes(appRoutes);
}

export function ScreenSelector() {
  const { status, user, cloudLinked } = useAuth();
  if (status === 'loading' || !user) return <LoadingScreen />;
  if (!cloudLinked) {
    return (
      <>
        <WelcomeScreen />
        <ThemeSwitcher />
      </>
    );
  }
  return <LinkedRoutes />;
}
