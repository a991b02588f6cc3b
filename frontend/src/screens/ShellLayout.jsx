import { Outlet, useLocation } from 'react-router';
import { Sidebar } from './Sidebar.jsx';
import { ThemeSwitcher } from './ThemeSwitcher.jsx';
import { TopBar } from './TopBar.jsx';
import { UpdateBanner } from './UpdateBanner.jsx';

export function ShellLayout() {
  const { pathname } = useLocation();
  const notes = pathname.startsWith('/apps/notes');
  return (
    <div className={notes ? 'shell shell-notes' : 'shell'}>
      {!notes && <TopBar />}
      {!notes && <UpdateBanner />}
      <div className={notes ? 'shell-body shell-body-notes' : 'shell-body'}>
        {!notes && <Sidebar />}
        <main className="main">
          <Outlet />
        </main>
      </div>
      {!notes && <ThemeSwitcher />}
    </div>
  );
}
