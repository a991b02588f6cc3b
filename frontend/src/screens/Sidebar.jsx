import { NavLink } from 'react-router';

function OverviewIcon() {
  return (
    <svg viewBox="0 0 16 16" aria-hidden="true">
      <path d="M8 3.2 12.8 8 8 12.8 3.2 8 8 3.2Z" fill="currentColor" />
    </svg>
  );
}

function NotesIcon() {
  return (
    <svg viewBox="0 0 16 16" aria-hidden="true">
      <rect x="3" y="3" width="10" height="10" rx="1.5" fill="none" stroke="currentColor" />
      <rect x="5.5" y="5.5" width="5" height="5" rx="0.5" fill="currentColor" />
    </svg>
  );
}

const GROUPS = [
  { label: '总览', items: [{ label: '概览', to: '/overview', Icon: OverviewIcon }] },
  { label: '应用', items: [{ label: '工作区', to: '/apps/notes', Icon: NotesIcon }] },
];

export function Sidebar() {
  return (
    <aside className="sidebar" aria-label="主导航">
      {GROUPS.map((group) => (
        <div className="nav-group" key={group.label}>
          <div className="nav-group-label">{group.label}</div>
          <ul className="nav-list">
            {group.items.map(({ label, to, Icon }) => (
              <li key={to}>
                <NavLink to={to} className={({ isActive }) => (isActive ? 'nav-item active' : 'nav-item')}>
                  <span className="nav-icon">
                    <Icon />
                  </span>
                  {label}
                </NavLink>
              </li>
            ))}
          </ul>
        </div>
      ))}
    </aside>
  );
}
