import { useAuth } from '../state/AuthProvider.jsx';
import { BrandMark } from './BrandMark.jsx';

export function TopBar() {
  const { status, user, unlink } = useAuth();
  return (
    <header className="topbar">
      <div className="topbar-inner">
        <div className="brand">
          <BrandMark size={28} />
          <span className="brand-name">岚序笔记</span>
        </div>
        <div className="top-user">
          <span className="greeting">你好, {user?.greetingName}</span>
          <button type="button" className="btn-outline" disabled={status === 'linking'} onClick={() => unlink()}>
            退出登录
          </button>
        </div>
      </div>
    </header>
  );
}
