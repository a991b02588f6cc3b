import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { onWorkspaceReady } from '../platform/events.js';
import { useAuth } from '../state/AuthProvider.jsx';
import { markEntered } from '../state/storage.js';
import { BrandMark } from './BrandMark.jsx';
import { WelcomeVisual } from './WelcomeVisual.jsx';
import { welcomeSlides } from './welcomeSlides.js';

export function WelcomeScreen() {
  const { status, cloudLinked, error, clearError, linkCloud } = useAuth();
  const navigate = useNavigate();
  const [index, setIndex] = useState(0);
  const slides = welcomeSlides();
  const last = slides.length - 1;
  const slide = slides[index];
  const busy = status === 'loading' || status === 'linking';
  const linking = status === 'linking';

  useEffect(() => {
    if (!cloudLinked) return;
    markEntered();
    navigate('/overview', { replace: true });
  }, [cloudLinked, navigate]);

  useEffect(() => {
    if (!linking) return undefined;
    let active = true;
    let unsubscribe = null;
    onWorkspaceReady(() => {
      if (!active) return;
      markEntered();
      navigate('/overview', { replace: true });
    }).then(
      (stop) => {
        if (active) unsubscribe = stop;
        else stop().catch(() => {});
      },
      () => {},
    );
    return () => {
      active = false;
      if (unsubscribe) unsubscribe().catch(() => {});
    };
  }, [linking, navigate]);

  const signIn = () => {
    clearError();
    markEntered();
    linkCloud();
  };

  return (
    <section className="welcome">
      <div className="welcome-stage">
        <header className="welcome-top">
          <div className="welcome-brand-row">
            <BrandMark size={32} />
            <span>岚序笔记</span>
          </div>
          {index < last && (
            <button type="button" className="welcome-skip" disabled={busy} onClick={() => setIndex(last)}>
              跳过
            </button>
          )}
        </header>

        <div className="welcome-slide" key={slide.key}>
          <WelcomeVisual kind={slide.visual} />
          <p className="welcome-eyebrow">{slide.eyebrow}</p>
          <h1 className="welcome-title">{slide.title}</h1>
          <p className="welcome-lead">{slide.body}</p>
        </div>

        <div className="welcome-dots" role="tablist" aria-label="引导进度">
          {slides.map((item, i) => (
            <button
              key={item.key}
              type="button"
              role="tab"
              aria-selected={i === index}
              aria-label={item.title}
              className={i === index ? 'welcome-dot active' : 'welcome-dot'}
              onClick={() => setIndex(i)}
            />
          ))}
        </div>

        <div className="welcome-actions">
          {index === last ? (
            <button type="button" className="btn-primary" disabled={busy} onClick={signIn}>
              {linking ? '请在登录窗口完成…' : '登录岚序笔记'}
            </button>
          ) : (
            <>
              {index === 0 ? (
                <span className="welcome-actions-spacer" />
              ) : (
                <button type="button" className="btn-secondary" onClick={() => setIndex((i) => Math.max(0, i - 1))}>
                  上一步
                </button>
              )}
              <button type="button" className="btn-primary" onClick={() => setIndex((i) => Math.min(last, i + 1))}>
                继续
              </button>
            </>
          )}
        </div>

        {error && <p className="welcome-error">{error}</p>}
      </div>
    </section>
  );
}
