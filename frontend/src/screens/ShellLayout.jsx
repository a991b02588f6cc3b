import { useState } from 'react';
import { Navigate, Outlet, useLocation } from 'react-router';
import { Sidebar } from './Sidebar.jsx';
import { ThemeSwitcher } from './ThemeSwitcher.jsx';
import { TopBar } from './TopBar.jsx';
import { UpdateBanner } from './UpdateBanner.jsx';

export function ShellLayout() {
  const { pathname } = useLocation();
  const [forced, setForced] = useState(false);
  const notesRoute = pathname.startsWith('/apps/notes');
  // While an update is forced the whole shell is inert under the banner's mask, and the notes
  // route, which would take the banner and its mask away, is turned back to the overview.
  const notes = notesRoute && !forced;
  return (
    <div className={notes ? 'shell shell-notes' : 'shell'} inert={forced}>
      {!notes && <TopBar />}
      {!notes && <UpdateBanner onForcedChange={setForced} />}
      <div className={notes ? 'shell-body shell-body-notes' : 'shell-body'}>
        {!notes && <Sidebar />}
        <main className="main">
          {notesRoute && forced ? <Navigate to="/overview" replace /> : <Outlet />}
        </main>
      </div>
      {!notes && <ThemeSwitcher />}
    </div>
  );
}
