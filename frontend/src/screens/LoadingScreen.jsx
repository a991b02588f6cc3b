import { ThemeSwitcher } from './ThemeSwitcher.jsx';

export function LoadingScreen() {
  return (
    <>
      <div className="welcome">
        <div className="welcome-stage">
          <p className="welcome-eyebrow">岚序笔记</p>
          <h1 className="welcome-title">正在连接云端…</h1>
        </div>
      </div>
      <ThemeSwitcher />
    </>
  );
}
