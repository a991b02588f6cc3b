import { HashRouter } from 'react-router';
import { AuthProvider } from './state/AuthProvider.jsx';
import { ThemeProvider } from './state/ThemeProvider.jsx';
import { ScreenSelector } from './screens/ScreenSelector.jsx';

export function App() {
  return (
    <ThemeProvider>
      <AuthProvider>
        <HashRouter>
          <ScreenSelector />
        </HashRouter>
      </AuthProvider>
    </ThemeProvider>
  );
}
