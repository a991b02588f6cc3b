export function WelcomeVisual({ kind }) {
  return (
    <div className={`welcome-visual welcome-visual-${kind}`} aria-hidden="true">
      {kind === 'board' && (
        <>
          <span className="wv-card wv-a" />
          <span className="wv-card wv-b" />
          <span className="wv-card wv-c" />
          <span className="wv-line" />
        </>
      )}
      {kind === 'agent' && (
        <>
          <span className="wv-pane" />
          <span className="wv-bubble wv-b1" />
          <span className="wv-bubble wv-b2" />
        </>
      )}
      {kind === 'sync' && (
        <>
          <span className="wv-node wv-local" />
          <span className="wv-orbit" />
          <span className="wv-node wv-cloud" />
        </>
      )}
    </div>
  );
}
